// The raster utilities: JPEG sizing against files from libjpeg and hand-built headers, BMP decoding
// of the host's forms (and refusal of the rest) against the pictures they were built from, crop,
// scale and the foreground share, each as a table; the parsers at every truncated length.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "BmpFile.h"
#include "Extract/CategoryPalette.h"
#include "Extract/MaskImageCodec.h"
#include "Extract/RatioMask.h"
#include "ImageOracle.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Vantagefield::DecodeBmpToRgb;
using Vantagefield::JpegPixelSize;
using Vantagefield::SafeFrameRect;

// ---- JPEG size

Bytes Segment(uint8_t marker, size_t payload) {
    // The length field is big-endian and counts its own two bytes but not the marker, so a payload
    // of 14 is stored as 00 10 and the whole segment takes 18 bytes. The 0x11 filler holds no 0xFF
    // that could pass for a marker.
    Bytes s = {0xFF, marker, static_cast<uint8_t>((payload + 2) >> 8),
               static_cast<uint8_t>((payload + 2) & 0xFF)};
    s.resize(s.size() + payload, 0x11);
    return s;
}

// The payload of 15 gives the segment length of 17 that a three-component frame has. Height comes
// before width, each high byte first: a width of 640 puts 0x02 in s[7] and 0x80 in s[8]. The bytes
// after the width stay filler.
Bytes Frame(uint8_t marker, uint16_t width, uint16_t height) {
    Bytes s = Segment(marker, 15);
    s[4] = 8;  // sample precision, then height and width
    s[5] = static_cast<uint8_t>(height >> 8);
    s[6] = static_cast<uint8_t>(height & 0xFF);
    s[7] = static_cast<uint8_t>(width >> 8);
    s[8] = static_cast<uint8_t>(width & 0xFF);
    return s;
}

// Puts nothing between the parts, so a raw byte list among them lands exactly where a marker is
// due.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kSoi = {0xFF, 0xD8};

TEST(JpegPixelSize, HeaderTable) {
    struct Case {
        std::string name;
        Bytes data;
        bool ok;
        int32_t w, h;
    };
    // The rows with segment length 0 or 1 still have a valid frame after the bad segment, so it is
    // the length that must stop the parser: a length below 2 cannot even cover its own field. The
    // 11-byte row holds height 6 and width 5 in full and is refused all the same, as a frame at
    // offset 2 is accepted from 12 bytes on. Refused rows leave w and h out, since they are not
    // compared.
    const Case cases[] = {
        {"APP0 APP1 DQT then baseline",
         Join({kSoi, Segment(0xE0, 14), Segment(0xE1, 30), Segment(0xDB, 67),
               Frame(0xC0, 640, 480)}),
         true, 640, 480},
        {"APP0 DQT then progressive",
         Join({kSoi, Segment(0xE0, 14), Segment(0xDB, 67), Frame(0xC2, 1600, 1200)}), true, 1600,
         1200},
        {"DHT before the frame is a segment",
         Join({kSoi, Segment(0xC4, 28), Frame(0xC1, 3, 65535)}), true, 3, 65535},
        {"JPG and DAC are segments",
         Join({kSoi, Segment(0xC8, 4), Segment(0xCC, 4), Frame(0xCF, 9, 7)}), true, 9, 7},
        {"standalone markers skipped", Join({kSoi, {0xFF, 0xD0, 0xFF, 0x01}, Frame(0xC3, 20, 10)}),
         true, 20, 10},
        {"stray bytes before a marker", Join({kSoi, {0x00, 0x12}, Frame(0xC0, 5, 6)}), true, 5, 6},
        {"zero height is returned", Join({kSoi, Frame(0xC0, 300, 0)}), true, 300, 0},
        {"segment length 1", Join({kSoi, {0xFF, 0xE0, 0x00, 0x01}, Frame(0xC0, 5, 6)}), false},
        {"segment length 0", Join({kSoi, {0xFF, 0xDB, 0x00, 0x00}, Frame(0xC0, 5, 6)}), false},
        {"no frame before the end", Join({kSoi, Segment(0xE0, 14), Segment(0xDB, 67)}), false},
        {"not a JPEG", Join({{0x89, 'P'}, Frame(0xC0, 5, 6)}), false},
        {"FF D8 but 11 bytes", Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 6, 0, 5}, false},
        {"3 bytes", Bytes{0xFF, 0xD8, 0xFF}, false},
        {"empty", Bytes{}, false},
    };
    for (const auto& c : cases) {
        // No row expects -1, so a call that returns true without setting both sizes fails below.
        int32_t w = -1;
        int32_t h = -1;
        EXPECT_EQ(JpegPixelSize(c.data, w, h), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(w, c.w) << c.name;
            EXPECT_EQ(h, c.h) << c.name;
        }
    }
}

