// The system-codec work of the view capture: stitching window tiles into one JPEG and cropping a
// JPEG to a rectangle. The backend is libjpeg-turbo (with libpng for PNG tiles); CFHandle owns
// every codec object it creates, so that every early return releases what was made. Pure: no host
// calls, no logging; callable from any thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Vantagefield {

namespace codec {
// The backend's codec objects, each released by its CFRelease below.
struct ImageSource;     // a decoder over image bytes (PNG or JPEG) with its header read
struct JpegCropSource;  // a JPEG decoder that decodes only the rows and columns a crop needs
struct JpegStripSink;   // an encoder of one horizontal strip of a JPEG
void CFRelease(ImageSource* ref) noexcept;
void CFRelease(JpegCropSource* ref) noexcept;
void CFRelease(JpegStripSink* ref) noexcept;
}  // namespace codec

// Owns one codec object: holds a possibly null reference and releases it once when it goes out
// of scope or is reset. Moves, never copies.
template <class T>
class CFHandle {
public:
    CFHandle() = default;
    explicit CFHandle(T* ref) noexcept : ref_(ref) {}
    CFHandle(CFHandle&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFHandle& operator=(CFHandle&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.ref_, nullptr));
        return *this;
    }
    CFHandle(const CFHandle&) = delete;
    CFHandle& operator=(const CFHandle&) = delete;
    ~CFHandle() { Reset(); }

    T* Get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }
    // Gives the reference up without releasing it.
    T* Release() noexcept { return std::exchange(ref_, nullptr); }
    void Reset(T* ref = nullptr) noexcept {
        if (ref_ != nullptr) CFRelease(ref_);
        ref_ = ref;
    }

private:
    T* ref_ = nullptr;
};

// A tile's size in pixels.
struct TilePixels {
    int32_t width = 0;
    int32_t height = 0;
};

// Decodes columns x rows tiles (PNG or JPEG files, row-major: row 0 first, column 0 first within
// a row) of one size, lays them edge to edge with row 0 at the top, and encodes the canvas as one
// JPEG. False, with the outputs cleared, when columns or rows is below 1, the tile count is not
// columns x rows, a tile is empty or undecodable, or a tile's size differs from the first one's or
// is none of `accepted` (the sizes the caller asked for). Every tile's header is read and checked
// before anything is decoded or the canvas is made: a header's claim alone never sizes memory.
bool StitchImageGrid(const std::vector<std::vector<uint8_t>>& tiles, int32_t columns, int32_t rows,
                     const std::vector<TilePixels>& accepted, std::vector<uint8_t>& jpeg,
                     int32_t& width, int32_t& height);

// Crops a JPEG to the rectangle (x, y, width, height) in image pixels, origin top left, and
// re-encodes it. False, with out empty, for a negative origin, a size below 1, empty or
// undecodable input, or a rectangle that does not fit the image.
bool CropJpegCentered(const std::vector<uint8_t>& jpeg, int32_t x, int32_t y, int32_t width,
                      int32_t height, std::vector<uint8_t>& out);

}  // namespace Vantagefield
