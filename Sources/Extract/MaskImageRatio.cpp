// Mask colour recovery: the ratio of the highlighted capture to the white one, and the snap of
// the result onto the used palette colours. Both are one pass over the raster through small
// tables, so no pixel pays for a division or a floating-point rounding.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>

#include "Extract/CategoryPalette.h"
#include "Extract/MaskImageCodec.h"
#include "Extract/MaskImageSnap.h"
#include "Parallel/ParallelFor.h"

namespace Vantagefield {

namespace {

using mask_detail::SnapTables;

// kQuotient[ref][c] = round(c x 255 / ref) halves up (all terms are non-negative), limited to 255;
// row 0 is all 0.
using QuotientTable = std::array<std::array<uint8_t, 256>, 256>;

const QuotientTable& Quotients() {
    static const QuotientTable table = [] {
        QuotientTable t{};
        for (uint32_t ref = 1; ref < 256; ++ref) {
            for (uint32_t c = 0; c < 256; ++c) {
                t[ref][c] =
                    static_cast<uint8_t>(std::min<uint32_t>(255, (510 * c + ref) / (2 * ref)));
            }
        }
        return t;
    }();
    return table;
}

bool RasterBytes(int32_t width, int32_t height, size_t& bytes) {
    if (width < 1 || height < 1) return false;
    bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    return true;
}

// One row: resolved pixels get the ratio, the others black, the mark of a pixel without a colour.
void RecoverRow(const uint8_t* colour, const uint8_t* reference, uint8_t* out, size_t width,
                uint8_t minRef, const QuotientTable& q) {
    for (size_t x = 0; x < width; ++x) {
        const uint8_t* c = colour + 3 * x;
        const uint8_t* r = reference + 3 * x;
        uint8_t* o = out + 3 * x;
        if (std::max({r[0], r[1], r[2]}) >= minRef) {
            o[0] = q[r[0]][c[0]];
            o[1] = q[r[1]][c[1]];
            o[2] = q[r[2]][c[2]];
        } else {
            o[0] = o[1] = o[2] = 0;
        }
    }
}

// RecoverRow on rows as a BMP stores them (B, G, R, and a fourth byte with `bpp` 4).
template <size_t kBpp>
void RecoverStoredRow(const uint8_t* colour, const uint8_t* reference, uint8_t* out, size_t width,
                      uint8_t minRef, const QuotientTable& q) {
    for (size_t x = 0; x < width; ++x, colour += kBpp, reference += kBpp, out += 3) {
        const uint8_t rr = reference[2], rg = reference[1], rb = reference[0];
        if (std::max({rr, rg, rb}) >= minRef) {
            out[0] = q[rr][colour[2]];
            out[1] = q[rg][colour[1]];
            out[2] = q[rb][colour[0]];
        } else {
            out[0] = out[1] = out[2] = 0;
        }
    }
}

// The same for any pair of stored forms (3 or 4 bytes a pixel each).
void RecoverMixedRow(const uint8_t* colour, int32_t colourBpp, const uint8_t* reference,
                     int32_t referenceBpp, uint8_t* out, size_t width, uint8_t minRef,
                     const QuotientTable& q) {
    if (colourBpp == 4 && referenceBpp == 4) {
        RecoverStoredRow<4>(colour, reference, out, width, minRef, q);
        return;
    }
    for (size_t x = 0; x < width; ++x, colour += colourBpp, reference += referenceBpp, out += 3) {
        const uint8_t c[3] = {colour[2], colour[1], colour[0]};
        const uint8_t r[3] = {reference[2], reference[1], reference[0]};
        RecoverRow(c, r, out, 1, minRef, q);
    }
}

}  // namespace

void RatioRecoverRow(const uint8_t* colour, const uint8_t* reference, uint8_t* out, size_t width,
                     uint8_t minRef) {
    RecoverRow(colour, reference, out, width, minRef, Quotients());
}

bool RatioRecoverColors(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& reference,
                        int32_t width, int32_t height, std::vector<uint8_t>& out, uint8_t minRef) {
    size_t bytes = 0;
    if (!RasterBytes(width, height, bytes)) return false;
    if (colour.size() != bytes || reference.size() != bytes) return false;
    out.assign(bytes, 255);
    const QuotientTable& q = Quotients();
    const size_t stride = static_cast<size_t>(width) * 3;
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        RecoverRow(colour.data() + y * stride, reference.data() + y * stride,
                   out.data() + y * stride, static_cast<size_t>(width), minRef, q);
    }
    return true;
}