// Offset of the first start-of-frame marker, found by an independent walk of the segments.
size_t FrameOffset(const Bytes& jpeg) {
    // The walk begins behind the two bytes of the start marker and takes segments as lying back to
    // back. Unlike the header table's input, its files must have no stray bytes or standalone
    // markers before the frame.
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        const uint8_t m = jpeg[i + 1];
        // C4, C8 and CC lie in the range of the frame markers but are other segments, so they are
        // stepped over.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return i;
        // The stored length includes its own two bytes, so only the marker's two are added: a
        // length of 16 moves the walk on by 18.
        i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
    }
    // The walk starts at 2, so 0 can never be a real offset and serves as "not found"; the caller
    // asserts on it.
    return 0;
}

// Files written by libjpeg, and every prefix of them: the size is known exactly from the prefix
// that holds the frame header's nine bytes on.
TEST(JpegPixelSize, LibjpegFilesAtEveryTruncatedLength) {
    // 333 needs both bytes of its field (0x014D), and the two sides differ, so a lost high byte or
    // swapped sides would show.
    const vftest::RgbImage img = vftest::RenderLike(333, 77);
    const std::pair<std::string, vftest::JpegFixtureOptions> files[] = {
        {"baseline", {}},
        {"progressive", {.progressive = true}},
        {"with APP1", {.exif = true}},
    };
    for (const auto& [name, options] : files) {
        const Bytes jpeg = vftest::FixtureJpeg(img, options);
        const size_t frame = FrameOffset(jpeg);
        ASSERT_GT(frame, 0u) << name;
        // The file must be at least frame + 40 bytes long, as the prefix is cut by iterator with
        // no check of its own.
        for (size_t len = 0; len <= frame + 40; ++len) {
            const Bytes prefix(jpeg.begin(), jpeg.begin() + static_cast<long>(len));
            int32_t w = 0;
            int32_t h = 0;
            const bool ok = JpegPixelSize(prefix, w, h);
            // The width's low byte is at frame + 8, and the first accepted prefix has one byte
            // more than that, frame + 10 in all. A change to the parser's minimum length moves
            // this bound and the 11-byte row of the header table together.
            ASSERT_EQ(ok, len >= frame + 10) << name << " at " << len;
            if (ok) {
                ASSERT_EQ(w, 333) << name;
                ASSERT_EQ(h, 77) << name;
            }
        }
        int32_t w = 0;
        int32_t h = 0;
        EXPECT_TRUE(JpegPixelSize(jpeg, w, h));
    }
}

// ---- BMP

using vftest::BmpForm;

