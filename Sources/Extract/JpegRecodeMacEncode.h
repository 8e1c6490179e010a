// JPEG encoding of a whole canvas in strips on worker threads, and the small job runner that the
// decoders share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Vantagefield::codec {

// Runs job(0) .. job(count - 1) on up to a few threads, the caller's among them; after the first
// job that returns false (or throws) no further job starts. True when every job returned true.
bool RunJobs(size_t count, const std::function<bool(size_t)>& job);

// Encodes width x height RGB pixels (rows `stride` bytes apart) as one baseline JPEG into out.
// Large canvases are cut into strips of whole MCU rows that are encoded at the same time and
// joined with restart markers: the file a single encoder with that restart interval writes.
bool EncodeRgbJpeg(const uint8_t* pixels, size_t stride, int32_t width, int32_t height,
                   std::vector<uint8_t>& out);

// The rows of each strip EncodeRgbJpeg cuts a canvas of this width into (a multiple of 16).
int32_t StripRowsForWidth(int32_t width);

}  // namespace Vantagefield::codec
