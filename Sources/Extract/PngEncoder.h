// The add-on's PNG encoder, used for model textures and the semantic mask. Pure code: no host
// calls, no operating-system codecs, no logging.
//
// Rasters are packed 8-bit: width x height x channels bytes, top row first, channels R, G, B (and
// A), no row padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantagefield {

// Encodes an RGB (channels 3) or RGBA (channels 4) raster as a complete PNG file: adaptive
// filtering per row and one zlib stream of a single fixed-Huffman deflate block. The output is a
// pure function of the first width x height x channels bytes of pixels. out is cleared first; false
// (out empty) for a size below 1, another channel count, too few pixel bytes, or an image whose
// filtered data would reach 2^31 bytes.
bool EncodeImageToPng(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                      int32_t channels, std::vector<uint8_t>& out);

// EncodeImageToPng with the work split over `threads` threads (the caller's among them), in
// segments of about segmentBytes filtered bytes; threads 1 is the single-threaded path. The bytes
// are the same for every split. EncodeImageToPng chooses the split from the image size and the
// machine, and keeps small images on the calling thread.
bool EncodeImageToPngSplit(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                           int32_t channels, int32_t threads, size_t segmentBytes,
                           std::vector<uint8_t>& out);

// EncodeImageToPng with three channels.
bool EncodeRgbToPng(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                    std::vector<uint8_t>& out);

}  // namespace Vantagefield
