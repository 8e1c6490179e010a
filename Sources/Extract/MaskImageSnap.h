// The snap's shared parts: its tables, the resolution of the blended edges of anti-aliasing, and
// the fill of the pixels left without a colour from their neighbours. Internal to the mask image
// codec (MaskImageRatio.cpp and MaskImageFill.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Extract/CategoryPalette.h"

namespace Vantagefield {
class BmpRowReader;
}

namespace Vantagefield::mask_detail {

// The snap's tables: per channel value its level's share of the lattice coordinate and its squared
// distance to that level; per lattice coordinate the palette colour there and whether the mask
// uses it.
struct SnapTables {
    std::array<uint8_t, 2197 * 4> byCoord{};  // R, G, B, used
    std::array<uint16_t, 256> coordR{}, coordG{}, coordB{};
    std::array<uint16_t, 256> distSq{};
    uint8_t whiteThreshold = 255;
    int32_t usedCount = 0;

    SnapTables(const std::vector<bool>& used, uint8_t white) : whiteThreshold(white) {
        for (int32_t index = 0; index < kPaletteSize; ++index) {
            const Rgb8 c = ColorForIndex(index);
            uint8_t* entry = &byCoord[4 * LatticeCoordOfIndex(index)];
            entry[0] = c.r, entry[1] = c.g, entry[2] = c.b;
            entry[3] = used[static_cast<size_t>(index)] ? 1 : 0;
            usedCount += entry[3];
        }
        for (int32_t v = 0; v < 256; ++v) {
            const int32_t level = LatticeLevelOfChannel(static_cast<uint8_t>(v));
            coordR[v] = static_cast<uint16_t>(169 * level);
            coordG[v] = static_cast<uint16_t>(13 * level);
            coordB[v] = static_cast<uint16_t>(level);
            const int32_t d = v - LatticeLevelValue(level);
            distSq[v] = static_cast<uint16_t>(d * d);
        }
    }
    const uint8_t* Entry(const uint8_t* p) const {
        return &byCoord[4 * (coordR[p[0]] + coordG[p[1]] + coordB[p[2]])];
    }
    // White or exactly a used colour: what a pixel is once snapped.
    bool Settled(const uint8_t* p) const {
        if (p[0] == 255 && p[1] == 255 && p[2] == 255) return true;
        const uint8_t* e = Entry(p);
        return e[3] != 0 && e[0] == p[0] && e[1] == p[1] && e[2] == p[2];
    }
};

inline uint32_t Pack(const uint8_t* p) {
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

// The pixels along the edges of anti-aliasing (all but those inside a 3 x 3 block of one snapped
// colour) told as what they blend: each is the element drawn in most of it, worked out from the
// colours around it and, with the white capture (`reference`, may be null), their shading. The
// pixels it cannot tell are added to `pending`.
void ResolveBlends(std::vector<uint8_t>& rgb, int32_t width, int32_t height, const SnapTables& t,
                   const BmpRowReader* reference, std::vector<size_t>& pending);

// The pending pixels (no colour, or none that snapped) settled from their neighbours; those no
// settled pixel reaches become white.
void FillFromNeighbours(std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                        std::vector<size_t> pending, const SnapTables& t);

}  // namespace Vantagefield::mask_detail
