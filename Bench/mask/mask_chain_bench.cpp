// The semantic mask after the two saves of a 1600 x 1000 window: two BMP decodes, ratio recovery,
// snapping, the x2 upscale onto a tiled beauty canvas, the safe-frame crop, the foreground share
// and the PNG; each stage on its own and the whole chain as the renderer runs it. Beside them, in
// the same run and on the same bytes: stb_image decoding the same BMP, libpng (zlib level 1)
// encoding the same mask, and memcpy of each stage's output size.
//
//   bench_mask_chain [runs]      (default 15)

#include <png.h>
#include <stb_image.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Extract/CategoryPalette.h"
#include "Extract/MaskImageCodec.h"
#include "Extract/RatioMask.h"
#include "LibpngPeer.h"

using namespace Vantagefield;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int32_t kW = 1600, kH = 1000;

struct Lcg {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
};

// A 24-bit bottom-up BMP, as the host writes a window save.
Bytes Bmp24(const Bytes& rgb, int32_t w, int32_t h) {
    const uint32_t stride = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
    Bytes out(54 + static_cast<size_t>(stride) * h, 0);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 'B', out[1] = 'M';
    put32(2, static_cast<uint32_t>(out.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    out[26] = 1, out[28] = 24;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = &out[54 + static_cast<size_t>(h - 1 - y) * stride];
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            row[3 * x] = p[2], row[3 * x + 1] = p[1], row[3 * x + 2] = p[0];
        }
    }
    return out;
}

// A building-like view: some hundred boxes of palette colours over a light background, each face
// with its own shading, dark contours on the box edges. The colour capture is the flat colour
// times the shading, the reference capture white times the same shading.
void MakeCapturePair(Bytes& colourBmp, Bytes& whiteBmp, std::vector<bool>& used) {
    Bytes colour(static_cast<size_t>(kW) * kH * 3), white(colour.size());
    used.assign(kPaletteSize, false);
    std::vector<int32_t> owner(static_cast<size_t>(kW) * kH, -1);
    Lcg rng{5};
    for (int32_t box = 0; box < 160; ++box) {
        const int32_t x0 = static_cast<int32_t>(rng.Next() % kW),
                      y0 = static_cast<int32_t>(rng.Next() % kH);
        const int32_t bw = 30 + static_cast<int32_t>(rng.Next() % 400),
                      bh = 20 + static_cast<int32_t>(rng.Next() % 300);
        for (int32_t y = y0; y < std::min(kH, y0 + bh); ++y)
            for (int32_t x = x0; x < std::min(kW, x0 + bw); ++x)
                owner[static_cast<size_t>(y) * kW + x] = box;
    }
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const size_t i = static_cast<size_t>(y) * kW + x;
            uint8_t* c = &colour[3 * i];
            uint8_t* r = &white[3 * i];
            const int32_t o = owner[i];
            const bool edge =
                o >= 0 && ((x > 0 && owner[i - 1] != o) || (y > 0 && owner[i - kW] != o));
            if (o < 0) {
                c[0] = r[0] = 200, c[1] = r[1] = 215, c[2] = r[2] = 235;  // sky, not highlighted
                continue;
            }
            const int32_t index = kFirstInstanceIndex + o * 13;
            used[static_cast<size_t>(index)] = true;
            const Rgb8 flat = ColorForIndex(index);
            const int32_t shade = edge ? 20 : 90 + (o * 37 + y / 40) % 160;
            const uint8_t v[3] = {flat.r, flat.g, flat.b};
            for (int k = 0; k < 3; ++k) {
                c[k] = static_cast<uint8_t>((v[k] * shade + 127) / 255);
                r[k] = static_cast<uint8_t>(shade);
            }
        }
    }
    colourBmp = Bmp24(colour, kW, kH);
    whiteBmp = Bmp24(white, kW, kH);
}

void Row(const char* stage, double seconds, size_t bytes, double peerSeconds, const char* peer) {
    const double mbs = static_cast<double>(bytes) / 1e6 / seconds;
    std::printf("  %-28s %8.2f ms %9.0f MB/s", stage, seconds * 1e3, mbs);
    if (peer != nullptr)
        std::printf("   | %-24s %8.2f ms %9.0f MB/s  ours/peer time %.2f", peer, peerSeconds * 1e3,
                    static_cast<double>(bytes) / 1e6 / peerSeconds, seconds / peerSeconds);
    std::printf("\n");
}

