/*
 * Tries the capture's full height first, falls back to its full width when that is too wide, then
 * centres the result using integers only.
 */
#include "Extract/SafeFrame.h"

#include <algorithm>

namespace Vantagefield {

SafeFrameRect ComputeSafeFrameCrop(int32_t captureWidth, int32_t captureHeight, int32_t renderWidth,
                                   int32_t renderHeight) {
    SafeFrameRect r;
    if (captureWidth < 1 || captureHeight < 1 || renderWidth < 1 || renderHeight < 1) return r;
    // Unsigned 64-bit: 2 x 32767-ish sizes never overflow, and halves round up exactly.
    const uint64_t w = static_cast<uint64_t>(captureWidth);
    const uint64_t h = static_cast<uint64_t>(captureHeight);
    const uint64_t rw = static_cast<uint64_t>(renderWidth);
    const uint64_t rh = static_cast<uint64_t>(renderHeight);
    // For 1600x1000 and a 1920:1080 render this gives 1778, wider than 1600, so the height becomes
    // 900 and y 50.
    const uint64_t widthForFullHeight = (rh + 2 * h * rw) / (2 * rh);
    const uint64_t heightForFullWidth = (rw + 2 * w * rh) / (2 * rw);
    uint64_t width = w;
    uint64_t height = h;
    if (widthForFullHeight <= w) {
        width = widthForFullHeight;
    } else {
        height = std::min(heightForFullWidth, h);
    }
    // An extreme aspect can round to 0: a 100x100 capture with a 1:1000 render would get width 0
    // without this floor.
    r.width = static_cast<int32_t>(std::max<uint64_t>(width, 1));
    r.height = static_cast<int32_t>(std::max<uint64_t>(height, 1));
    r.x = (captureWidth - r.width) / 2;
    r.y = (captureHeight - r.height) / 2;
    r.active = r.width != captureWidth || r.height != captureHeight;
    return r;
}

}  // namespace Vantagefield
