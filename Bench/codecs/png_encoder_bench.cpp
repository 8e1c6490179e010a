// PNG encoding, the add-on's encoder beside libpng (zlib levels 1 and 6), libspng and
// stb_image_write, on the same pixels in the same run: a 4096 x 4096 semantic mask (many shapes in
// many lattice colours), a 4096 x 4096 photographed texture (smooth gradients with triangular noise
// of +-7), and one of the demo house's own textures at its size. Each image ends with the add-on's
// speed over libpng level 1's and the goal it is held to.
//
//   bench_png_encoder [runs]      (default 5)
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

#include "BenchSupport.h"
#include "Extract/MaskImageCodec.h"
#include "HeapCounter.h"
#include "LibpngPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kSide = 4096;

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

struct Contender {
    const char* name;
    bool (*encode)(const Image&, Bytes&);
};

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
bool Libpng6(const Image& image, Bytes& out) {
    return LibpngEncode(image, 6, out);
}

// goal is the add-on's least speed over libpng level 1's; oneThreadGoal that of its single-threaded
// path (0: none set).
void RunImage(const char* title, const Image& image, int runs, double goal, double oneThreadGoal) {
    const Bytes& px = image.px;
    if (px.empty()) {
        std::printf("\n%s: no pixels\n", title);
        return;
    }
    const Contender contenders[] = {
        {"vantagefield (fixed Huffman)", Ours}, {"vantagefield, one thread", OursOneThread},
        {"libpng, zlib level 1", Libpng1},      {"libpng, zlib level 6", Libpng6},
        {"libspng (defaults)", SpngEncode},     {"stb_image_write (level 8)", StbEncode},
    };
    const double megabytes = static_cast<double>(px.size()) / 1e6;
    std::printf("\nPNG %dx%d %s, %s: %.1f MB of pixels, best / median of %d runs\n", image.width,
                image.height, image.channels == 4 ? "RGBA" : "RGB", title, megabytes, runs);
    std::printf("  %-30s %10s %12s %10s %14s %8s %10s\n", "encoder", "best ms", "median ms", "MB/s",
                "output bytes", "ratio", "peak MiB");
    double best[3] = {0, 0, 0};  // the add-on's, libpng level 1's and the add-on's on one thread
    Bytes reference;
    for (const Contender& c : contenders) {
        Bytes first;
        if (!c.encode(image, first)) {
            std::printf("  %-30s failed\n", c.name);
            continue;
        }
        const size_t size = first.size();
        if (c.encode == Ours) reference = first;
        if (c.encode == OursOneThread && first != reference)
            std::printf("  the single-threaded path wrote other bytes!\n");
        first = Bytes();
        const bench::Timing t = bench::Time(runs, [&] {
            Bytes out;  // a new file each time, as the callers make one
            c.encode(image, out);
        });
        if (c.encode == Ours) best[0] = t.best;
        if (c.encode == Libpng1) best[1] = t.best;
        if (c.encode == OursOneThread) best[2] = t.best;
        Bytes local;
        const long long peak = bench::PeakHeapExtra([&] { c.encode(image, local); }) -
                               static_cast<long long>(local.capacity());
        std::printf("  %-30s %10.1f %12.1f %10.1f %14zu %8.4f %10s\n", c.name, t.best * 1e3,
                    t.median * 1e3, megabytes / t.best, size,
                    static_cast<double>(size) / static_cast<double>(px.size()),
                    bench::Mib(peak).c_str());
    }
    if (best[0] > 0 && best[1] > 0)
        std::printf("  vantagefield is %.2fx the speed of libpng level 1 (goal: at least %.0fx)\n",
                    best[1] / best[0], goal);
    if (best[2] > 0 && best[1] > 0) {
        std::printf("  vantagefield on one thread is %.2fx the speed of libpng level 1",
                    best[1] / best[2]);
        if (oneThreadGoal > 0) std::printf(" (goal: at least %.0fx)", oneThreadGoal);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf(
        "MB/s is of input pixels (10^6 bytes per second); peak MiB is the most heap memory one "
        "encode holds\n"
        "beyond its input and output. The add-on's encoder reserves the largest possible file up "
        "front and\n"
        "writes into it: that counts as heap here, though only the pages written are ever "
        "touched.\n");
    RunImage("mask-like (3000 shapes in 96 lattice colours on white)", MaskImage(), runs, 10, 0);
    RunImage("photo-like (smooth gradients, triangular noise of +-7)", PhotoImage(), runs, 2, 1);
    RunImage("the demo house's brick texture", DemoTexture("brick-red.png"), runs * 10, 2, 0);
    return 0;
}