// Writes the n low bytes of v, lowest first, over bytes that must already exist; b does not grow.
// With n = 4, 100001 (0x000186A1) becomes A1 86 01 00.
void PutLe(Bytes& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Only the pointer and the sizes are handed on, so img.px must really hold width * height * 3
// bytes.
Bytes MakeBmp(const vftest::RgbImage& img, const BmpForm& f) {
    return vftest::MakeBmp(img.px.data(), img.width, img.height, f);
}

// The mask's first half writes over the colour capture's own bytes: in every stored form it
// gives what decoding both captures whole, dividing and snapping gives.
TEST(RmWindowMask, OverTheColourCaptureInEveryForm) {
    const BmpForm forms[] = {
        {}, {.topDown = true}, {.bits = 32}, {.bits = 32, .compression = 3, .topDown = true}};
    std::vector<bool> used(Vantagefield::kPaletteSize, false);
    // Marks the indices 0, 7, 14 and so on up to 273, the same multiples of 7 that the picture
    // below draws from, so each colour drawn is in the used set. The palette must have more than
    // 273 entries for this.
    for (int32_t i = 0; i < 40; ++i) used[static_cast<size_t>(i * 7)] = true;
    // At 24 bits the rows of these widths take 51, 12 and 3 bytes, so they are stored with 1, 0
    // and 1 bytes of padding; at 32 bits no row needs any.
    for (const auto& [w, h] : {std::pair{17, 9}, std::pair{4, 5}, std::pair{1, 1}}) {
        // Used palette colours under a shading that varies per pixel, with a few pixels too dark
        // to resolve.
        vftest::RgbImage colour{w, h, Bytes(static_cast<size_t>(w) * h * 3)}, white = colour;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const Vantagefield::Rgb8 c = Vantagefield::ColorForIndex(7 * ((x + 3 * y) % 40));
                // The shade is 2 where (5x + y) % 11 is 3, as at (5, 0) and (0, 3), and otherwise
                // from 120 to 249. The 1 x 1 picture has no dark pixel.
                const int shade = (x * 5 + y) % 11 == 3 ? 2 : 120 + (x * 7 + y * 13) % 130;
                uint8_t* pc = colour.At(x, y);
                uint8_t* pw = white.At(x, y);
                // The division drops the fraction, so the colour cannot be had back exactly: a
                // channel of 200 under shade 120 is stored as 94, and 94 * 255 / 120 is 199.75.
                // The snap to the palette has to make up for such differences.
                pc[0] = static_cast<uint8_t>(c.r * shade / 255);
                pc[1] = static_cast<uint8_t>(c.g * shade / 255);
                pc[2] = static_cast<uint8_t>(c.b * shade / 255);
                // White under the same shading is the shade itself in all three channels, which
                // makes this picture the divisor for the colour picture.
                pw[0] = pw[1] = pw[2] = static_cast<uint8_t>(shade);
            }
        // The expected mask is made in two steps, the ratio on the undecoded pixels first and then
        // the snap, which works on want in place and reads the shading from a BMP of the white
        // picture. It is made once per size, because the stored form must have no influence on the
        // result.
        Bytes want;
        ASSERT_TRUE(Vantagefield::RatioRecoverColors(colour.px, white.px, w, h, want, 4));
        const Bytes whiteBmp = MakeBmp(white, {});
        Vantagefield::BmpRowReader reference;
        ASSERT_TRUE(reference.Open(whiteBmp));
        Vantagefield::SnapRgbToLatticeSetShaded(want, w, h, used, 250, 64, reference);
        for (const BmpForm& form : forms) {
            Vantagefield::MaskRaster mask;
            // Both captures are built anew for each form, so what the call writes over the colour
            // capture's bytes cannot reach the next round.
            ASSERT_TRUE(Vantagefield::RmWindowMask(MakeBmp(colour, form), MakeBmp(white, form),
                                                   used, mask));
            EXPECT_EQ(mask.width, w);
            EXPECT_EQ(mask.height, h);
            EXPECT_EQ(mask.rgb, want) << w << "x" << h << ", " << form.bits << " bits"
                                      << (form.topDown ? ", top-down" : "");
        }
    }
}

// At 24 bits each of these widths needs padding (9, 51 and 3 bytes go into rows of 12, 52 and 4),
// so a decoder that steps by width * 3 goes wrong from the second stored row on.
TEST(DecodeBmpToRgb, HostFormsDecodeToThePicture) {
    const vftest::RgbImage pictures[] = {vftest::RenderLike(3, 4), vftest::RenderLike(17, 9),
                                         vftest::RenderLike(1, 1)};
    // Compression 3 is the BMP format's bit-field form, in which the channel masks are stored in
    // the file. The 108-byte header has the masks inside it, while with the 40-byte one they
    // follow it, so the pixels do not start at one fixed place.
    const std::pair<std::string, BmpForm> forms[] = {
        {"24-bit bottom-up", {}},
        {"24-bit top-down", {.topDown = true}},
        {"32-bit plain", {.bits = 32}},
        {"32-bit bit fields", {.bits = 32, .compression = 3}},
        {"32-bit bit fields top-down", {.bits = 32, .compression = 3, .topDown = true}},
        {"32-bit bit fields, V4 header", {.bits = 32, .compression = 3, .infoSize = 108}},
    };
    for (const auto& img : pictures) {
        for (const auto& [name, form] : forms) {
            int32_t w = 0;
            int32_t h = 0;
            Bytes rgb;
            ASSERT_TRUE(DecodeBmpToRgb(MakeBmp(img, form), w, h, rgb)) << name;
            EXPECT_EQ(w, img.width) << name;
            EXPECT_EQ(h, img.height) << name;
            EXPECT_EQ(rgb, img.px) << name << " " << img.width << "x" << img.height;
        }
    }
}

