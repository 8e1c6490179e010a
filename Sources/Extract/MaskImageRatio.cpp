// Mask colour recovery: the ratio of the highlighted capture to the white one, and the snap of
// the result onto the used palette colours. Both are one pass over the raster through small
// tables, so no pixel pays for a division or a floating-point rounding.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "Extract/CategoryPalette.h"
#include "Extract/MaskImageCodec.h"

namespace Vantagefield {

namespace {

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

// One row: resolved pixels get the ratio, the others the last resolved colour to their left, and
// those before the first resolved one that one's colour. A row with nothing resolved stays white.
void RecoverRow(const uint8_t* colour, const uint8_t* reference, uint8_t* out, size_t width,
                uint8_t minRef, const QuotientTable& q) {
    size_t firstResolved = width;
    uint8_t last[3] = {255, 255, 255};
    for (size_t x = 0; x < width; ++x) {
        const uint8_t* c = colour + 3 * x;
        const uint8_t* r = reference + 3 * x;
        uint8_t* o = out + 3 * x;
        if (std::max({r[0], r[1], r[2]}) >= minRef) {
            last[0] = q[r[0]][c[0]];
            last[1] = q[r[1]][c[1]];
            last[2] = q[r[2]][c[2]];
            if (firstResolved == width) firstResolved = x;
        } else if (firstResolved == width) {
            continue;
        }
        o[0] = last[0];
        o[1] = last[1];
        o[2] = last[2];
    }
    if (firstResolved == width) return;
    const uint8_t* fill = out + 3 * firstResolved;
    for (size_t x = 0; x < firstResolved; ++x) std::memcpy(out + 3 * x, fill, 3);
}

}  // namespace

void RatioRecoverRow(const uint8_t* colour, const uint8_t* reference, uint8_t* out, size_t width,
                     uint8_t minRef) {
    std::memset(out, 255, width * 3);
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

void SnapRgbToLatticeSet(std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                         const std::vector<bool>& used, uint8_t whiteThreshold,
                         int64_t maxDistanceSq) {
    size_t bytes = 0;
    if (!RasterBytes(width, height, bytes) || rgb.size() < bytes) return;
    if (used.size() != static_cast<size_t>(kPaletteSize)) return;

    // Per channel value: its level's share of the lattice coordinate and its squared distance to
    // that level. Per lattice coordinate: the palette colour there, and whether a pixel snapped
    // to it may keep it.
    std::array<uint8_t, 2197 * 3> palette{};
    for (int32_t index = 0; index < kPaletteSize; ++index) {
        const Rgb8 c = ColorForIndex(index);
        palette[3 * index] = c.r;
        palette[3 * index + 1] = c.g;
        palette[3 * index + 2] = c.b;
    }
    std::array<uint8_t, 2197 * 4> byCoord{};  // R, G, B, used
    for (int32_t index = 0; index < kPaletteSize; ++index) {
        uint8_t* entry = &byCoord[4 * LatticeCoordOfIndex(index)];
        std::memcpy(entry, &palette[3 * index], 3);
        entry[3] = used[static_cast<size_t>(index)] ? 1 : 0;
    }
    std::array<uint16_t, 256> coordR{}, coordG{}, coordB{};
    std::array<uint16_t, 256> distSq{};
    for (int32_t v = 0; v < 256; ++v) {
        const int32_t level = LatticeLevelOfChannel(static_cast<uint8_t>(v));
        coordR[v] = static_cast<uint16_t>(169 * level);
        coordG[v] = static_cast<uint16_t>(13 * level);
        coordB[v] = static_cast<uint16_t>(level);
        const int32_t d = v - LatticeLevelValue(level);
        distSq[v] = static_cast<uint16_t>(d * d);
    }
    // Every distance is below 3 x 256 x 256; a negative limit accepts them all.
    const uint32_t limit =
        maxDistanceSq < 0
            ? UINT32_MAX
            : static_cast<uint32_t>(std::min<int64_t>(maxDistanceSq, int64_t{UINT32_MAX}));

    uint8_t* p = rgb.data();
    const uint8_t* const end = p + bytes;
    for (; p != end; p += 3) {
        const uint8_t r = p[0], g = p[1], b = p[2];
        if (r >= whiteThreshold && g >= whiteThreshold && b >= whiteThreshold) {
            p[0] = p[1] = p[2] = 255;
            continue;
        }
        const uint8_t* entry = &byCoord[4 * (coordR[r] + coordG[g] + coordB[b])];
        const uint32_t d = uint32_t{distSq[r]} + distSq[g] + distSq[b];
        if (entry[3] != 0 && d <= limit) {
            std::memcpy(p, entry, 3);
        } else {
            p[0] = p[1] = p[2] = 255;
        }
    }
}

}  // namespace Vantagefield
