// The high-resolution decision of the view capture, as pure arithmetic: the long edge a native
// capture ships and the tile factor that brings it up to the target.
#pragma once

#include <cstdint>

namespace Vantagefield::ve_detail {

inline constexpr int32_t kMinTileFactor = 2;
inline constexpr int32_t kMaxTileFactor = 4;

// The long edge of what is uploaded from a jpegWidth x jpegHeight capture: the safe-frame crop's
// when the safe frame is on and yields a crop of at least 1 x 1, else the capture's.
int32_t ShippedLongEdge(int32_t jpegWidth, int32_t jpegHeight, bool safeFrameOn,
                        int32_t renderWidth, int32_t renderHeight);

// The tiles per side that bring longEdge up to target: 1 (no tiling) when longEdge >= target
// (so a target of 0 or below never tiles), else ceil(target / longEdge) clamped to 2..4.
// longEdge must be at least 1.
int32_t TileFactorFor(int32_t longEdge, int32_t target);

}  // namespace Vantagefield::ve_detail
