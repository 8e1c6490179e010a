// The extract command end to end inside the simulated host: the demo house in an 800 x 500 3D
// window captured 2 x 2 into a 1600 x 1000 beauty, with the per-category mask, uploaded to
// vfservice on loopback, as the menu item runs it. Per run, from the delayed start (the 250 ms
// wait is not counted) to the completion: the capture with its tiles (timed around the real
// ExtractCurrentView), of which the tiles and their stitch (the capture's own log lines,
// millisecond stamps; the stitch alone is replayed on tiles of the same size), the mask (timed
// around the real RenderMask), building the request body and the upload (the uploader's log lines).
// Memory is counted on the heap: the most held above what the open project held before the run,
// against three times the beauty's raster plus the request body. The add-on's own figure leaves
// out what the simulated host takes inside its picture saves (its renderer's buffers); the figure
// with them is printed beside it.
//
//   bench_extract [runs]      (default 5)

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../codecs/HeapCounter.h"
#include "ACAPI_Environment.h"
#include "Core/SimHost.h"
#include "Extract/JpegRecodeMac.h"
#include "Extract/PngEncoder.h"
#include "Extract/RatioMask.h"
#include "ExtractCommand/ExtractCommand.h"
#include "Logger/Logger.h"
#include "MacHttp/MacHttp.h"
#include "Project/ProjectFile.h"
#include "Seams/Seams.h"
#include "ServiceProcess.h"
#include "Settings/Settings.h"
#include "ViewExtractor/ViewExtractor.h"