namespace {

// A snapped pixel further than this from its colour may be a blend that happened to land near a
// used one: a colour shaded and divided back strays a few steps at most.
constexpr uint32_t kLooseDistanceSq = 20;

// Pixels snapped from further than kLooseDistanceSq: where and what they showed.
using Loose = std::vector<std::pair<size_t, uint32_t>>;

// The snap itself: white at the threshold, the used colour within reach, and every other pixel
// (black ones too: no colour) into `pending`. Returns how many of those have a colour. Black is
// within reach of a lattice colour only from a limit of 675 on; below it the test is left out.
template <bool kBlackInReach>
size_t SnapPixels(uint8_t* rgb, size_t pixels, size_t first, const SnapTables& t, uint32_t limit,
                  std::vector<size_t>& pending, Loose& loose) {
    const uint8_t white = t.whiteThreshold;
    size_t coloured = 0;
    uint8_t* const begin = rgb;
    uint8_t* const end = rgb + 3 * pixels;
    for (uint8_t* p = begin; p != end; p += 3) {
        const uint8_t r = p[0], g = p[1], b = p[2];
        if (r >= white && g >= white && b >= white) {
            p[0] = p[1] = p[2] = 255;
            continue;
        }
        const uint8_t* entry = &t.byCoord[4 * (t.coordR[r] + t.coordG[g] + t.coordB[b])];
        const uint32_t d = uint32_t{t.distSq[r]} + t.distSq[g] + t.distSq[b];
        if (entry[3] != 0 && d <= limit && (!kBlackInReach || (r | g | b) != 0)) {
            if (d > kLooseDistanceSq)
                loose.emplace_back(first + static_cast<size_t>(p - begin) / 3,
                                   mask_detail::Pack(p));
            std::memcpy(p, entry, 3);
        } else {
            pending.push_back(first + static_cast<size_t>(p - begin) / 3);
            coloured += (r | g | b) != 0;
        }
    }
    return coloured;
}

// The snap of `pixels` pixels at rgb, the first of them pixel `first` of the raster.
class Snapper {
public:
    Snapper(const SnapTables& t, int64_t maxDistanceSq)
        : t_(t),
          // Every distance is below 3 x 256 x 256; a negative limit accepts them all.
          limit_(maxDistanceSq < 0 ? UINT32_MAX
                                   : static_cast<uint32_t>(
                                         std::min<int64_t>(maxDistanceSq, int64_t{UINT32_MAX}))) {}

    void operator()(uint8_t* rgb, size_t pixels, size_t first) {
        constexpr uint32_t kBlackDistanceSq = 3 * 15 * 15;  // to the nearest lattice colour
        blended += limit_ >= kBlackDistanceSq
                       ? SnapPixels<true>(rgb, pixels, first, t_, limit_, pending, loose)
                       : SnapPixels<false>(rgb, pixels, first, t_, limit_, pending, loose);
    }

    std::vector<size_t> pending;
    Loose loose;
    size_t blended = 0;

private:
    const SnapTables& t_;
    uint32_t limit_;
};

// The snap of a whole raster, in parts on several threads for a large one; the parts' lists are
// joined in raster order.
Snapper SnapAll(uint8_t* rgb, size_t pixels, const SnapTables& t, int64_t maxDistanceSq) {
    constexpr size_t kThreadedFrom = size_t{1} << 18;
    const int32_t threads = pixels >= kThreadedFrom ? ParallelThreads() : 1;
    const size_t parts = static_cast<size_t>(threads) * 4;
    std::vector<std::optional<Snapper>> part(parts);
    ParallelFor<int>(threads, parts, [&](size_t k, int&) {
        const size_t from = pixels * k / parts, to = pixels * (k + 1) / parts;
        part[k].emplace(t, maxDistanceSq);
        (*part[k])(rgb + 3 * from, to - from, from);
    });
    Snapper all(t, maxDistanceSq);
    for (std::optional<Snapper>& k : part) {
        all.pending.insert(all.pending.end(), k->pending.begin(), k->pending.end());
        all.loose.insert(all.loose.end(), k->loose.begin(), k->loose.end());
        all.blended += k->blended;
    }
    return all;
}

// After the snap of every pixel: the blends told, where the captures show blended edges, and the
// pixels left filled from their neighbours.
void Settle(std::vector<uint8_t>& rgb, int32_t width, int32_t height, const SnapTables& t,
            Snapper& snap, const BmpRowReader* reference) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<size_t>& pending = snap.pending;
    // Blends are looked for only where the captures show blended edges (anti-aliasing): without
    // them every snapped pixel is an element's own colour, down to a line one pixel wide. With
    // them, a pixel snapped from afar is told with the blends. Neither depends on the order of
    // the pending pixels.
    const bool blends = snap.blended >= std::max<size_t>(16, pixels / 4000);
    if (blends) {
        for (const auto& [i, c] : snap.loose) {
            rgb[i * 3] = static_cast<uint8_t>(c >> 16);
            rgb[i * 3 + 1] = static_cast<uint8_t>(c >> 8);
            rgb[i * 3 + 2] = static_cast<uint8_t>(c);
            pending.push_back(i);
        }
        mask_detail::ResolveBlends(rgb, width, height, t, reference, pending);
    }
    if (pending.empty()) return;
    mask_detail::FillFromNeighbours(rgb, width, height, std::move(pending), t);
}

}  // namespace

