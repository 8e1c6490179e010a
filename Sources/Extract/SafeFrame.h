// The render safe frame: the largest centred part of a capture that has the render image's
// aspect ratio. Pure arithmetic; the host read of the render settings is in ViewExtractor.h.
#pragma once

#include <cstdint>

namespace Vantagefield {

// A crop rectangle in pixels (or window units) of a capture. Zero-initialised it means no crop.
struct SafeFrameRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;    // >= 1 when active
    int32_t height = 0;   // >= 1 when active
    bool active = false;  // the crop differs from the whole capture
};

// The centred crop of a captureWidth x captureHeight capture with the aspect
// renderWidth : renderHeight, rounded half up; an odd remainder puts the extra pixel on the right
// or bottom. Inactive (all zero) when any size is below 1; inactive with the whole capture when
// the aspects match. Callable from any thread.
SafeFrameRect ComputeSafeFrameCrop(int32_t captureWidth, int32_t captureHeight, int32_t renderWidth,
                                   int32_t renderHeight);

}  // namespace Vantagefield
