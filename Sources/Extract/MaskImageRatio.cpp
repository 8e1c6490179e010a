// Mask colour recovery: the ratio of the highlighted capture to the white one, and the snap of
// the result onto the used palette colours. Both are one pass over the raster through small
// tables, so no pixel pays for a division or a floating-point rounding.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "Extract/CategoryPalette.h"
#include "Extract/MaskImageCodec.h"
#include "Extract/MaskImageSnap.h"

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
size_t SnapPixels(uint8_t* rgb, size_t pixels, const SnapTables& t, uint32_t limit,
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
                loose.emplace_back(static_cast<size_t>(p - begin) / 3, mask_detail::Pack(p));
            std::memcpy(p, entry, 3);
        } else {
            pending.push_back(static_cast<size_t>(p - begin) / 3);
            coloured += (r | g | b) != 0;
        }
    }
    return coloured;
}

size_t Snap(uint8_t* rgb, size_t pixels, const SnapTables& t, int64_t maxDistanceSq,
            std::vector<size_t>& pending, Loose& loose) {
    // Every distance is below 3 x 256 x 256; a negative limit accepts them all.
    const uint32_t limit =
        maxDistanceSq < 0
            ? UINT32_MAX
            : static_cast<uint32_t>(std::min<int64_t>(maxDistanceSq, int64_t{UINT32_MAX}));
    constexpr uint32_t kBlackDistanceSq = 3 * 15 * 15;  // to the nearest lattice colour
    return limit >= kBlackDistanceSq ? SnapPixels<true>(rgb, pixels, t, limit, pending, loose)
                                     : SnapPixels<false>(rgb, pixels, t, limit, pending, loose);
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
    std::vector<size_t> pending;
    Loose loose;
    const size_t blended = Snap(rgb.data(), bytes / 3, t, maxDistanceSq, pending, loose);
    // Blends are looked for only where the captures show blended edges (anti-aliasing): without
    // them every snapped pixel is an element's own colour, down to a line one pixel wide. With
    // them, a pixel snapped from afar is told with the blends.
    const bool blends = blended >= std::max<size_t>(16, bytes / 3 / 4000);
    if (blends) {
        if (!loose.empty()) {
            for (const auto& [i, c] : loose) {
                rgb[i * 3] = static_cast<uint8_t>(c >> 16);
                rgb[i * 3 + 1] = static_cast<uint8_t>(c >> 8);
                rgb[i * 3 + 2] = static_cast<uint8_t>(c);
                pending.push_back(i);
            }
            std::sort(pending.begin(), pending.end());
        }
        mask_detail::ResolveBlends(rgb, width, height, t, reference, pending);
    }
    if (pending.empty()) return;
    mask_detail::FillFromNeighbours(rgb, width, height, std::move(pending), t);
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

}  // namespace Vantagefield
