/*
 * Converts between palette indices, lattice levels and RGB colours, and maps element types to
 * categories. Colours are computed on each call from the header's arithmetic, so there is no table
 * to keep in step.
 */
#include "Extract/CategoryPalette.h"

#include <algorithm>

namespace Vantagefield {

int32_t LatticeLevelOfChannel(uint8_t value) {
    // The clamp catches values beyond the lattice: 255 gives 13.3 and is held at level 12, while 0
    // gives -0.3, which truncates to 0.
    const double level = (static_cast<double>(value) - 15.0) / 18.75 + 0.5;
    return std::clamp(static_cast<int32_t>(level), 0, kPaletteLevels - 1);
}

Rgb8 ColorForIndex(int32_t index) {
    // Index 1 gives k = 1327 = 169 x 7 + 13 x 11 + 1, so levels 7, 11, 1 and the colour (146, 221,
    // 34).
    const int32_t k = LatticeCoordOfIndex(std::max(index, 0) % kPaletteSize);
    return {LatticeLevelValue(k / 169), LatticeLevelValue(k / 13 % 13), LatticeLevelValue(k % 13)};
}

Rgb8 ColorForCategory(Category category) {
    return ColorForIndex(static_cast<int32_t>(category));
}

int32_t LatticeIndexForColor(Rgb8 color, int64_t* distanceSq) {
    const int32_t lr = LatticeLevelOfChannel(color.r);
    const int32_t lg = LatticeLevelOfChannel(color.g);
    const int32_t lb = LatticeLevelOfChannel(color.b);
    if (distanceSq != nullptr) {
        const auto sq = [](uint8_t v, int32_t level) {
            const int64_t d = int64_t{v} - LatticeLevelValue(level);
            return d * d;
        };
        *distanceSq = sq(color.r, lr) + sq(color.g, lg) + sq(color.b, lb);
    }
    return IndexOfLatticeCoord(169 * lr + 13 * lg + lb);
}

Category CategoryOfElemType(API_ElemTypeID type) {
    for (const ElemTypeCategory& entry : kMaskElemTypes) {
        if (entry.type == type) return entry.category;
    }
    return Category::Other;
}

}  // namespace Vantagefield