TEST(DecodeBmpToRgb, WidthThreeRowsArePadded) {
    const vftest::RgbImage img = vftest::RenderLike(3, 2);
    const Bytes bmp = MakeBmp(img, {});
    // The 54 bytes are the 14 of the file header and the 40 of the info header, which makes 78 for
    // the whole file.
    EXPECT_EQ(bmp.size(), 54u + 2 * 12);  // 9 bytes of pixels, 12 per stored row
    int32_t w = 0;
    int32_t h = 0;
    Bytes rgb;
    ASSERT_TRUE(DecodeBmpToRgb(bmp, w, h, rgb));
    EXPECT_EQ(rgb.size(), 2u * 9);
}

TEST(DecodeBmpToRgb, RefusalTable) {
    const vftest::RgbImage img = vftest::RenderLike(4, 3);
    const Bytes good = MakeBmp(img, {});
    // The copy is taken by value, so good stays intact and calls can be nested to change two
    // fields. The offsets used are those of the BMP headers: 10 pixel offset, 14 info header size,
    // 18 width, 22 height, 28 bits per pixel, 30 compression.
    auto with = [&](size_t at, uint32_t v, int n, Bytes b) {
        PutLe(b, at, v, n);
        return b;
    };
    // Several rows sit one step outside a limit: 39 for the 40-byte info header, 53 for the 54
    // bytes of both headers, 100001 for a side. A negative height means rows stored top-down, so
    // the limit must hold for its magnitude too, and INT32_MIN needs care because its negation
    // does not fit in 32 bits.
    const std::pair<std::string, Bytes> cases[] = {
        {"8-bit", with(28, 8, 2, good)},
        {"16-bit", with(28, 16, 2, good)},
        {"RLE compression", with(30, 1, 4, good)},
        {"bit fields at 24 bits", MakeBmp(img, {.bits = 24, .compression = 3})},
        {"bit fields, red and blue swapped",
         MakeBmp(img, {.bits = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000}})},
        {"bit fields with alpha in the green mask",
         MakeBmp(img, {.bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00FF00, 0xFF}})},
        {"no BM", with(0, 'X', 1, good)},
        {"info header 39", with(14, 39, 4, good)},
        {"pixel offset inside the header", with(10, 53, 4, good)},
        {"width 0", with(18, 0, 4, good)},
        {"negative width", with(18, static_cast<uint32_t>(-4), 4, good)},
        {"height 0", with(22, 0, 4, good)},
        {"width 100001", with(18, 100001, 4, good)},
        {"height 100001", with(22, 100001, 4, good)},
        {"height -100001", with(22, static_cast<uint32_t>(-100001), 4, good)},
        {"height INT32_MIN", with(22, 0x80000000u, 4, good)},
        // Sizes allowed by the header but far beyond the data: refused before any allocation.
        {"100000 x 100000 in 54 bytes",
         with(22, 100000, 4, with(18, 100000, 4, Bytes(good.begin(), good.begin() + 54)))},
        {"pixel offset beyond the data", with(10, 0xFFFFFFF0u, 4, good)},
    };
    for (const auto& [name, data] : cases) {
        // The outputs start with values of their own so that the checks below prove a refusal
        // clears them, and not merely leaves them alone.
        int32_t w = 7;
        int32_t h = 7;
        Bytes rgb = {1, 2, 3};
        EXPECT_FALSE(DecodeBmpToRgb(data, w, h, rgb)) << name;
        EXPECT_EQ(w, 0) << name;
        EXPECT_EQ(h, 0) << name;
        EXPECT_TRUE(rgb.empty()) << name;
    }
    int32_t w = 0;
    int32_t h = 0;
    Bytes rgb;
    // The unchanged file decodes, so the refusals of the rows patched from it come from the
    // patched fields.
    EXPECT_TRUE(DecodeBmpToRgb(good, w, h, rgb));
}

