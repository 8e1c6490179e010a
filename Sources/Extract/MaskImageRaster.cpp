// The raster utilities of MaskImageCodec.h: JPEG sizing, BMP decoding, crop, scale and the
// foreground share of a mask.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Extract/MaskImageCodec.h"

namespace Vantagefield {

namespace {

// With both sides held to this, a stored raster is at most 400000 x 100000 bytes, so the size sums
// in Open cannot overflow 64 bits and its casts to int32_t lose nothing.
constexpr int64_t kMaxBmpSide = 100000;

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Markers that stand alone, without a length: TEM, SOI, EOI and the restarts.
bool IsStandaloneMarker(uint8_t m) {
    return m == 0xD8 || m == 0xD9 || m == 0x01 || (m >= 0xD0 && m <= 0xD7);
}

// Start of frame of any coding: C0 to CF except DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameMarker(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// What the header claims, checked by ReadBmpLayout for form and range only; whether the data is
// long enough for it is tested in Open.
struct BmpLayout {
    int64_t width = 0;
    int64_t height = 0;  // negative: rows stored top-down
    int bytesPerPixel = 0;
    uint64_t pixelOffset = 0;
};

// The header checks, in the order of the format's rules; nothing is allocated here.
bool ReadBmpLayout(const std::vector<uint8_t>& bmp, BmpLayout& out) {
    const uint8_t* d = bmp.data();
    // The 14-byte file header and the 40-byte info header; every fixed field read below lies
    // within these 54 bytes.
    if (bmp.size() < 54 || d[0] != 'B' || d[1] != 'M') return false;
    const uint64_t infoSize = Le32(d + 14);
    const uint64_t pixelOffset = Le32(d + 10);
    // The pixels may not begin inside the headers. The sum is made in 64 bits, so a huge infoSize
    // cannot wrap and pass.
    if (infoSize < 40 || pixelOffset < infoSize + 14) return false;
    // The cast to int32_t comes before the widening to keep the sign: 0xFFFFFFFF must read as -1,
    // not 4294967295.
    const int64_t width = static_cast<int32_t>(Le32(d + 18));
    const int64_t height = static_cast<int32_t>(Le32(d + 22));
    const uint16_t bits = Le16(d + 28);
    const uint32_t compression = Le32(d + 30);
    if (compression == 0) {
        if (bits != 24 && bits != 32) return false;
    } else if (compression == 3) {
        // The three masks take bytes 54 to 65. With only this one arrangement accepted, bit fields
        // are stored B, G, R like the plain forms, and Row needs no case for them.
        if (bmp.size() < 66 || bits != 32) return false;
        if (Le32(d + 54) != 0x00FF0000u || Le32(d + 58) != 0x0000FF00u ||
            Le32(d + 62) != 0x000000FFu)
            return false;
    } else {
        return false;
    }
    if (width < 1 || height == 0 || width > kMaxBmpSide || height > kMaxBmpSide ||
        height < -kMaxBmpSide)
        return false;
    out = {width, height, bits / 8, pixelOffset};
    return true;
}

}  // namespace

bool JpegPixelSize(const std::vector<uint8_t>& jpeg, int32_t& width, int32_t& height) {
    const size_t n = jpeg.size();
    // Twelve bytes give the first pass, at i = 2, the margin that the check at the loop's end
    // keeps for later ones (2 + 9 < 12).
    if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || n < 12) return false;
    const uint8_t* d = jpeg.data();
    size_t i = 2;
    for (;;) {
        if (d[i] != 0xFF) {
            // Outside a marker the scan moves on byte by byte until the next 0xFF.
            i += 1;
        } else {
            const uint8_t m = d[i + 1];
            if (IsStandaloneMarker(m)) {
                i += 2;
            } else {
                const uint16_t length = Be16(d + i + 2);
                if (IsFrameMarker(m)) {
                    // After the marker (2 bytes), the length (2) and the sample precision (1) come
                    // the height and then the width.
                    height = Be16(d + i + 5);
                    width = Be16(d + i + 7);
                    return true;
                }
                if (length < 2) return false;
                // The length counts its own two bytes but not the marker's: a segment at 2 with
                // length 16 ends before 20, where the next marker is looked for.
                i += static_cast<size_t>(length) + 2;
            }
        }
        // Keeps the frame header's nine bytes after i inside the data.
        if (i + 9 >= n) return false;
    }
}

// The reader is reset first, so after a failure it has size 0 and no pixels. On success it keeps a
// bare pointer into bmp, which a reallocation of bmp would leave dangling.
bool BmpRowReader::Open(const std::vector<uint8_t>& bmp) {
    *this = BmpRowReader();
    BmpLayout l;
    if (!ReadBmpLayout(bmp, l)) return false;
    const int64_t rows = l.height < 0 ? -l.height : l.height;
    // Stored rows are padded to a multiple of four bytes: 5 pixels of 3 bytes are 15, and (15 + 3)
    // with the low two bits cleared is 16.
    const uint64_t stride = (static_cast<uint64_t>(l.width) * l.bytesPerPixel + 3) & ~uint64_t{3};
    // The last stored row must be there with its padding too.
    if (bmp.size() < l.pixelOffset + stride * static_cast<uint64_t>(rows)) return false;
    pixels_ = bmp.data() + l.pixelOffset;
    stride_ = static_cast<size_t>(stride);
    width_ = static_cast<int32_t>(l.width);
    height_ = static_cast<int32_t>(rows);
    bytesPerPixel_ = l.bytesPerPixel;
    bottomUp_ = l.height > 0;
    return true;
}

