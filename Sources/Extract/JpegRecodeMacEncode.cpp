/*
 * Encodes an RGB canvas as one JPEG by cutting it into strips, encoding each as a complete file on
 * a small set of threads, and splicing the files together. The strip height is chosen so that one
 * strip is exactly one restart interval. A decoder resets its DC prediction at a restart marker,
 * just as each strip's encoder started from zero, so the scan data can be joined without being
 * coded again. This relies on the strips sharing the same settings and tables, because the first
 * strip's headers serve for the whole file.
 */
#include "Extract/JpegRecodeMacEncode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "Extract/JpegRecodeMacCodecs.h"

namespace Vantagefield::codec {

namespace {

// Enough pixels per strip that starting an encoder costs little beside its work.
constexpr int64_t kStripPixels = int64_t{1} << 19;
constexpr unsigned kMaxWorkers = 8;
// A restart interval is a 16-bit count of MCUs.
constexpr int64_t kMaxRestartInterval = 65535;

// Counts the caller's thread too. The system may report 0 when it does not know, which becomes 1.
unsigned WorkerCount() {
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw, 1u, kMaxWorkers);
}

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Where the frame header, the scan header and the scan's entropy-coded data begin in a file
// written by the strip encoder, and that it ends with EOI.
struct ScanLayout {
    size_t frame = 0;
    size_t scan = 0;
    size_t data = 0;
    size_t end = 0;  // the EOI marker
};

bool LocateScan(const uint8_t* d, size_t n, ScanLayout& out) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8 || d[n - 2] != 0xFF || d[n - 1] != 0xD9) return false;
    size_t i = 2;
    bool haveFrame = false;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) return false;
        const uint8_t m = d[i + 1];
        // The length covers its own two bytes but not the marker, so the next segment starts at i
        // + 2 + length: a frame header of length 17 takes 19 bytes.
        const size_t length = Be16(d + i + 2);
        if (length < 2 || i + 2 + length > n) return false;
        // Baseline frames only, the kind the strip encoder writes.
        if (m == 0xC0) {
            out.frame = i;
            haveFrame = true;
        }
        if (m == 0xDA) {
            out.scan = i;
            out.data = i + 2 + length;
            out.end = n - 2;
            return haveFrame && out.data <= out.end;
        }
        i += 2 + length;
    }
    return false;
}

// The strips' files as one: the first file's headers with the full height and a restart interval,
// then each strip's entropy-coded data, RST0..RST7 in turn between them, then EOI.
bool JoinStrips(const std::vector<CFHandle<JpegStripSink>>& sinks, int32_t height,
                uint32_t restartInterval, std::vector<uint8_t>& out) {
    std::vector<ScanLayout> layouts(sinks.size());
    size_t total = 6 + 2;
    for (size_t k = 0; k < sinks.size(); ++k) {
        if (!LocateScan(StripBytes(sinks[k].Get()), StripSize(sinks[k].Get()), layouts[k]))
            return false;
        total += (k == 0 ? layouts[k].end : layouts[k].end - layouts[k].data) + 2;
    }
    out.clear();
    out.reserve(total);
    const uint8_t* first = StripBytes(sinks[0].Get());
    const ScanLayout& l0 = layouts[0];
    out.insert(out.end(), first, first + l0.scan);
    // The height follows the marker, the length and the precision byte. The first strip's header
    // holds that strip's height, so it is replaced: 1080 becomes 4 and 56.
    out[l0.frame + 5] = static_cast<uint8_t>(height >> 8);
    out[l0.frame + 6] = static_cast<uint8_t>(height & 0xFF);
    // The interval must be stated before the scan header. For 2040 MCUs its last two bytes are 7
    // and 248.
    const uint8_t dri[6] = {0xFF,
                            0xDD,
                            0x00,
                            0x04,
                            static_cast<uint8_t>(restartInterval >> 8),
                            static_cast<uint8_t>(restartInterval & 0xFF)};
    out.insert(out.end(), dri, dri + 6);
    out.insert(out.end(), first + l0.scan, first + l0.end);
    for (size_t k = 1; k < sinks.size(); ++k) {
        out.push_back(0xFF);
        // Strip 1 is preceded by RST0, strip 8 by RST7 and strip 9 by RST0 again.
        out.push_back(static_cast<uint8_t>(0xD0 + (k - 1) % 8));
        const uint8_t* d = StripBytes(sinks[k].Get());
        out.insert(out.end(), d + layouts[k].data, d + layouts[k].end);
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return true;
}

}  // namespace