TEST(DecodeBmpToRgb, EveryTruncatedLengthIsRefused) {
    const vftest::RgbImage img = vftest::RenderLike(5, 3);
    for (const BmpForm& form : {BmpForm{}, BmpForm{.bits = 32, .compression = 3}}) {
        const Bytes bmp = MakeBmp(img, form);
        // At 24 bits a row of 5 pixels is 15 bytes and one of padding. The longest prefix
        // therefore lacks nothing but the last padding byte, and is still refused: the last row
        // must be there at its full stored length.
        for (size_t len = 0; len < bmp.size(); ++len) {
            int32_t w = 0;
            int32_t h = 0;
            Bytes rgb;
            ASSERT_FALSE(
                DecodeBmpToRgb(Bytes(bmp.begin(), bmp.begin() + static_cast<long>(len)), w, h, rgb))
                << len;
            ASSERT_TRUE(rgb.empty());
        }
        int32_t w = 0;
        int32_t h = 0;
        Bytes rgb;
        EXPECT_TRUE(DecodeBmpToRgb(bmp, w, h, rgb));
        // Trailing bytes after the last row are ignored.
        Bytes longer = bmp;
        longer.resize(bmp.size() + 5, 0xEE);
        EXPECT_TRUE(DecodeBmpToRgb(longer, w, h, rgb));
        // The vector still held the previous picture when this decode began, so equality also
        // shows that the pixels are replaced and not appended.
        EXPECT_EQ(rgb, img.px);
    }
}

// ---- Crop, scale, foreground

Bytes Numbered(int32_t w, int32_t h) {
    // The values wrap at 256, but the rasters made here have at most 72 bytes, so each byte's
    // value is its own offset and names the place it came from.
    Bytes b(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}

TEST(CropRgbInPlace, Table) {
    struct Case {
        std::string name;
        SafeFrameRect rect;
        bool ok;
        size_t shortBy = 0;
    };
    // Rectangles are x, y, width, height, active. An inactive one succeeds whatever its numbers
    // are, and an active one must lie wholly inside the 5 x 4 raster. With x = 1 and width
    // INT32_MAX a plain 32-bit sum would overflow, so the bound has to be checked without it.
    const Case cases[] = {
        {"inactive", {1, 1, 2, 2, false}, true},
        {"inactive and out of range", {-9, 99, 0, 0, false}, true},
        {"inner", {1, 2, 3, 2, true}, true},
        {"whole", {0, 0, 5, 4, true}, true},
        {"one column", {4, 0, 1, 4, true}, true},
        {"one past the right edge", {3, 0, 3, 4, true}, false},
        {"one past the bottom", {0, 1, 5, 4, true}, false},
        {"negative x", {-1, 0, 2, 2, true}, false},
        {"negative y", {0, -1, 2, 2, true}, false},
        {"width 0", {0, 0, 0, 2, true}, false},
        {"height 0", {0, 0, 2, 0, true}, false},
        {"overflowing x + width", {1, 0, INT32_MAX, 1, true}, false},
        {"raster one byte short", {1, 1, 2, 2, true}, false, 1},
    };
    for (const auto& c : cases) {
        const Bytes original = Numbered(5, 4);
        Bytes rgb(original.begin(), original.end() - static_cast<long>(c.shortBy));
        const Bytes before = rgb;
        int32_t w = 5;
        int32_t h = 4;
        EXPECT_EQ(Vantagefield::CropRgbInPlace(rgb, w, h, c.rect), c.ok) << c.name;
        // A refused crop and an inactive one differ only in the return value: both must leave the
        // pixels and the sizes as they were.
        if (!c.ok || !c.rect.active) {
            EXPECT_EQ(rgb, before) << c.name;
            EXPECT_EQ(w, 5) << c.name;
            EXPECT_EQ(h, 4) << c.name;
            continue;
        }
        ASSERT_EQ(w, c.rect.width) << c.name;
        ASSERT_EQ(h, c.rect.height) << c.name;
        ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3) << c.name;
        // The original's rows are 15 bytes apart, the cropped ones w * 3. For the rectangle at (1,
        // 2) of 3 x 2, output byte 0 is original byte 2 * 15 + 3 = 33, and the second row begins
        // at output byte 9 with original byte 48.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w * 3; ++x)
                EXPECT_EQ(rgb[y * w * 3 + x], original[(c.rect.y + y) * 15 + c.rect.x * 3 + x])
                    << c.name;
    }
    Bytes empty;
    int32_t w = 0;
    int32_t h = 0;
    EXPECT_FALSE(Vantagefield::CropRgbInPlace(empty, w, h, {0, 0, 1, 1, true}));
}

