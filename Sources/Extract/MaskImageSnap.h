// The snap's shared parts: its tables, and the fill of the pixels that did not snap from their
// neighbours, with the blends that landed on a used colour taken off it first. Internal to the
// mask image codec (MaskImageRatio.cpp and MaskImageFill.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Extract/CategoryPalette.h"

namespace Vantagefield::mask_detail {

// The snap's tables: per channel value its level's share of the lattice coordinate and its squared
// distance to that level; per lattice coordinate the palette colour there and whether the mask
// uses it.
struct SnapTables {
    std::array<uint8_t, 2197 * 4> byCoord{};  // R, G, B, used
    std::array<uint16_t, 256> coordR{}, coordG{}, coordB{};
    std::array<uint16_t, 256> distSq{};
    uint8_t whiteThreshold = 255;

    SnapTables(const std::vector<bool>& used, uint8_t white) : whiteThreshold(white) {
        for (int32_t index = 0; index < kPaletteSize; ++index) {
            const Rgb8 c = ColorForIndex(index);
            uint8_t* entry = &byCoord[4 * LatticeCoordOfIndex(index)];
            entry[0] = c.r, entry[1] = c.g, entry[2] = c.b;
            entry[3] = used[static_cast<size_t>(index)] ? 1 : 0;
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

// Snapped pixels that are blends (anti-aliasing) on a used colour: taken off the lattice (one
// step, keeping their hue) and added to `pending`.
void PendBlends(std::vector<uint8_t>& rgb, int32_t width, int32_t height, const SnapTables& t,
                std::vector<size_t>& pending);

// The pending pixels (no colour, none that snapped, or taken for blends) settled from their
// neighbours; those no settled pixel reaches become white, or keep the colour a blend had.
void FillFromNeighbours(std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                        std::vector<size_t> pending, const SnapTables& t);

}  // namespace Vantagefield::mask_detail
