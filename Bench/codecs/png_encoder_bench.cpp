// PNG encoding, the add-on's encoder beside libpng (zlib level 1, level 1 with fixed Huffman codes
// only, level 6), libspng and stb_image_write, on the same pixels in the same run: a 4096 x 4096
// semantic mask (many shapes in many lattice colours), a 4096 x 4096 photographed texture (smooth
// gradients with triangular noise of +-7), and one of the demo house's own textures at its size.
// The add-on's encoder is timed as shipped (threaded for large images) and on one thread; every
// file written is decoded by libpng afterwards and compared with the pixels.
//
//   bench_png_encoder [--smoke] [runs]      (default 5; --smoke: 256 x 256, one run)
//
// Peak memory is counted at the allocator (HeapCounter.cpp), so it does not depend on how freed
// pages are reused between contenders.

#include <png.h>
#include <spng.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Extract/MaskImageCodec.h"
#include "HeapCounter.h"
#include "LibpngPeer.h"
#include "Measure.h"

namespace {

using Bytes = std::vector<uint8_t>;
int kSide = 4096;  // 256 for --smoke

struct Image {
    Bytes px;
    int width = kSide, height = kSide, channels = 3;
};

struct Lcg {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    int Range(int lo, int hi) {
        return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1));
    }
};

// Flat lattice colours on white with hard edges: rectangles, discs and triangles of many sizes in
// many of the 13-level lattice's colours, as the semantic mask of a building view looks.
Image MaskImage() {
    Image image;
    image.px.assign(static_cast<size_t>(kSide) * kSide * 3, 255);
    Lcg rng{7};
    uint8_t colours[96][3];
    for (auto& colour : colours) {
        for (int c = 0; c < 3; ++c) colour[c] = static_cast<uint8_t>(rng.Range(0, 12) * 255 / 12);
    }
    auto put = [&](int x, int y, const uint8_t* c) {
        std::memcpy(&image.px[(static_cast<size_t>(y) * kSide + x) * 3], c, 3);
    };
    for (int shape = 0; shape < 3000; ++shape) {
        const uint8_t* colour = colours[rng.Next() % 96];
        const int kind = shape % 3;
        const int cx = rng.Range(0, kSide - 1), cy = rng.Range(0, kSide - 1);
        const int r = shape < 200 ? rng.Range(100, 400) : rng.Range(6, 90);
        const int x0 = std::max(0, cx - r), x1 = std::min(kSide - 1, cx + r);
        const int y0 = std::max(0, cy - r), y1 = std::min(kSide - 1, cy + r);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const int dx = x - cx, dy = y - cy;
                bool inside = true;
                if (kind == 1) inside = dx * dx + dy * dy <= r * r;
                if (kind == 2) inside = dy >= -r / 2 && 2 * std::abs(dx) <= (dy + r / 2);
                if (inside) put(x, y, colour);
            }
        }
    }
    return image;
}

// Smooth gradients of every channel with triangular noise of +-7 on top, as a photograph of a
// surface looks.
Image PhotoImage() {
    Image image;
    image.px.resize(static_cast<size_t>(kSide) * kSide * 3);
    Lcg rng{11};
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double base = 128 + 60 * std::sin((x * (c + 1)) / 700.0) +
                                    50 * std::cos((y + 300 * c) / 530.0);
                const int noise =
                    static_cast<int>(rng.Next() % 8) - static_cast<int>(rng.Next() % 8);
                const int v = static_cast<int>(base) + noise;
                image.px[(static_cast<size_t>(y) * kSide + x) * 3 + c] =
                    static_cast<uint8_t>(v < 0     ? 0
                                         : v > 255 ? 255
                                                   : v);
            }
        }
    }
    return image;
}

// One of the demo house's textures, decoded by libpng.
Image DemoTexture(const std::string& name) {
    Image image;
    std::ifstream in(std::string(VF_SOURCE_DIR) + "/Samples/demo-house/" + name, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    png_image decoder{};
    decoder.version = PNG_IMAGE_VERSION;
    if (file.empty() || !png_image_begin_read_from_memory(&decoder, file.data(), file.size()))
        return image;
    decoder.format = (decoder.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    image.width = static_cast<int>(decoder.width);
    image.height = static_cast<int>(decoder.height);
    image.channels = PNG_IMAGE_PIXEL_CHANNELS(decoder.format);
    image.px.resize(PNG_IMAGE_SIZE(decoder));
    if (!png_image_finish_read(&decoder, nullptr, image.px.data(), 0, nullptr)) image.px.clear();
    return image;
}

bool LibpngEncode(const Image& image, int level, Bytes& out) {
    return bench::LibpngEncode(image.px.data(), image.width, image.height, image.channels, level,
                               out);
}

bool SpngEncode(const Image& image, Bytes& out) {
    out.clear();
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) return false;
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(image.width);
    ihdr.height = static_cast<uint32_t>(image.height);
    ihdr.bit_depth = 8;
    ihdr.color_type =
        image.channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    bool ok = spng_encode_image(ctx, image.px.data(), image.px.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE) == 0;
    if (ok) {
        size_t size = 0;
        int error = 0;
        void* buffer = spng_get_png_buffer(ctx, &size, &error);
        ok = buffer && error == 0;
        if (ok) out.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
        std::free(buffer);
    }
    spng_ctx_free(ctx);
    return ok;
}

void AppendStb(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

bool StbEncode(const Image& image, Bytes& out) {
    out.clear();
    return stbi_write_png_to_func(AppendStb, &out, image.width, image.height, image.channels,
                                  image.px.data(), image.width * image.channels) != 0;
}

bool Ours(const Image& image, Bytes& out) {
    return Vantagefield::EncodeImageToPng(image.px, image.width, image.height, image.channels, out);
}
bool OursOneThread(const Image& image, Bytes& out) {
    return Vantagefield::EncodeImageToPngSplit(image.px, image.width, image.height, image.channels,
                                               1, 0, out);
}
bool Libpng1(const Image& image, Bytes& out) {
    return LibpngEncode(image, 1, out);
}
bool Libpng1Fixed(const Image& image, Bytes& out) {
    return bench::LibpngEncode(image.px.data(), image.width, image.height, image.channels, 1, out,
                               bench::kFixedCodes);
}
bool Libpng6(const Image& image, Bytes& out) {
    return LibpngEncode(image, 6, out);
}

// The file decodes (libpng) to exactly the pixels it was made from.
bool DecodesToPixels(const Bytes& file, const Image& image) {
    png_image decoder{};
    decoder.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&decoder, file.data(), file.size())) return false;
    decoder.format = image.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    Bytes px(PNG_IMAGE_SIZE(decoder));
    const bool read = png_image_finish_read(&decoder, nullptr, px.data(), 0, nullptr) != 0;
    return read && static_cast<int>(decoder.width) == image.width &&
           static_cast<int>(decoder.height) == image.height && px == image.px;
}