// Pixel p of a one-row or one-column raster has the value p in all three channels.
Bytes Indexed(int32_t n) {
    // The index is narrowed to a byte, so n may be at most 256 if the pixels are to stay distinct.
    Bytes b;
    for (int32_t i = 0; i < n; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    return b;
}

TEST(ScaleRgbNearest, Table) {
    struct Case {
        std::string name;
        int32_t sw, sh, tw, th;
        std::vector<int> want;  // source pixel index of each target pixel, row-major
    };
    // Each target pixel takes the source pixel under its centre, floor((2t + 1) * source / (2 *
    // target)). From 5 to 3 this gives 5/6, 15/6 and 25/6, so 0, 2 and 4; taking the left edge
    // instead would give 0, 1 and 3.
    const Case cases[] = {
        {"2x1 to 4x1", 2, 1, 4, 1, {0, 0, 1, 1}}, {"4x1 to 2x1", 4, 1, 2, 1, {1, 3}},
        {"1x2 to 1x4", 1, 2, 1, 4, {0, 0, 1, 1}}, {"3x1 to 1x1: centre", 3, 1, 1, 1, {1}},
        {"5x1 to 3x1", 5, 1, 3, 1, {0, 2, 4}},    {"3x1 to 7x1", 3, 1, 7, 1, {0, 0, 1, 1, 1, 2, 2}},
        {"same size", 4, 1, 4, 1, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        Bytes out;
        ASSERT_TRUE(
            Vantagefield::ScaleRgbNearest(Indexed(c.sw * c.sh), c.sw, c.sh, c.tw, c.th, out))
            << c.name;
        Bytes want;
        for (int v : c.want) want.insert(want.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
        EXPECT_EQ(out, want) << c.name;
    }
    // 3 x 3 to 1 x 1: the centre pixel.
    Bytes out;
    ASSERT_TRUE(Vantagefield::ScaleRgbNearest(Indexed(9), 3, 3, 1, 1, out));
    // Row 1, column 1 of three columns is index 1 * 3 + 1 = 4.
    EXPECT_EQ(out, (Bytes{4, 4, 4}));
}

TEST(ScaleRgbNearest, RefusalTable) {
    struct Case {
        std::string name;
        size_t bytes;
        int32_t sw, sh, tw, th;
    };
    // A 2 x 2 source needs exactly 12 bytes, so 11 and 13 are both refused. The row with source
    // width 0 has the matching 0 bytes, so the size comparison alone would let it through. In the
    // last row the byte count is beyond a signed 64-bit integer.
    const Case cases[] = {
        {"source one byte short", 11, 2, 2, 4, 4},
        {"source one byte long", 13, 2, 2, 4, 4},
        {"source width 0", 0, 0, 2, 4, 4},
        {"target height 0", 12, 2, 2, 4, 0},
        {"negative target", 12, 2, 2, -4, 4},
        {"target too large to hold", 12, 2, 2, INT32_MAX, INT32_MAX},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_FALSE(Vantagefield::ScaleRgbNearest(Bytes(c.bytes, 9), c.sw, c.sh, c.tw, c.th, out))
            << c.name;
    }
}

// Only the kept part is made, and it is exactly the crop of the whole scaled raster.
TEST(ScaleRgbNearestCropped, IsTheCropOfTheScaledRaster) {
    struct Case {
        std::string name;
        int32_t sw, sh, tw, th;
        SafeFrameRect rect;
        bool ok;
    };
    // The rectangles are in pixels of the scaled raster, not of the source. For 5 x 3 onto 7 x 4
    // the corner pixel (6, 3) falls on source pixel (4, 2), so the output is the three bytes from
    // offset 42.
    const Case cases[] = {
        {"x2, 16:9 band", 4, 3, 8, 6, {0, 1, 8, 4, true}, true},
        {"x3, inner", 3, 3, 9, 9, {2, 4, 5, 3, true}, true},
        {"5 x 3 onto 7 x 4, corner", 5, 3, 7, 4, {6, 3, 1, 1, true}, true},
        {"shrink, whole", 6, 4, 3, 2, {0, 0, 3, 2, true}, true},
        {"inactive: everything", 2, 2, 6, 4, {1, 1, 1, 1, false}, true},
        {"one past the right", 4, 3, 8, 6, {1, 0, 8, 6, true}, false},
        {"negative y", 4, 3, 8, 6, {0, -1, 2, 2, true}, false},
        {"width 0", 4, 3, 8, 6, {0, 0, 0, 2, true}, false},
    };
    for (const auto& c : cases) {
        const Bytes src = Numbered(c.sw, c.sh);
        Bytes whole;
        ASSERT_TRUE(Vantagefield::ScaleRgbNearest(src, c.sw, c.sh, c.tw, c.th, whole)) << c.name;
        // The crop below changes the sizes it is given, so it gets copies and the table row stays
        // as it is.
        int32_t w = c.tw, h = c.th;
        Bytes out = {1, 2, 3};
        EXPECT_EQ(Vantagefield::ScaleRgbNearestCropped(src, c.sw, c.sh, c.tw, c.th, c.rect, out),
                  c.ok)
            << c.name;
        // After a refusal the content of out is left open; only the return value is checked.
        if (!c.ok) continue;
        ASSERT_TRUE(Vantagefield::CropRgbInPlace(whole, w, h, c.rect)) << c.name;
        EXPECT_EQ(out, whole) << c.name;
    }
}

TEST(MaskForegroundFraction, Table) {
    auto raster = [](std::initializer_list<std::array<uint8_t, 3>> px) {
        Bytes b;
        for (const auto& p : px) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    struct Case {
        std::string name;
        Bytes rgb;
        int32_t w, h;
        uint8_t threshold;
        double want;
    };
    // A pixel counts as soon as one channel is strictly below the threshold. In the row of four
    // only black counts, giving 1/4, as 250 against 250 is not below. Sizes that are not positive,
    // or a raster too short for them, give 0.0 and so look the same as an empty mask.
    const Case cases[] = {
        {"all white", raster({{255, 255, 255}, {255, 255, 255}}), 2, 1, 250, 0.0},
        {"one channel at 249", raster({{255, 255, 249}, {255, 255, 255}}), 2, 1, 250, 0.5},
        {"all at the threshold", raster({{250, 250, 250}}), 1, 1, 250, 0.0},
        {"one of four", raster({{0, 0, 0}, {255, 255, 255}, {251, 252, 253}, {250, 255, 250}}), 2,
         2, 250, 0.25},
        {"all coloured", raster({{230, 25, 75}, {0, 130, 200}}), 1, 2, 250, 1.0},
        {"threshold 0: nothing is below", raster({{0, 0, 0}}), 1, 1, 0, 0.0},
        {"raster short", raster({{0, 0, 0}}), 2, 1, 250, 0.0},
        {"width 0", raster({{0, 0, 0}}), 0, 1, 250, 0.0},
        {"height negative", raster({{0, 0, 0}}), 1, -1, 250, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(Vantagefield::MaskForegroundFraction(c.rgb, c.w, c.h, c.threshold), c.want)
            << c.name;
    }
}

}  // namespace
