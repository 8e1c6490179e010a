// The semantic mask after the two saves of a window: two BMP decodes, ratio recovery, snapping,
// the x2 upscale onto a tiled beauty canvas, the safe-frame crop, the foreground share and the
// PNG; each stage on its own and the whole chain as the renderer runs it, at 800 x 500,
// 1600 x 1000 and 3200 x 2000. Beside them, in the same run and on the same bytes: stb_image
// decoding the same BMP, libpng (zlib level 1) encoding the same mask, memcpy of each stage's
// output size, and the plain way's codecs for the whole chain. The chain's PNG is decoded by
// libpng afterwards and compared with the stages' raster.
//
//   bench_mask_chain [--smoke] [runs]      (default 15; --smoke: 160 x 100, one run)

#include <png.h>
#include <stb_image.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BmpFile.h"
#include "Extract/CategoryPalette.h"
#include "Extract/MaskImageCodec.h"
#include "Extract/RatioMask.h"
#include "LibpngPeer.h"
#include "Measure.h"

using namespace Vantagefield;

namespace {

using Bytes = std::vector<uint8_t>;

struct Lcg {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
};

// A building-like view: some hundred boxes of palette colours over a light background, each face
// with its own shading, dark contours on the box edges. The colour capture is the flat colour
// times the shading, the reference capture white times the same shading.
void MakeCapturePair(int32_t kW, int32_t kH, Bytes& colourBmp, Bytes& whiteBmp,
                     std::vector<bool>& used) {
    Bytes colour(static_cast<size_t>(kW) * kH * 3), white(colour.size());
    used.assign(kPaletteSize, false);
    std::vector<int32_t> owner(static_cast<size_t>(kW) * kH, -1);
    Lcg rng{5};
    for (int32_t box = 0; box < 160; ++box) {
        const int32_t x0 = static_cast<int32_t>(rng.Next() % kW),
                      y0 = static_cast<int32_t>(rng.Next() % kH);
        // Box sizes scale with the window, so that every size shows the same view.
        const int32_t bw = (30 + static_cast<int32_t>(rng.Next() % 400)) * kW / 1600,
                      bh = (20 + static_cast<int32_t>(rng.Next() % 300)) * kH / 1000;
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
            const int32_t shade = edge ? 20 : 90 + (o * 37 + y * 1000 / kH / 40) % 160;
            const uint8_t v[3] = {flat.r, flat.g, flat.b};
            for (int k = 0; k < 3; ++k) {
                c[k] = static_cast<uint8_t>((v[k] * shade + 127) / 255);
                r[k] = static_cast<uint8_t>(shade);
            }
        }
    }
    colourBmp = vftest::MakeBmp(colour.data(), kW, kH);
    whiteBmp = vftest::MakeBmp(white.data(), kW, kH);
}

// The PNG decodes (libpng) to exactly the raster.
bool DecodesTo(const Bytes& png, const Bytes& rgb, int32_t w, int32_t h) {
    png_image decoder{};
    decoder.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&decoder, png.data(), png.size())) return false;
    decoder.format = PNG_FORMAT_RGB;
    Bytes px(PNG_IMAGE_SIZE(decoder));
    const bool read = png_image_finish_read(&decoder, nullptr, px.data(), 0, nullptr) != 0;
    return read && static_cast<int32_t>(decoder.width) == w &&
           static_cast<int32_t>(decoder.height) == h && px == rgb;
}

// fn on a fresh copy of input each run; the copies are made outside the clock.
template <class Fn>
bench::Figures MeasureInPlace(int runs, const Bytes& input, Fn fn) {
    Bytes copy;
    return bench::Measure(
        runs, [&] { fn(copy); }, [&] { copy = input; });
}

std::string Rate(size_t bytes, const bench::Figures& f) {
    char note[48];
    std::snprintf(note, sizeof note, "%6.0f MB/s",
                  static_cast<double>(bytes) / 1e6 / f.wall.median);
    return note;
}