struct Contender {
    const char* name;
    bool (*encode)(const Image&, Bytes&);
};

// One contender timed (a new file each run, as the callers make one), then its file verified.
struct Result {
    bench::Figures figures;
    std::string note;
    Bytes file;
};

Result Run(const Contender& c, const Image& image, int runs) {
    Result r;
    const double megabytes = static_cast<double>(image.px.size()) / 1e6;
    r.figures = bench::Measure(runs, [&] {
        Bytes out;
        c.encode(image, out);
    });
    Bytes local;
    const long long peak = bench::PeakHeapExtra([&] { c.encode(image, local); }) -
                           static_cast<long long>(local.capacity());
    const bool encoded = c.encode(image, r.file);
    bench::Verify(encoded && DecodesToPixels(r.file, image),
                  std::string(c.name) + ": the file does not decode to the pixels");
    char note[160];
    std::snprintf(note, sizeof note, "%7.0f MB/s %10zu bytes (%.4f) peak %s MiB",
                  megabytes / r.figures.wall.median, r.file.size(),
                  static_cast<double>(r.file.size()) / static_cast<double>(image.px.size()),
                  bench::Mib(peak).c_str());
    r.note = note;
    return r;
}

// threadedGoal is the shipped encoder's least speed over libpng level 1's, oneThreadGoal that of
// its one-thread path (0: none set).
void RunImage(const char* title, const Image& image, int runs, double threadedGoal,
              double oneThreadGoal) {
    if (image.px.empty()) {
        bench::Verify(false, std::string(title) + ": no pixels");
        return;
    }
    const Contender peers[] = {
        {"libpng, zlib level 1", Libpng1},
        {"libpng, zlib level 1, fixed codes (Z_FIXED)", Libpng1Fixed},
        {"libpng, zlib level 6", Libpng6},
        {"libspng (defaults)", SpngEncode},
        {"stb_image_write (level 8)", StbEncode},
    };
    const Result shipped = Run({"vantagefield", Ours}, image, runs);
    const Result one = Run({"vantagefield, one thread", OursOneThread}, image, runs);
    bench::Verify(shipped.file == one.file,
                  std::string(title) + ": the one-thread path wrote other bytes");
    char heading[240];
    std::snprintf(heading, sizeof heading, "PNG %dx%d %s, %s: %.1f MB of pixels", image.width,
                  image.height, image.channels == 4 ? "RGBA" : "RGB", title,
                  static_cast<double>(image.px.size()) / 1e6);
    bench::Table table(heading);
    const bool threaded = image.px.size() >= (size_t{1} << 16);
    table.Ours("vantagefield (fixed Huffman)", shipped.figures,
               threaded ? one.figures : bench::Figures{}, shipped.note);
    double libpng1 = 0;
    for (const Contender& c : peers) {
        const Result r = Run(c, image, runs);
        if (c.encode == Libpng1) libpng1 = r.figures.wall.median;
        table.Peer(c.name, r.figures, bench::Threads::One, r.note);
    }
    table.Print();
    if (libpng1 <= 0) return;
    if (threadedGoal > 0)
        bench::GoalAtLeast("threaded speed over one-thread libpng level 1",
                           libpng1 / shipped.figures.wall.median, threadedGoal, "x");
    if (oneThreadGoal > 0)
        bench::GoalAtLeast("one-thread speed over libpng level 1",
                           libpng1 / one.figures.wall.median, oneThreadGoal, "x");
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv, 5);
    if (options.smoke) kSide = 256;
    const int runs = options.runs;
    std::printf(
        "MB/s is of input pixels (10^6 bytes per second) at the median; peak MiB is the most heap "
        "memory one\n"
        "encode holds beyond its input and output. The add-on's encoder reserves the largest "
        "possible file up\n"
        "front and writes into it: that counts as heap here, though only the pages written are "
        "ever touched.\n");
    RunImage("mask-like (3000 shapes in 96 lattice colours on white)", MaskImage(), runs, 10, 0);
    RunImage("photo-like (smooth gradients, triangular noise of +-7)", PhotoImage(), runs, 2, 1.5);
    RunImage("the demo house's brick texture", DemoTexture("brick-red.png"), runs * 10, 2, 0);
    return bench::Finish();
}
