// Portable image codecs of the add-on: the raster utilities of the view capture and the mask
// pipeline, and (through PngEncoder.h) the PNG encoder. Pure code: no host calls, no
// operating-system codecs, no logging.
//
// Rasters are packed 8-bit: width x height x channels bytes, top row first, channels R, G, B (and
// A), no row padding; width and height are signed 32-bit values passed beside the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Extract/PngEncoder.h"
#include "Extract/SafeFrame.h"

namespace Vantagefield {

// ---- Raster utilities ---------------------------------------------------------------------------
//
// None of them throws or logs for bad input; each reports it with false (or 0.0).

// The pixel size of a JPEG from its frame header, found by a scan of the marker segments (nothing
// is decoded). False for data that is not a JPEG, is cut before its frame header, or has a segment
// length below 2; the outputs may then be left unwritten. A size of 0 is returned as it stands.
bool JpegPixelSize(const std::vector<uint8_t>& jpeg, int32_t& width, int32_t& height);

// Decodes the uncompressed BMP forms the host writes: 24-bit or 32-bit (plain, or bit fields with
// the masks 0x00FF0000, 0x0000FF00, 0x000000FF), bottom-up or top-down, into an RGB raster.
// Everything else is refused, and so are sizes above 100000 before anything is allocated. The
// outputs are cleared first and stay so on failure.
bool DecodeBmpToRgb(const std::vector<uint8_t>& bmp, int32_t& width, int32_t& height,
                    std::vector<uint8_t>& rgb);

// The rows of a BMP that DecodeBmpToRgb accepts, read where they lie, one at a time, so that a
// capture is never held twice. Open makes DecodeBmpToRgb's checks and allocates nothing; `bmp`
// must outlive the reader. Row writes row `row`, counted from the top, as width x 3 bytes.
class BmpRowReader {
public:
    bool Open(const std::vector<uint8_t>& bmp);
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool BottomUp() const { return bottomUp_; }               // the last row is stored first
    int32_t BytesPerPixel() const { return bytesPerPixel_; }  // 3 or 4, as stored
    void Row(int32_t row, uint8_t* rgb) const;
    // The stored bytes of pixel (x, row), B, G, R.
    const uint8_t* Pixel(int32_t x, int32_t row) const {
        const int32_t stored = bottomUp_ ? height_ - 1 - row : row;
        return pixels_ + static_cast<size_t>(stored) * stride_ +
               static_cast<size_t>(x) * static_cast<size_t>(bytesPerPixel_);
    }

private:
    const uint8_t* pixels_ = nullptr;
    size_t stride_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bytesPerPixel_ = 0;
    bool bottomUp_ = false;
};

// Crops an RGB raster to rect. An inactive rect changes nothing (true); a rect outside the raster
// or a raster shorter than its size changes nothing (false).
bool CropRgbInPlace(std::vector<uint8_t>& rgb, int32_t& width, int32_t& height,
                    const SafeFrameRect& rect);

// Nearest-neighbour scaling by pixel centres: no colour that is not in the source appears. False
// for a size below 1, a source whose length is not exactly its size, or a target too large to
// hold.
bool ScaleRgbNearest(const std::vector<uint8_t>& src, int32_t srcWidth, int32_t srcHeight,
                     int32_t dstWidth, int32_t dstHeight, std::vector<uint8_t>& dst);

// ScaleRgbNearest followed by CropRgbInPlace to `rect` (when active), without the whole scaled
// raster in between: dst holds rect's pixels only. False, dst empty, where either would refuse.
bool ScaleRgbNearestCropped(const std::vector<uint8_t>& src, int32_t srcWidth, int32_t srcHeight,
                            int32_t dstWidth, int32_t dstHeight, const SafeFrameRect& rect,
                            std::vector<uint8_t>& dst);
// The same, counting as it goes the pixels of dst with any channel below `threshold` into
// *foreground (when given): MaskForegroundFraction's count, without another pass.
bool ScaleRgbNearestCropped(const std::vector<uint8_t>& src, int32_t srcWidth, int32_t srcHeight,
                            int32_t dstWidth, int32_t dstHeight, const SafeFrameRect& rect,
                            std::vector<uint8_t>& dst, uint8_t threshold, uint64_t* foreground);

// The share of pixels with any channel below threshold (not white), in [0, 1]; 0.0 for a size
// below 1 or a raster shorter than its size.
double MaskForegroundFraction(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                              uint8_t threshold);

// The share that `foreground` pixels are of a raster of `pixels` (at least 1), as
// MaskForegroundFraction gives it.
inline double ForegroundShare(uint64_t foreground, uint64_t pixels) {
    return static_cast<double>(foreground) / static_cast<double>(pixels);
}

// ---- Mask colour recovery -----------------------------------------------------------------------

// Divides a capture of flat colours times the scene's shading (`colour`) by a capture of the same
// scene in white (`reference`, the shading alone) into `out`: per channel round(c x 255 / ref),
// halves away from zero, limited to 255, and 0 where that reference channel is 0. Pixels whose
// brightest reference channel is below `minRef` (outlines, deep shadow) have no colour: they are
// black, which SnapRgbToLatticeSet fills from their neighbours. False, with `out` untouched, for a
// size below 1 or a capture that is not exactly width x height x 3 bytes.
bool RatioRecoverColors(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& reference,
                        int32_t width, int32_t height, std::vector<uint8_t>& out, uint8_t minRef);

// RatioRecoverColors on one row of `width` pixels of each capture into out (width x 3 bytes).
void RatioRecoverRow(const uint8_t* colour, const uint8_t* reference, uint8_t* out, size_t width,
                     uint8_t minRef);

// Snaps every pixel of an RGB raster to white or to one of the used palette colours (`used`: one
// flag per palette index, exactly 2197). A pixel with all channels at or above `whiteThreshold`
// becomes white; any other takes its nearest lattice colour when that colour's index is used and
// its squared distance is at most `maxDistanceSq` (a negative limit accepts any distance). The
// pixels left, and black ones (no colour), take the colour of their snapped neighbours: the one
// nearest to their own, then the one most of the eight hold (those sharing a side count twice),
// then one before white; wider gaps fill front by front from their edges, and a pixel no snapped
// one reaches becomes white. Where many pixels show a colour that did not snap (the blended edges
// of anti-aliasing), every pixel outside the 3 x 3 blocks of one snapped colour is first told as
// a blend of the colours around it (or of one of them and a used colour along the same line: a
// thin element seen only in blends) and takes the one with the larger share. Leaves the raster
// untouched for a size below 1, too few bytes or a set of another size.
void SnapRgbToLatticeSet(std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                         const std::vector<bool>& used, uint8_t whiteThreshold,
                         int64_t maxDistanceSq);

// SnapRgbToLatticeSet where the white capture the raster was recovered with is still at hand
// (`reference`, of the raster's size; another size changes nothing): a blend's shares are then
// weighed by the shading of its sides, and a pair of sides whose shading cannot give the pixel's
// is no blend of it.
void SnapRgbToLatticeSetShaded(std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                               const std::vector<bool>& used, uint8_t whiteThreshold,
                               int64_t maxDistanceSq, const BmpRowReader& reference);

// RatioRecoverColors and SnapRgbToLatticeSetShaded at once on the two captures, read where they
// lie in their BMPs (`colour` reads `colourBmp`): the raster is made over the colour capture's own
// bytes, and colourBmp becomes it (width x height x 3). False, with nothing changed, for readers of
// different sizes or a set of another size.
bool RecoverAndSnapCaptures(std::vector<uint8_t>& colourBmp, const BmpRowReader& colour,
                            const BmpRowReader& white, uint8_t minRef,
                            const std::vector<bool>& used, uint8_t whiteThreshold,
                            int64_t maxDistanceSq);

}  // namespace Vantagefield
