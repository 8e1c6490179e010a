/*
 * Works out how large the shipped picture would be and how many tiles per side it takes to reach
 * the target, with no state and no host calls.
 */
#include "ViewExtractor/HighResPlan.h"

#include <algorithm>

#include "Extract/SafeFrame.h"

namespace Vantagefield::ve_detail {

int32_t ShippedLongEdge(int32_t jpegWidth, int32_t jpegHeight, bool safeFrameOn,
                        int32_t renderWidth, int32_t renderHeight) {
    if (safeFrameOn) {
        const SafeFrameRect crop =
            ComputeSafeFrameCrop(jpegWidth, jpegHeight, renderWidth, renderHeight);
        if (crop.width >= 1 && crop.height >= 1) return std::max(crop.width, crop.height);
    }
    return std::max(jpegWidth, jpegHeight);
}

int32_t TileFactorFor(int32_t longEdge, int32_t target) {
    if (longEdge >= target) return 1;
    // In 64 bits: target + longEdge - 1 overflows 32 bits near the top of the range.
    const int64_t n = (int64_t{longEdge} + target - 1) / longEdge;
    // For long edge 1500 and target 4000, 5499 / 1500 gives 3; target 9000 gives 6, which is cut
    // to 4.
    return static_cast<int32_t>(std::clamp<int64_t>(n, kMinTileFactor, kMaxTileFactor));
}

}  // namespace Vantagefield::ve_detail