bool RunJobs(size_t count, const std::function<bool(size_t)>& job) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            // Each index is handed out once, whichever thread asks.
            const size_t i = next.fetch_add(1);
            if (i >= count) return;
            bool ok = false;
            // An exception that left a helper thread would end the process.
            try {
                ok = job(i);
            } catch (...) {
                ok = false;
            }
            if (!ok) failed.store(true);
        }
    };
    std::vector<std::thread> threads;
    // The caller is one of the workers: 4 jobs with 8 workers allowed start 3 helpers, and no jobs
    // start none.
    const size_t helpers = std::min<size_t>(count, WorkerCount()) - (count > 0 ? 1 : 0);
    try {
        threads.reserve(helpers);
        for (size_t k = 0; k < helpers; ++k) threads.emplace_back(work);
    } catch (...) {
        // Fewer helpers; the caller's thread still does every job that is left.
    }
    work();
    // The helpers use this function's locals by reference, so they must end before it returns.
    for (auto& t : threads) t.join();
    return !failed.load();
}

// width must be at least 1, as it divides. For 1920, a row has 120 MCUs; the interval limit allows
// 546 x 16 = 8736 rows and the pixel target 17 x 16 = 272, so strips have 272 rows. At width 65500
// the target falls below one MCU row and is raised to 16.
int32_t StripRowsForWidth(int32_t width) {
    const int64_t mcusPerRow = (int64_t{width} + kMcuColumns - 1) / kMcuColumns;
    const int64_t byInterval = kMaxRestartInterval / mcusPerRow * kMcuRows;
    const int64_t byPixels = std::max<int64_t>(kStripPixels / width / kMcuRows, 1) * kMcuRows;
    return static_cast<int32_t>(std::min(byInterval, byPixels));
}

bool EncodeRgbJpeg(const uint8_t* pixels, size_t stride, int32_t width, int32_t height,
                   std::vector<uint8_t>& out) {
    out.clear();
    if (width < 1 || height < 1 || width > kMaxJpegSide || height > kMaxJpegSide) return false;
    const int32_t stripRows = StripRowsForWidth(width);
    const size_t strips = static_cast<size_t>((height + stripRows - 1) / stripRows);
    std::vector<CFHandle<JpegStripSink>> sinks(strips);
    for (auto& s : sinks) {
        s.Reset(CreateJpegStripSink());
        if (!s) return false;
    }
    // Each job touches its own sink and its own rows, so no locking is needed. With 272 rows a
    // strip, a height of 1080 gives three full strips and a last one of 264.
    const bool encoded = RunJobs(strips, [&](size_t k) {
        const int32_t y0 = static_cast<int32_t>(k) * stripRows;
        const int32_t rows = std::min(stripRows, height - y0);
        return EncodeStrip(sinks[k].Get(), pixels + static_cast<size_t>(y0) * stride, stride, width,
                           rows);
    });
    if (!encoded) return false;
    // A lone strip is already the whole file and needs no restart interval.
    if (strips == 1) {
        out.assign(StripBytes(sinks[0].Get()),
                   StripBytes(sinks[0].Get()) + StripSize(sinks[0].Get()));
        return !out.empty();
    }
    // The MCUs of one full strip, 120 x 17 = 2040 at width 1920. A shorter last strip is fine, as
    // no marker follows it.
    const uint32_t interval =
        static_cast<uint32_t>((width + kMcuColumns - 1) / kMcuColumns * (stripRows / kMcuRows));
    if (!JoinStrips(sinks, height, interval, out)) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace Vantagefield::codec
