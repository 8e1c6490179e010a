/*
 * Joins a grid of encoded tiles into one JPEG, and cuts a rectangle out of a JPEG. Both decode
 * into a packed RGB buffer of three bytes per pixel and encode that buffer again. The two public
 * functions reset the outputs, check the arguments and turn standard exceptions into false, while
 * the inner functions do the work and may stop at any step. After a false result the outputs are
 * empty and the stitched sizes zero.
 */
#include "Extract/JpegRecodeMac.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

#include "Extract/JpegRecodeMacCodecs.h"
#include "Extract/JpegRecodeMacEncode.h"

namespace Vantagefield {

namespace {

using codec::CFRelease;

// Pixels written before they are read, so the canvas is not cleared first.
std::unique_ptr<uint8_t[]> NewPixels(uint64_t bytes) {
    // A buffer that cannot be allocated comes back as null instead of an exception, so each caller
    // tests for it.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
}

bool Stitch(const std::vector<std::vector<uint8_t>>& tiles, int32_t columns, int32_t rows,
            const std::vector<TilePixels>& accepted, std::vector<uint8_t>& jpeg, int32_t& width,
            int32_t& height) {
    // Every header first, in order: a bad or mismatched tile stops the work before any decoding.
    std::vector<CFHandle<codec::ImageSource>> sources(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (tiles[i].empty()) return false;
        sources[i].Reset(codec::OpenImageSource(tiles[i].data(), tiles[i].size()));
        if (!sources[i]) return false;
        // Tile 0 is opened in the first pass, so it is there to compare every later tile with.
        if (codec::SourceWidth(sources[i].Get()) != codec::SourceWidth(sources[0].Get()) ||
            codec::SourceHeight(sources[i].Get()) != codec::SourceHeight(sources[0].Get()))
            return false;
    }
    const int64_t tileWidth = codec::SourceWidth(sources[0].Get());
    const int64_t tileHeight = codec::SourceHeight(sources[0].Get());
    // An empty accepted list refuses every grid, since none_of is true for an empty range.
    if (std::none_of(accepted.begin(), accepted.end(), [&](const TilePixels& size) {
            return size.width == tileWidth && size.height == tileHeight;
        }))
        return false;
    const int64_t canvasWidth = tileWidth * columns;
    const int64_t canvasHeight = tileHeight * rows;
    // The sides are 64-bit products, tested before the buffer is sized from them and before they
    // are narrowed to int32_t.
    if (canvasWidth > codec::kMaxJpegSide || canvasHeight > codec::kMaxJpegSide) return false;
    const size_t stride = static_cast<size_t>(canvasWidth) * 3;
    auto canvas = NewPixels(static_cast<uint64_t>(stride) * static_cast<uint64_t>(canvasHeight));
    if (!canvas) return false;
    // Tile (row, column) at x = column x tile width, y = row x tile height: row 0 at the top.
    const bool decoded = codec::RunJobs(tiles.size(), [&](size_t i) {
        // With 3 columns of 100 x 50 tiles the stride is 900 bytes; tile 4 is row 1, column 1 and
        // starts at byte 50 x 900 + 100 x 3 = 45300.
        const size_t row = i / static_cast<size_t>(columns);
        const size_t column = i % static_cast<size_t>(columns);
        uint8_t* origin = canvas.get() + row * static_cast<size_t>(tileHeight) * stride +
                          column * static_cast<size_t>(tileWidth) * 3;
        const bool ok = codec::DecodeRgb(sources[i].Get(), origin, stride);
        // Each job releases its own source as soon as it has decoded it, so the tiles' decoders
        // are not held through the encoding.
        sources[i].Reset();
        return ok;
    });
    if (!decoded) return false;
    if (!codec::EncodeRgbJpeg(canvas.get(), stride, static_cast<int32_t>(canvasWidth),
                              static_cast<int32_t>(canvasHeight), jpeg))
        return false;
    width = static_cast<int32_t>(canvasWidth);
    height = static_cast<int32_t>(canvasHeight);
    return true;
}

bool Crop(const std::vector<uint8_t>& jpeg, int32_t x, int32_t y, int32_t width, int32_t height,
          std::vector<uint8_t>& out) {
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    CFHandle<codec::JpegCropSource> source(
        codec::OpenJpegCropSource(jpeg.data(), jpeg.size(), imageWidth, imageHeight));
    if (!source) return false;
    // Summed in 64 bits, since x + width could overflow int32_t. A rectangle may touch the edge:
    // in an 800 pixel wide image, x = 600 with width 200 passes and x = 601 does not.
    if (int64_t{x} + width > imageWidth || int64_t{y} + height > imageHeight) return false;
    const size_t stride = static_cast<size_t>(width) * 3;
    auto pixels = NewPixels(static_cast<uint64_t>(stride) * static_cast<uint64_t>(height));
    if (!pixels || !codec::DecodeRgbRect(source.Get(), x, y, width, height, pixels.get(), stride))
        return false;
    // The decoder is no longer needed once the pixels are out, so it is released before the
    // encoder runs.
    source.Reset();
    return codec::EncodeRgbJpeg(pixels.get(), stride, width, height, out);
}

}  // namespace

bool StitchImageGrid(const std::vector<std::vector<uint8_t>>& tiles, int32_t columns, int32_t rows,
                     const std::vector<TilePixels>& accepted, std::vector<uint8_t>& jpeg,
                     int32_t& width, int32_t& height) {
    jpeg.clear();
    width = 0;
    height = 0;
    // Both factors are known to be positive before they are cast to unsigned. A match also means
    // at least one tile, which Stitch needs for its reads of sources[0].
    if (columns < 1 || rows < 1 ||
        static_cast<uint64_t>(tiles.size()) !=
            static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows))
        return false;
    bool ok = false;
    try {
        ok = Stitch(tiles, columns, rows, accepted, jpeg, width, height);
    } catch (const std::exception&) {
        ok = false;
    }
    // The encoder is handed the caller's vector directly, so a failure there could leave partial
    // data behind; this clears it.
    if (!ok) {
        jpeg.clear();
        width = 0;
        height = 0;
    }
    return ok;
}

bool CropJpegCentered(const std::vector<uint8_t>& jpeg, int32_t x, int32_t y, int32_t width,
                      int32_t height, std::vector<uint8_t>& out) {
    // out must not be the same vector as jpeg, because it is emptied before the input is read.
    out.clear();
    // Only the lower bounds can be checked here; Crop checks the far edges once the header has
    // given the image size. The rectangle lies where x and y put it, as no centre is computed.
    if (x < 0 || y < 0 || width < 1 || height < 1 || jpeg.empty()) return false;
    bool ok = false;
    try {
        ok = Crop(jpeg, x, y, width, height, out);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) out.clear();
    return ok;
}

}  // namespace Vantagefield