// Best time of fn on a fresh copy of input each run; the copies are made outside the clock.
template <class Fn>
double TimeInPlace(int runs, const Bytes& input, Fn fn) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        Bytes copy = input;
        best = std::min(best, bench::Time(1, [&] { fn(copy); }).best);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    Bytes colourBmp, whiteBmp;
    std::vector<bool> used;
    MakeCapturePair(colourBmp, whiteBmp, used);
    const SafeFrameRect frame = ComputeSafeFrameCrop(2 * kW, 2 * kH, 1920, 1080);

    // Each stage's input, made once by the stage before it.
    int32_t w = 0, h = 0;
    Bytes a, b, mask, scaled;
    DecodeBmpToRgb(colourBmp, w, h, a);
    DecodeBmpToRgb(whiteBmp, w, h, b);
    RatioRecoverColors(a, b, w, h, mask, 4);
    Bytes snapped = mask;
    SnapRgbToLatticeSet(snapped, w, h, used, 250, 64);
    ScaleRgbNearest(snapped, w, h, 2 * kW, 2 * kH, scaled);
    Bytes cropped = scaled;
    int32_t cw = 2 * kW, ch = 2 * kH;
    CropRgbInPlace(cropped, cw, ch, frame);

    std::printf(
        "mask chain, %dx%d capture pair (%.1f MB each as BMP), x2 onto %dx%d, safe frame "
        "%dx%d; best of %d runs\n",
        kW, kH, static_cast<double>(colourBmp.size()) / 1e6, 2 * kW, 2 * kH, frame.width,
        frame.height, runs);
    std::printf("  MB/s of the raster each stage writes (PNG: of the raster it reads)\n");
    const size_t raster = a.size();
    Bytes sink(scaled.size());
    const auto copy = [&](size_t bytes) {
        return bench::Time(runs, [&] { std::memcpy(sink.data(), scaled.data(), bytes); }).best;
    };

    double total = 0;
    const double decode = bench::Time(runs, [&] {
                              int32_t dw = 0, dh = 0;
                              Bytes out;
                              DecodeBmpToRgb(colourBmp, dw, dh, out);
                          }).best;
    const double stb =
        bench::Time(runs, [&] {
            int sw = 0, sh = 0, n = 0;
            stbi_uc* px = stbi_load_from_memory(
                colourBmp.data(), static_cast<int>(colourBmp.size()), &sw, &sh, &n, 3);
            stbi_image_free(px);
        }).best;
    Row("decode BMP (x2 in chain)", decode, raster, stb, "stb_image");
    total += 2 * decode;

    const double ratio = bench::Time(runs, [&] {
                             Bytes out;
                             RatioRecoverColors(a, b, w, h, out, 4);
                         }).best;
    Row("ratio recovery", ratio, raster, copy(raster), "memcpy");
    total += ratio;

    const double snapCopy =
        TimeInPlace(runs, mask, [&](Bytes& m) { SnapRgbToLatticeSet(m, w, h, used, 250, 64); });
    Row("snap to used colours", snapCopy, raster, copy(raster), "memcpy");
    total += snapCopy;

    const double upscale = bench::Time(runs, [&] {
                               Bytes out;
                               ScaleRgbNearest(snapped, w, h, 2 * kW, 2 * kH, out);
                           }).best;
    Row("x2 upscale", upscale, scaled.size(), copy(scaled.size()), "memcpy");
    total += upscale;

    const double crop = TimeInPlace(runs, scaled, [&](Bytes& m) {
        int32_t mw = 2 * kW, mh = 2 * kH;
        CropRgbInPlace(m, mw, mh, frame);
    });
    Row("safe-frame crop", crop, cropped.size(), copy(cropped.size()), "memcpy");
    total += crop;

    const double fraction = bench::Time(runs, [&] {
                                volatile double f = MaskForegroundFraction(cropped, cw, ch, 250);
                                (void)f;
                            }).best;
    Row("foreground share", fraction, cropped.size(), copy(cropped.size()), "memcpy");
    total += fraction;

    Bytes png;
    const double encode = bench::Time(runs, [&] { EncodeRgbToPng(cropped, cw, ch, png); }).best;
    Bytes libpng;
    const double peerPng =
        bench::Time(runs, [&] { bench::LibpngEncode(cropped.data(), cw, ch, 3, 1, libpng); }).best;
    Row("PNG encode", encode, cropped.size(), peerPng, "libpng, zlib level 1");
    total += encode;
    std::printf("  PNG %zu bytes (libpng level 1: %zu)\n", png.size(), libpng.size());

    MaskImage image;
    const double chain =
        bench::Time(runs, [&] {
            MaskImage out;
            RmMaskFromCaptures(colourBmp, whiteBmp, used, 2 * kW, 2 * kH, frame, out);
            image = std::move(out);
        }).best;
    std::printf("  %-28s %8.2f ms   (sum of the stages above %.2f ms; goal 60 ms)\n", "whole chain",
                chain * 1e3, total * 1e3);
    if (image.png != png) std::printf("  WARNING: the chain's PNG differs from the stages' PNG\n");
    return 0;
}
