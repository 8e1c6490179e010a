// PNG encoding of 4096 x 4096 RGB images, the add-on's encoder beside libpng (zlib levels 1 and 6),
// libspng and stb_image_write, on the same pixels in the same run.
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
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Extract/MaskImageCodec.h"
#include "HeapCounter.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kSide = 4096;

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

// Flat lattice colours on white with hard edges: rectangles, discs and triangles, as the semantic
// mask of a building view looks.
Bytes MaskImage() {
    static const uint8_t kColours[][3] = {{230, 25, 75},   {60, 180, 75},  {255, 225, 25},
                                          {0, 130, 200},   {245, 130, 48}, {145, 30, 180},
                                          {70, 240, 240},  {240, 50, 230}, {210, 245, 60},
                                          {250, 190, 212}, {0, 128, 128},  {170, 110, 40}};
    Bytes px(static_cast<size_t>(kSide) * kSide * 3, 255);
    Lcg rng{7};
    auto put = [&](int x, int y, const uint8_t* c) {
        std::memcpy(&px[(static_cast<size_t>(y) * kSide + x) * 3], c, 3);
    };
    for (int shape = 0; shape < 240; ++shape) {
        const uint8_t* colour = kColours[rng.Next() % 12];
        const int kind = shape % 3;
        const int cx = rng.Range(0, kSide - 1), cy = rng.Range(0, kSide - 1),
                  r = rng.Range(40, 420);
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
    return px;
}

// Smooth gradients of every channel with noise on top, as a photograph of a surface looks.
Bytes PhotoImage() {
    Bytes px(static_cast<size_t>(kSide) * kSide * 3);
    Lcg rng{11};
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double base = 128 + 60 * std::sin((x * (c + 1)) / 700.0) +
                                    50 * std::cos((y + 300 * c) / 530.0);
                const int noise = static_cast<int>(rng.Next() % 25) - 12;
                const int v = static_cast<int>(base) + noise;
                px[(static_cast<size_t>(y) * kSide + x) * 3 + c] =
                    static_cast<uint8_t>(v < 0     ? 0
                                         : v > 255 ? 255
                                                   : v);
            }
        }
    }
    return px;
}

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

bool LibpngEncode(const Bytes& px, int level, Bytes& out) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) return false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, AppendToVector, nullptr);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    for (int y = 0; y < kSide; ++y)
        png_write_row(png, px.data() + static_cast<size_t>(y) * kSide * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool SpngEncode(const Bytes& px, Bytes& out) {
    out.clear();
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) return false;
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = kSide;
    ihdr.height = kSide;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    bool ok = spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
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

bool StbEncode(const Bytes& px, Bytes& out) {
    out.clear();
    return stbi_write_png_to_func(AppendStb, &out, kSide, kSide, 3, px.data(), kSide * 3) != 0;
}

struct Contender {
    const char* name;
    bool (*encode)(const Bytes&, Bytes&);
};

bool Ours(const Bytes& px, Bytes& out) {
    return Vantagefield::EncodeRgbToPng(px, kSide, kSide, out);
}
bool Libpng1(const Bytes& px, Bytes& out) {
    return LibpngEncode(px, 1, out);
}
bool Libpng6(const Bytes& px, Bytes& out) {
    return LibpngEncode(px, 6, out);
}

void RunImage(const char* title, const Bytes& px, int runs) {
    const Contender contenders[] = {
        {"vantagefield (fixed Huffman)", Ours},   {"libpng, zlib level 1", Libpng1},
        {"libpng, zlib level 6", Libpng6},        {"libspng (defaults)", SpngEncode},
        {"stb_image_write (level 8)", StbEncode},
    };
    const double megabytes = static_cast<double>(px.size()) / 1e6;
    std::printf("\nPNG %dx%d RGB, %s: %.1f MB of pixels, best / median of %d runs\n", kSide, kSide,
                title, megabytes, runs);
    std::printf("  %-30s %10s %12s %10s %14s %8s %10s\n", "encoder", "best ms", "median ms", "MB/s",
                "output bytes", "ratio", "peak MiB");
    for (const Contender& c : contenders) {
        Bytes first;
        if (!c.encode(px, first)) {
            std::printf("  %-30s failed\n", c.name);
            continue;
        }
        const size_t size = first.size();
        first = Bytes();
        const bench::Timing t = bench::Time(runs, [&] {
            Bytes out;  // a new file each time, as the callers make one
            c.encode(px, out);
        });
        Bytes local;
        const long long peak = bench::PeakHeapExtra([&] { c.encode(px, local); }) -
                               static_cast<long long>(local.capacity());
        std::printf("  %-30s %10.1f %12.1f %10.1f %14zu %8.4f %10s\n", c.name, t.best * 1e3,
                    t.median * 1e3, megabytes / t.best, size,
                    static_cast<double>(size) / static_cast<double>(px.size()),
                    bench::Mib(peak).c_str());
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
    RunImage("mask-like (flat colours on white, hard edges)", MaskImage(), runs);
    RunImage("photo-like (gradients and noise)", PhotoImage(), runs);
    return 0;
}