// Turns B, G, R into R, G, B and steps over a fourth byte. The row is not checked: it must lie in
// [0, Height()) of a reader that opened. In a bottom-up capture of 4 rows, row 0 is stored row 3.
void BmpRowReader::Row(int32_t row, uint8_t* rgb) const {
    const int32_t stored = bottomUp_ ? height_ - 1 - row : row;
    const uint8_t* src = pixels_ + static_cast<size_t>(stored) * stride_;
    for (int32_t x = 0; x < width_; ++x, src += bytesPerPixel_, rgb += 3) {
        rgb[0] = src[2];
        rgb[1] = src[1];
        rgb[2] = src[0];
    }
}

bool DecodeBmpToRgb(const std::vector<uint8_t>& bmp, int32_t& width, int32_t& height,
                    std::vector<uint8_t>& rgb) {
    // Cleared before bmp is read, so rgb must not be the same vector as bmp.
    rgb.clear();
    width = 0;
    height = 0;
    BmpRowReader rows;
    if (!rows.Open(bmp)) return false;
    // The data holds every stored row, so the raster is smaller than the input.
    const size_t outStride = static_cast<size_t>(rows.Width()) * 3;
    rgb.resize(outStride * static_cast<size_t>(rows.Height()));
    for (int32_t r = 0; r < rows.Height(); ++r) rows.Row(r, rgb.data() + r * outStride);
    width = rows.Width();
    height = rows.Height();
    return true;
}

namespace {

// The far edges may touch w and h but not pass them; they are summed in 64 bits, so a large x plus
// width cannot wrap round and seem to fit.
bool FitsIn(const SafeFrameRect& rect, int64_t w, int64_t h) {
    return rect.width >= 1 && rect.height >= 1 && rect.x >= 0 && rect.y >= 0 &&
           int64_t{rect.x} + rect.width <= w && int64_t{rect.y} + rect.height <= h;
}

}  // namespace

bool CropRgbInPlace(std::vector<uint8_t>& rgb, int32_t& width, int32_t& height,
                    const SafeFrameRect& rect) {
    if (!rect.active) return true;
    const int64_t w = width;
    const int64_t h = height;
    if (w < 1 || h < 1 || !FitsIn(rect, w, h) ||
        static_cast<uint64_t>(rgb.size()) < static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3)
        return false;
    // Each kept row moves towards the front, never past a row still to be read: no second raster.
    const size_t rowBytes = static_cast<size_t>(rect.width) * 3;
    // The rows must go from the top down: in the other order a moved row could cover one not yet
    // read.
    for (int32_t r = 0; r < rect.height; ++r) {
        // With w = 10 and a rect 4 wide at (2, 1), row 0 moves from byte 36 to 0 and row 1 from
        // byte 66 to 12.
        const size_t from = (static_cast<size_t>(rect.y + r) * static_cast<size_t>(w) +
                             static_cast<size_t>(rect.x)) *
                            3;
        // A row can overlap its own target, as when 9 of 10 columns are kept from x = 1 (byte 3 to
        // byte 0), hence memmove rather than memcpy.
        std::memmove(rgb.data() + static_cast<size_t>(r) * rowBytes, rgb.data() + from, rowBytes);
    }
    rgb.resize(rowBytes * static_cast<size_t>(rect.height));
    width = rect.width;
    height = rect.height;
    return true;
}

bool ScaleRgbNearest(const std::vector<uint8_t>& src, int32_t srcWidth, int32_t srcHeight,
                     int32_t dstWidth, int32_t dstHeight, std::vector<uint8_t>& dst) {
    // Relies on a default SafeFrameRect being inactive, so that the whole scaled raster is kept.
    return ScaleRgbNearestCropped(src, srcWidth, srcHeight, dstWidth, dstHeight, SafeFrameRect{},
                                  dst);
}

bool ScaleRgbNearestCropped(const std::vector<uint8_t>& src, int32_t srcWidth, int32_t srcHeight,
                            int32_t dstWidth, int32_t dstHeight, const SafeFrameRect& rect,
                            std::vector<uint8_t>& dst) {
    return ScaleRgbNearestCropped(src, srcWidth, srcHeight, dstWidth, dstHeight, rect, dst, 0,
                                  nullptr);
}