// The chain at one window size; returns its median wall time (seconds) and whether it verified.
double RunSize(int32_t kW, int32_t kH, int runs) {
    Bytes colourBmp, whiteBmp;
    std::vector<bool> used;
    MakeCapturePair(kW, kH, colourBmp, whiteBmp, used);
    const int32_t canvasW = 2 * kW, canvasH = 2 * kH;
    const SafeFrameRect frame = ComputeSafeFrameCrop(canvasW, canvasH, 1920, 1080);

    // Each stage's input, made once by the stage before it.
    int32_t w = 0, h = 0;
    Bytes a, b, mask, scaled;
    DecodeBmpToRgb(colourBmp, w, h, a);
    DecodeBmpToRgb(whiteBmp, w, h, b);
    RatioRecoverColors(a, b, w, h, mask, 4);
    Bytes snapped = mask;
    BmpRowReader reference;
    reference.Open(whiteBmp);
    SnapRgbToLatticeSetShaded(snapped, w, h, used, 250, 64, reference);
    ScaleRgbNearest(snapped, w, h, canvasW, canvasH, scaled);
    Bytes cropped = scaled;
    int32_t cw = canvasW, ch = canvasH;
    CropRgbInPlace(cropped, cw, ch, frame);
    const size_t raster = a.size();
    Bytes sink(scaled.size());
    const auto copy = [&](size_t bytes) {
        return bench::Measure(runs, [&] { std::memcpy(sink.data(), scaled.data(), bytes); });
    };

    char title[200];
    std::snprintf(title, sizeof title,
                  "mask chain, %dx%d capture pair (%.1f MB each as BMP), x2 onto %dx%d, safe frame "
                  "%dx%d",
                  kW, kH, static_cast<double>(colourBmp.size()) / 1e6, canvasW, canvasH,
                  frame.width, frame.height);
    bench::Table stages(std::string(title) + ": the stages, each beside its peer");
    const bench::Figures decode = bench::Measure(runs, [&] {
        int32_t dw = 0, dh = 0;
        Bytes out;
        DecodeBmpToRgb(colourBmp, dw, dh, out);
    });
    const auto stbDecode = [&] {
        int sw = 0, sh = 0, n = 0;
        stbi_uc* px = stbi_load_from_memory(colourBmp.data(), static_cast<int>(colourBmp.size()),
                                            &sw, &sh, &n, 3);
        stbi_image_free(px);
    };
    const bench::Figures stb = bench::Measure(runs, stbDecode);
    stages.Row("decode BMP (x2 in chain)", decode, bench::Threads::One, Rate(raster, decode));
    stages.Peer("stb_image BMP decode", stb, bench::Threads::One, Rate(raster, stb));
    stages.Print();

    // A stage on the pool's threads is shown beside itself on one CPU (`pinned`).
    const auto stage = [&](const char* name, const bench::Figures& ours, size_t bytes,
                           const bench::Figures& pinned = {}) {
        bench::Table t(std::string("  ") + name);
        t.Ours(name, ours, pinned, Rate(bytes, ours), pinned.Valid());
        const bench::Figures peer = copy(bytes);
        t.Peer("memcpy of its output", peer, bench::Threads::One, Rate(bytes, peer));
        t.Print();
    };
    stage("ratio recovery",
          bench::Measure(runs,
                         [&] {
                             Bytes out;
                             RatioRecoverColors(a, b, w, h, out, 4);
                         }),
          raster);
    const auto snap = [&](Bytes& m) {
        SnapRgbToLatticeSetShaded(m, w, h, used, 250, 64, reference);
    };
    const bench::Figures snapShipped = MeasureInPlace(runs, mask, snap);
    bench::Figures snapPinned;
    {
        const bench::OneCpu one;
        snapPinned = MeasureInPlace(runs, mask, snap);
    }
    stage("snap to used colours (and the blends told)", snapShipped, raster, snapPinned);
    stage("x2 upscale",
          bench::Measure(runs,
                         [&] {
                             Bytes out;
                             ScaleRgbNearest(snapped, w, h, canvasW, canvasH, out);
                         }),
          scaled.size());
    stage("safe-frame crop",
          MeasureInPlace(runs, scaled,
                         [&](Bytes& m) {
                             int32_t mw = canvasW, mh = canvasH;
                             CropRgbInPlace(m, mw, mh, frame);
                         }),
          cropped.size());
    stage("foreground share",
          bench::Measure(runs,
                         [&] {
                             volatile double f = MaskForegroundFraction(cropped, cw, ch, 250);
                             (void)f;
                         }),
          cropped.size());

    Bytes png, oneThreadPng, libpng;
    const bench::Figures encode =
        bench::Measure(runs, [&] { EncodeRgbToPng(cropped, cw, ch, png); });
    const bench::Figures encodeOne = bench::Measure(
        runs, [&] { EncodeImageToPngSplit(cropped, cw, ch, 3, 1, 0, oneThreadPng); });
    const bench::Figures peerPng =
        bench::Measure(runs, [&] { bench::LibpngEncode(cropped.data(), cw, ch, 3, 1, libpng); });
    {
        bench::Table t("  PNG encode of the cropped mask (the chain uses the one-thread path)");
        t.Ours("PNG encode", encode, encodeOne,
               Rate(cropped.size(), encode) + ", " + std::to_string(png.size()) + " bytes");
        t.Peer("libpng, zlib level 1", peerPng, bench::Threads::One,
               Rate(cropped.size(), peerPng) + ", " + std::to_string(libpng.size()) + " bytes");
        t.Print();
    }

    MaskImage image;
    const auto chain = [&] {
        MaskImage out;
        RmMaskFromCaptures(colourBmp, whiteBmp, used, canvasW, canvasH, frame, out);
        image = std::move(out);
    };
    // The chain encodes its PNG on one thread (to hold little beside the mask); its snap and the
    // blends' resolution take the pool's threads on large rasters. Shipped, and on one CPU.
    const bench::Figures whole = bench::Measure(runs, chain);
    bench::Figures wholeOne;
    {
        const bench::OneCpu one;
        wholeOne = bench::Measure(runs, chain);
    }
    // The plain way's codecs on the same work: both BMPs decoded, the cropped mask encoded.
    const bench::Figures plain = bench::Measure(runs, [&] {
        stbDecode();
        stbDecode();
        bench::LibpngEncode(cropped.data(), cw, ch, 3, 1, libpng);
    });
    bench::Table t(std::string(title) + ": the whole chain as the mask runs it");
    t.Ours("whole chain (RmMaskFromCaptures)", whole, wholeOne, {}, true);
    t.Peer("stb_image decodes x2 + libpng level 1 encode", plain, bench::Threads::One);
    t.Print();

    bench::Verify(image.png == png,
                  std::string(title) + ": the chain's PNG differs from the stages'");
    bench::Verify(png == oneThreadPng, std::string(title) + ": the one-thread PNG differs");
    bench::Verify(DecodesTo(image.png, cropped, cw, ch),
                  std::string(title) + ": the chain's PNG does not decode to the mask");
    bench::Verify(DecodesTo(libpng, cropped, cw, ch),
                  std::string(title) + ": libpng's PNG does not decode to the mask");
    return whole.wall.median;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv, 15);
    struct Size {
        int32_t w, h;
    };
    const std::vector<Size> sizes = options.smoke
                                        ? std::vector<Size>{{160, 100}, {320, 200}}
                                        : std::vector<Size>{{800, 500}, {1600, 1000}, {3200, 2000}};
    std::vector<double> medians;
    for (const Size& s : sizes) medians.push_back(RunSize(s.w, s.h, options.runs));

    std::printf("\nmask chain scaling (whole chain, wall medians, shipped):\n");
    const double base = medians.front() / (static_cast<double>(sizes.front().w) * sizes.front().h);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const double perPixel = medians[i] / (static_cast<double>(sizes[i].w) * sizes[i].h);
        std::printf(
            "  %4dx%-4d %8.2f ms, %.2f ns per window pixel, %.2fx the per-pixel cost at "
            "%dx%d\n",
            sizes[i].w, sizes[i].h, medians[i] * 1e3, perPixel * 1e9, perPixel / base,
            sizes.front().w, sizes.front().h);
    }
    if (!options.smoke) {
        bench::GoalAtMost("mask chain at 1600x1000 (median)", medians[1] * 1e3, 25, "ms");
        bench::GoalAtMost("per-pixel cost up to 3200x2000 against 800x500 (linear is 1.00)",
                          std::max(medians[1] / (4 * medians[0]), medians[2] / (16 * medians[0])),
                          1.2, "x");
    }
    return bench::Finish();
}