namespace {

void SnapWith(std::vector<uint8_t>& rgb, int32_t width, int32_t height,
              const std::vector<bool>& used, uint8_t whiteThreshold, int64_t maxDistanceSq,
              const BmpRowReader* reference) {
    size_t bytes = 0;
    if (!RasterBytes(width, height, bytes) || rgb.size() < bytes) return;
    if (used.size() != static_cast<size_t>(kPaletteSize)) return;
    const SnapTables t(used, whiteThreshold);
    Snapper snap = SnapAll(rgb.data(), bytes / 3, t, maxDistanceSq);
    Settle(rgb, width, height, t, snap, reference);
}

}  // namespace

void SnapRgbToLatticeSet(std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                         const std::vector<bool>& used, uint8_t whiteThreshold,
                         int64_t maxDistanceSq) {
    SnapWith(rgb, width, height, used, whiteThreshold, maxDistanceSq, nullptr);
}

void SnapRgbToLatticeSetShaded(std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                               const std::vector<bool>& used, uint8_t whiteThreshold,
                               int64_t maxDistanceSq, const BmpRowReader& reference) {
    if (reference.Width() != width || reference.Height() != height) return;
    SnapWith(rgb, width, height, used, whiteThreshold, maxDistanceSq, &reference);
}

bool RecoverAndSnapCaptures(std::vector<uint8_t>& colourBmp, const BmpRowReader& colour,
                            const BmpRowReader& white, uint8_t minRef,
                            const std::vector<bool>& used, uint8_t whiteThreshold,
                            int64_t maxDistanceSq) {
    const int32_t w = colour.Width(), h = colour.Height();
    if (w != white.Width() || h != white.Height() || w < 1 || h < 1) return false;
    if (used.size() != static_cast<size_t>(kPaletteSize)) return false;
    const QuotientTable& q = Quotients();
    const size_t stride = static_cast<size_t>(w) * 3;
    const size_t stored = static_cast<size_t>(w) * static_cast<size_t>(colour.BytesPerPixel());
    std::vector<uint8_t> a(stored);
    // Rows in the order they are stored, each result at or before the start of the row it came
    // from, never on a row still to be read (the colour row is copied out first); a capture stored
    // bottom-up is turned over after.
    for (int32_t s = 0; s < h; ++s) {
        const int32_t row = colour.BottomUp() ? h - 1 - s : s;
        std::memcpy(a.data(), colour.Pixel(0, row), stored);
        const uint8_t* b = white.Pixel(0, row);
        uint8_t* out = colourBmp.data() + static_cast<size_t>(s) * stride;
        const auto n = static_cast<size_t>(w);
        if (colour.BytesPerPixel() == 3 && white.BytesPerPixel() == 3)
            RecoverStoredRow<3>(a.data(), b, out, n, minRef, q);
        else
            RecoverMixedRow(a.data(), colour.BytesPerPixel(), b, white.BytesPerPixel(), out, n,
                            minRef, q);
    }
    if (colour.BottomUp()) {
        for (int32_t s = 0; s < h / 2; ++s)
            std::swap_ranges(colourBmp.begin() + s * stride, colourBmp.begin() + (s + 1) * stride,
                             colourBmp.begin() + (h - 1 - s) * stride);
    }
    colourBmp.resize(stride * static_cast<size_t>(h));
    const SnapTables t(used, whiteThreshold);
    Snapper snap = SnapAll(colourBmp.data(), static_cast<size_t>(w) * static_cast<size_t>(h), t,
                           maxDistanceSq);
    Settle(colourBmp, w, h, t, snap, &white);
    return true;
}

}  // namespace Vantagefield