// dst is cleared before src is read, so the two must be different vectors. *foreground is written
// on success only.
bool ScaleRgbNearestCropped(const std::vector<uint8_t>& src, int32_t srcWidth, int32_t srcHeight,
                            int32_t dstWidth, int32_t dstHeight, const SafeFrameRect& rect,
                            std::vector<uint8_t>& dst, uint8_t threshold, uint64_t* foreground) {
    dst.clear();
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return false;
    const uint64_t sw = static_cast<uint64_t>(srcWidth);
    const uint64_t sh = static_cast<uint64_t>(srcHeight);
    const uint64_t tw = static_cast<uint64_t>(dstWidth);
    const uint64_t th = static_cast<uint64_t>(dstHeight);
    if (static_cast<uint64_t>(src.size()) != sw * sh * 3) return false;
    // The rect is in pixels of the scaled raster, not of the source.
    if (rect.active && !FitsIn(rect, dstWidth, dstHeight)) return false;
    // The part of the scaled raster that is kept.
    const uint64_t x0 = rect.active ? static_cast<uint64_t>(rect.x) : 0;
    const uint64_t y0 = rect.active ? static_cast<uint64_t>(rect.y) : 0;
    const uint64_t kw = rect.active ? static_cast<uint64_t>(rect.width) : tw;
    const uint64_t kh = rect.active ? static_cast<uint64_t>(rect.height) : th;
    // The source column of every kept column, once; each source row is scaled once, into a row
    // that is then appended for every kept row it gives, so the raster is written once only.
    std::vector<uint32_t> columnOffset;
    std::vector<uint8_t> scaled;
    try {
        // Reserving the full size here brings a failure for lack of memory inside the try, and the
        // appends below never reallocate. The product stays below 3 x 2^62, so it fits in 64 bits.
        dst.reserve(static_cast<size_t>(kw * kh * 3));
        columnOffset.resize(static_cast<size_t>(kw));
        scaled.resize(static_cast<size_t>(kw * 3) + 1);  // room for the last four-byte store
    } catch (const std::bad_alloc&) {
        // A new vector, unlike clear(), also gives back storage already reserved when a later
        // allocation fails.
        dst = std::vector<uint8_t>();
        return false;
    } catch (const std::length_error&) {
        dst = std::vector<uint8_t>();
        return false;
    }
    for (uint64_t i = 0; i < kw; ++i) {
        // The source column under the centre of the target pixel, (x + 0.5) x sw / tw, doubled to
        // stay in integers: from 4 columns to 2, columns 1 and 3 are taken. Since x0 is added
        // first, a crop picks the same columns as the whole scaled raster would.
        const uint64_t c = std::min((2 * (x0 + i) + 1) * sw / (2 * tw), sw - 1);
        columnOffset[static_cast<size_t>(i)] = static_cast<uint32_t>(c * 3);
    }
    // Four-byte loads need a byte after the pixel: every column but the source's last has one.
    const uint32_t lastColumn = static_cast<uint32_t>((sw - 1) * 3);
    // No source row has the index UINT64_MAX, so the first kept row is always scaled.
    uint64_t rowRun = UINT64_MAX, kept = 0, total = 0;
    for (uint64_t j = y0; j < y0 + kh; ++j) {
        const uint64_t r = std::min((2 * j + 1) * sh / (2 * th), sh - 1);
        // r never decreases with j, so target rows sharing a source row follow each other and
        // comparing with the last one is enough.
        if (r != rowRun) {
            const uint8_t* row = src.data() + r * sw * 3;
            uint8_t* out = scaled.data();
            for (uint64_t i = 0; i < kw; ++i, out += 3) {
                const uint32_t at = columnOffset[static_cast<size_t>(i)];
                if (at != lastColumn) {
                    // The fourth byte is surplus: the next pixel overwrites it, and after the last
                    // pixel it lands in the spare byte of scaled.
                    std::memcpy(out, row + at, 4);
                } else {
                    out[0] = row[at], out[1] = row[at + 1], out[2] = row[at + 2];
                }
            }
            rowRun = r;
            if (foreground) {
                // Counted once per scaled row but added to total for every target row it gives: 5
                // dark pixels in a row used 3 times add 15.
                kept = 0;
                const uint8_t* p = scaled.data();
                for (uint64_t i = 0; i < kw; ++i, p += 3)
                    kept += (p[0] < threshold) | (p[1] < threshold) | (p[2] < threshold);
            }
        }
        // Leaves out the spare byte at the end of scaled.
        dst.insert(dst.end(), scaled.begin(), scaled.begin() + static_cast<long>(kw * 3));
        total += kept;
    }
    if (foreground) *foreground = total;
    return true;
}

double MaskForegroundFraction(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                              uint8_t threshold) {
    if (width < 1 || height < 1) return 0.0;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // A longer raster is accepted, and only its first pixels are counted.
    if (static_cast<uint64_t>(rgb.size()) < pixels * 3) return 0.0;
    uint64_t foreground = 0;
    const uint8_t* p = rgb.data();
    for (uint64_t i = 0; i < pixels; ++i, p += 3) {
        // The three tests join into a single 0 or 1, so a pixel counts once however many channels
        // are dark: at threshold 250, both (255, 249, 255) and (0, 0, 0) add 1.
        foreground += (p[0] < threshold) | (p[1] < threshold) | (p[2] < threshold);
    }
    return ForegroundShare(foreground, pixels);
}

}  // namespace Vantagefield