// Stands in front of the host library's picture save, which it calls with the calling thread set
// aside: what the simulated host takes there is the host's, not the add-on's.
GSErrCode ACAPI_ProjectOperation_Save(const API_FileSavePars* fsp,
                                      const API_SavePars_Picture* picturePars) {
    using Save = GSErrCode (*)(const API_FileSavePars*, const API_SavePars_Picture*);
    static const Save host = reinterpret_cast<Save>(dlsym(
        RTLD_NEXT, "_Z27ACAPI_ProjectOperation_SavePK16API_FileSaveParsPK20API_SavePars_Picture"));
    if (!host) {
        std::fprintf(stderr, "the host library's ACAPI_ProjectOperation_Save is not found\n");
        std::abort();
    }
    bench::SetAside(true);
    const GSErrCode err = host(fsp, picturePars);
    bench::SetAside(false);
    return err;
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kToken = "bench-token";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
double Mib(long long bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

// Milliseconds of the day of a log line's time stamp ("YYYY-MM-DDTHH:MM:SS.mmmZ ...").
long long StampMs(const std::string& line) {
    if (line.size() < 23) return -1;
    const int h = std::atoi(line.substr(11, 2).c_str());
    const int m = std::atoi(line.substr(14, 2).c_str());
    const int s = std::atoi(line.substr(17, 2).c_str());
    const int ms = std::atoi(line.substr(20, 3).c_str());
    return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

// The time stamps of the log lines after `from` whose message starts with `prefix`.
std::vector<long long> Stamps(const std::vector<std::string>& lines, std::size_t from,
                              const std::string& prefix) {
    std::vector<long long> out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::size_t p = lines[i].find("] ");
        if (p != std::string::npos && lines[i].compare(p + 2, prefix.size(), prefix) == 0)
            out.push_back(StampMs(lines[i]));
    }
    return out;
}

std::vector<std::string> ReadLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

struct Run {
    bool ok = false;
    double captureMs = 0, tilesMs = 0, maskMs = 0, bodyMs = 0, uploadMs = 0, totalMs = 0;
    // Above the open project, with the host's saves (all) and without them (own): during the
    // capture and its tiles, the mask, and from the mask's end to the completion.
    struct Peaks {
        long long capture = 0, mask = 0, after = 0;
        long long Max() const { return std::max({capture, mask, after}); }
    } all, own;
    std::string failure;
};

Run ExtractOnce(const fs::path& logFile, std::size_t& logFrom) {
    Run run;
    vfsim::Host& host = vfsim::Host::Get();
    host.ClearReport();
    Clock::time_point start{};
    Clock::duration capture{}, mask{};
    Vantagefield::Seams seams;
    long long baseline = 0, ownBaseline = 0;
    const auto peaks = [&](long long& all, long long& own) {
        all = bench::HeapPeak() - baseline;
        own = bench::OwnHeapPeak() - ownBaseline;
        bench::ResetHeapPeak();
    };
    seams.extractView = [&](const Vantagefield::ExtractOptions& options) {
        bench::ResetHeapPeak();
        start = Clock::now();
        Vantagefield::ExtractedView v = Vantagefield::ExtractCurrentView(options);
        capture = Clock::now() - start;
        peaks(run.all.capture, run.own.capture);
        return v;
    };
    seams.renderMask = [&](const Vantagefield::CameraParams& c,
                           const Vantagefield::MaskOptions& o) {
        bench::ResetHeapPeak();
        const auto t = Clock::now();
        Vantagefield::MaskResult r = Vantagefield::RatioMaskRenderer::RenderMask(c, o);
        mask = Clock::now() - t;
        peaks(run.all.mask, run.own.mask);
        return r;
    };
    std::optional<Vantagefield::ScopedSeams> inForce(std::in_place, std::move(seams));

    baseline = bench::HeapLive();
    ownBaseline = baseline - bench::AsideLive();
    bench::ResetHeapPeak();
    if (Vantagefield::RunExtractAndUpload(Vantagefield::Settings::Get().extract) != NoError) {
        run.failure = "the command was refused";
        return run;
    }
    const bool ended =
        host.RunUntil([] { return !Vantagefield::IsExtractInProgress(); }, std::chrono::minutes(2));
    const auto end = Clock::now();
    host.RunUntilIdle();
    peaks(run.all.after, run.own.after);
    inForce.reset();

    const auto report = host.Report();
    if (!ended || report.empty() ||
        report.back().text.rfind("Vantagefield: upload complete.", 0) != 0) {
        run.failure = report.empty() ? "no message" : report.back().text;
        return run;
    }
    const auto lines = ReadLines(logFile);
    const auto tiling = Stamps(lines, logFrom, "ViewExtractor: high-res: native ships ");
    const auto stitched = Stamps(lines, logFrom, "TiledCapture: stitched ");
    const auto starting = Stamps(lines, logFrom, "ExtractCommand: starting upload");
    const auto posting = Stamps(lines, logFrom, "Uploader: POST extractions-upload");
    const auto completed = Stamps(lines, logFrom, "Uploader: completed");
    logFrom = lines.size();
    if (tiling.empty() || stitched.empty()) {
        run.failure = "the capture was not tiled";
        return run;
    }
    if (starting.empty() || posting.empty() || completed.empty()) {
        run.failure = "the log lacks the upload's lines";
        return run;
    }
    run.captureMs = Ms(capture);
    run.tilesMs = static_cast<double>(stitched.back() - tiling.back());
    run.maskMs = Ms(mask);
    run.bodyMs = static_cast<double>(posting.back() - starting.back());
    run.uploadMs = static_cast<double>(completed.back() - posting.back());
    run.totalMs = Ms(end - start);
    run.ok = true;
    return run;
}

template <typename F>
std::pair<double, double> BestMedian(std::vector<Run>& runs, F field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(field(r));
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

bool StartHost(const fs::path& root, std::string& error) {
    vfsim::Host& host = vfsim::Host::Get();
    vfsim::HostConfig cfg;
    cfg.tempFolder = root / "hosttmp";
    host.Reset(cfg);
    if (!host.AttachAddOn(fs::path(VF_SOURCE_DIR) / "Resources" / "Vantagefield.rsrc.json", &error))
        return false;
    auto house =
        vfsim::LoadProject(fs::path(VF_SOURCE_DIR) / "Samples" / "demo-house.json", &error);
    if (!house) return false;
    host.SetProject(house);
    host.SetCurrentWindow(APIWind_3DModelID, house->Window3DName());
    if (!vfsim::view::SetWindowSize(800, 500, &error)) return false;
    API_EnvirParams envir;
    CheckEnvironment(&envir);
    if (RegisterInterface() != NoError || Initialize() != NoError) {
        error = "the add-on did not start";
        return false;
    }
    return true;
}

// The heap the PNG encoder takes above the raster it reads, on one thread as the mask uses it:
// the floor of the mask's own figure, whose raster is held beside it.
long long PngEncoderPeak(int32_t width, int32_t height) {
    const std::vector<std::uint8_t> raster(static_cast<size_t>(width) * height * 3, 255);
    std::vector<std::uint8_t> png;
    return bench::PeakHeapExtra(
        [&] { (void)Vantagefield::EncodeImageToPngSplit(raster, width, height, 3, 1, 0, png); });
}

// The heap the simulated host itself takes to save one picture of the window: its share of
// every save the capture and the mask make.
long long HostSavePeak(const fs::path& folder) {
    const fs::path file = folder / "host-save.png";
    std::string error;
    const long long peak =
        bench::PeakHeapExtra([&] { (void)vfsim::view::SaveWindow(file, &error); });
    fs::remove(file);
    return peak;
}

// The stitch alone, on the same work as the capture's: four PNG tiles of the 800 x 500 window
// decoded and laid out, then encoded as one 1600 x 1000 JPEG. Best of `runs`, in ms.
double StitchReplayMs(const fs::path& folder, int runs) {
    std::vector<std::vector<std::uint8_t>> tiles;
    for (int i = 0; i < 4; ++i) {
        const fs::path file = folder / ("tile" + std::to_string(i) + ".png");
        std::string error;
        if (!vfsim::view::SaveWindow(file, &error)) return -1;
        std::ifstream in(file, std::ios::binary);
        tiles.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fs::remove(file);
    }
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        std::vector<std::uint8_t> jpeg;
        Int32 w = 0, h = 0;
        const auto t = Clock::now();
        if (!Vantagefield::StitchImageGrid(tiles, 2, 2, jpeg, w, h)) return -1;
        best = std::min(best, Ms(Clock::now() - t));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path root =
        fs::temp_directory_path() / ("vf-bench-extract-" + std::to_string(getpid()));
    const fs::path home = root / "home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    vftest::ServiceProcess svc(VF_VFSERVICE_PATH, kToken, root / "store");
    if (!svc.ok()) {
        std::fprintf(stderr, "vfservice did not start\n");
        return 1;
    }
    std::string error;
    if (!StartHost(root, error)) {
        std::fprintf(stderr, "host: %s\n", error.c_str());
        return 1;
    }
    Vantagefield::Settings& settings = Vantagefield::Settings::Get();
    settings.apiBaseUrl = svc.Base();
    settings.SetAuthToken(kToken);
    settings.extract.highResLongEdge = 1600;  // an 800 x 500 window: 2 x 2 tiles
    settings.extract.includeMask = true;
    const fs::path logFile = Vantagefield::Logger::Get().LogFile();

    std::vector<Run> done;
    std::size_t logFrom = ReadLines(logFile).size();
    for (int i = 0; i < runs; ++i) {
        Run r = ExtractOnce(logFile, logFrom);
        if (!r.ok) {
            std::printf("  run %d failed: %s\n", i + 1, r.failure.c_str());
            return 1;
        }
        std::printf(
            "  run %d: capture %.0f ms (tiles and stitch %.0f ms), mask %.0f ms, body %.0f ms, "
            "upload %.0f ms, start to completion %.0f ms\n",
            i + 1, r.captureMs, r.tilesMs, r.maskMs, r.bodyMs, r.uploadMs, r.totalMs);
        done.push_back(r);
    }
    const double stitch = StitchReplayMs(root, runs);
    std::int64_t status = 0;
    std::string body, err;
    Vantagefield::MacHttpSend("GET", svc.Base() + "/__status", "", "", nullptr, 0, {}, status, body,
                              err);
    const nlohmann::json last = nlohmann::json::parse(body, nullptr, false)["extractions"].back();
    const long long beautyW = last["viewport"]["width"], beautyH = last["viewport"]["height"];
    const long long raster = beautyW * beautyH * 3;
    const long long requestBody =
        static_cast<long long>((last["viewport"]["bytes"].get<long long>() + 2) / 3 * 4 +
                               (last["mask"]["bytes"].get<long long>() + 2) / 3 * 4 + 512);
    const auto cap = BestMedian(done, [](const Run& x) { return x.captureMs; });
    const auto til = BestMedian(done, [](const Run& x) { return x.tilesMs; });
    const auto msk = BestMedian(done, [](const Run& x) { return x.maskMs; });
    const auto bod = BestMedian(done, [](const Run& x) { return x.bodyMs; });
    const auto upl = BestMedian(done, [](const Run& x) { return x.uploadMs; });
    const auto tot = BestMedian(done, [](const Run& x) { return x.totalMs; });
    Run::Peaks all, own;
    for (const Run& x : done) {
        all.capture = std::max(all.capture, x.all.capture);
        all.mask = std::max(all.mask, x.all.mask);
        all.after = std::max(all.after, x.all.after);
        own.capture = std::max(own.capture, x.own.capture);
        own.mask = std::max(own.mask, x.own.mask);
        own.after = std::max(own.after, x.own.after);
    }
    const long long hostSave = HostSavePeak(root);
    const auto maskW = last["mask"]["width"].get<int32_t>();
    const auto maskH = last["mask"]["height"].get<int32_t>();
    const long long encoder = PngEncoderPeak(maskW, maskH);
    std::printf(
        "  beauty %lldx%lld, mask %lldx%lld; best / median of %d: capture %.0f / %.0f ms (tiles "
        "and stitch %.0f / %.0f), mask %.0f / %.0f ms, body %.0f / %.0f ms, upload %.0f / %.0f ms, "
        "start to "
        "completion %.0f / %.0f ms (goal 1000 ms)\n",
        beautyW, beautyH, last["mask"]["width"].get<long long>(),
        last["mask"]["height"].get<long long>(), runs, cap.first, cap.second, til.first, til.second,
        msk.first, msk.second, bod.first, bod.second, upl.first, upl.second, tot.first, tot.second);
    std::printf(
        "  the stitch alone, replayed on four 800x500 PNG tiles of the same view: best %.0f ms; "
        "the rest of the tiles and stitch is the simulated host's rendering and saving\n",
        stitch);
    const long long bound = 3 * raster + requestBody;
    std::printf(
        "  the add-on's own heap above the open project: peak %.1f MiB; bound 3 x raster (%.1f "
        "MiB) + body (%.1f MiB) = %.1f MiB; peak / bound %.2f\n",
        Mib(own.Max()), Mib(3 * raster), Mib(requestBody), Mib(bound),
        static_cast<double>(own.Max()) / static_cast<double>(bound));
    std::printf(
        "  of which: during the capture %.1f MiB, the mask %.1f MiB (the PNG encoder alone takes "
        "%.1f MiB for the %dx%d mask, beside its %.1f MiB raster), from the mask to the completion "
        "%.1f MiB\n",
        Mib(own.capture), Mib(own.mask), Mib(encoder), maskW, maskH,
        Mib(static_cast<long long>(maskW) * maskH * 3), Mib(own.after));
    std::printf(
        "  with what the simulated host takes inside its picture saves: peak %.1f MiB (capture "
        "%.1f, mask %.1f, after %.1f; peak / bound %.2f); the host alone takes %.1f MiB to save "
        "one 800x500 picture\n",
        Mib(all.Max()), Mib(all.capture), Mib(all.mask), Mib(all.after),
        static_cast<double>(all.Max()) / static_cast<double>(bound), Mib(hostSave));
    FreeData();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
