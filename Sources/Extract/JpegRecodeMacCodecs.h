// The codec objects behind JpegRecodeMac.h: decoders of PNG and JPEG bytes, a JPEG decoder that
// decodes only what a crop needs, and the encoder of one horizontal strip of a JPEG. Each object
// is created by its Open/Create function and owned through CFHandle; a failed call leaves the
// object unusable but still safe to release. No call throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Extract/JpegRecodeMac.h"

namespace Vantagefield::codec {

// The backend's match for the system encoder's lossy quality 0.85 is libjpeg quality 85 (its
// standard tables scaled to 85, 4:2:0 chroma, baseline Huffman coding).
inline constexpr int kJpegQuality = 85;

// The largest side a JPEG can have.
inline constexpr int32_t kMaxJpegSide = 65500;

// A PNG or JPEG over data (which must outlive the source), with its header read; null when the
// bytes are neither or the header is bad.
ImageSource* OpenImageSource(const uint8_t* data, size_t size);
int32_t SourceWidth(const ImageSource* source);
int32_t SourceHeight(const ImageSource* source);
// Decodes the whole image as RGB into rows of `stride` bytes from `pixels` (alpha, where there is
// one, is multiplied in, as when drawn onto a cleared canvas). Once per source.
bool DecodeRgb(ImageSource* source, uint8_t* pixels, size_t stride);

// A JPEG decoder over data with its header read (size in width, height); null when undecodable.
JpegCropSource* OpenJpegCropSource(const uint8_t* data, size_t size, int32_t& width,
                                   int32_t& height);
// Decodes the rectangle (x, y, width, height), which lies inside the image, as RGB into rows of
// `stride` bytes from `pixels`. Rows above and below it are not decoded into pixels, nor the
// columns outside the entropy-coded blocks it touches. Once per source.
bool DecodeRgbRect(JpegCropSource* source, int32_t x, int32_t y, int32_t width, int32_t height,
                   uint8_t* pixels, size_t stride);

// An encoder for strips of `width` pixels.
JpegStripSink* CreateJpegStripSink();
// Encodes height rows of `width` RGB pixels, `stride` bytes apart, as one complete baseline JPEG
// at kJpegQuality. Once per sink.
bool EncodeStrip(JpegStripSink* sink, const uint8_t* pixels, size_t stride, int32_t width,
                 int32_t height);
// The file the sink wrote; empty before a successful EncodeStrip.
const uint8_t* StripBytes(const JpegStripSink* sink);
size_t StripSize(const JpegStripSink* sink);
// The rows of one MCU: strips other than the last must be a multiple of it.
inline constexpr int32_t kMcuRows = 16;
inline constexpr int32_t kMcuColumns = 16;

}  // namespace Vantagefield::codec
