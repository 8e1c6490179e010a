// Stitching and JPEG cropping, judged by an independent decoder (stb_image) against the pictures
// the inputs were made from; the strip-parallel encoder against a serial libjpeg encoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "Extract/JpegRecodeMac.h"
#include "ImageOracle.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Vantagefield::CropJpegCentered;
using Vantagefield::StitchImageGrid;
using vftest::RgbImage;

// Within JPEG error: what quality 85 with 4:2:0 chroma keeps of a render-like picture of a few
// hundred pixels or more. Tiny pictures are mostly edges and keep less (about 34 dB at 100 x 60).
constexpr double kMinPsnr = 38.0;
constexpr double kMinPsnrTiny = 32.0;

// The tiles of `picture` cut into columns x rows, row-major.
std::vector<RgbImage> Cut(const RgbImage& picture, int32_t columns, int32_t rows) {
    // Integer division drops any remainder, so a picture must divide evenly or its right and
    // bottom edges are lost.
    std::vector<RgbImage> tiles;
    const int32_t tw = picture.width / columns;
    const int32_t th = picture.height / rows;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            tiles.push_back(vftest::SubImage(picture, c * tw, r * th, tw, th));
    return tiles;
}

// The segments of one marker type, payloads joined (the quantisation tables for DB).
Bytes SegmentsOf(const Bytes& jpeg, uint8_t marker) {
    Bytes out;
    // Starts after the two-byte start marker and stops at start of scan (0xDA), because compressed
    // data without segment lengths follows. Segments after the first scan are not seen.
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        // The big-endian length counts its own two bytes but not the marker's. A restart interval
        // segment with length 4 thus has a 2-byte payload, from i + 4 up to i + 2 + 4.
        const size_t len = (jpeg[i + 2] << 8) | jpeg[i + 3];
        if (jpeg[i + 1] == marker)
            out.insert(out.end(), jpeg.begin() + static_cast<long>(i + 4),
                       jpeg.begin() + static_cast<long>(i + 2 + len));
        i += 2 + len;
    }
    return out;
}

const Bytes& Quality85Tables() {
    // Quantisation tables follow from the quality and not from the picture, so a 16 x 16 image is
    // enough. They are made once, on first use.
    static const Bytes tables =
        SegmentsOf(vftest::FixtureJpeg(vftest::RenderLike(16, 16), {.quality = 85}), 0xDB);
    return tables;
}

TEST(StitchImageGrid, TwoByTwoQuadrantsAreTheTiles) {
    std::vector<RgbImage> tiles;
    // A different seed for each tile keeps the pictures apart, without which swapped quadrants
    // would go unnoticed.
    for (uint32_t seed = 1; seed <= 4; ++seed) tiles.push_back(vftest::RenderLike(100, 60, seed));
    const std::pair<std::string, std::vector<Bytes>> inputs[] = {
        {"PNG",
         {vftest::FixturePng(tiles[0]), vftest::FixturePng(tiles[1]), vftest::FixturePng(tiles[2]),
          vftest::FixturePng(tiles[3])}},
        {"JPEG",
         {vftest::FixtureJpeg(tiles[0], {.quality = 98}),
          vftest::FixtureJpeg(tiles[1], {.quality = 98}),
          vftest::FixtureJpeg(tiles[2], {.quality = 98, .progressive = true}),
          vftest::FixtureJpeg(tiles[3], {.quality = 98})}},
    };
    for (const auto& [name, files] : inputs) {
        Bytes jpeg;
        int32_t w = 0;
        int32_t h = 0;
        ASSERT_TRUE(StitchImageGrid(files, 2, 2, {{100, 60}}, jpeg, w, h)) << name;
        EXPECT_EQ(w, 200);
        EXPECT_EQ(h, 120);
        // The JPEG inputs have quality 98, so equal tables show that the output is written at 85
        // whatever the tiles used.
        EXPECT_EQ(SegmentsOf(jpeg, 0xDB), Quality85Tables()) << name;
        RgbImage out;
        ASSERT_TRUE(vftest::DecodeIndependent(jpeg, out)) << name;
        ASSERT_EQ(out.width, 200);
        ASSERT_EQ(out.height, 120);
        for (int i = 0; i < 4; ++i) {
            // The index runs row by row: tile 2 has its corner at (0, 60), the lower left.
            const RgbImage quadrant = vftest::SubImage(out, (i % 2) * 100, (i / 2) * 60, 100, 60);
            EXPECT_GE(vftest::Psnr(quadrant, tiles[i]), kMinPsnrTiny) << name << " tile " << i;
            // A tile's picture is not what lies in another quadrant.
            EXPECT_LT(vftest::Psnr(quadrant, tiles[(i + 1) % 4]), 30.0) << name << " tile " << i;
        }
    }
}

TEST(StitchImageGrid, GridsOfEveryShapeMatchThePicture) {
    const RgbImage picture = vftest::RenderLike(480, 288, 7);
    // Each shape divides 480 x 288 evenly, so the canvas is the picture itself. Four rows give
    // tiles 72 pixels high, which end inside a 16-pixel MCU, so an error at a seam would disturb
    // the blocks there.
    for (auto [columns, rows] : {std::pair{1, 1}, {3, 1}, {1, 4}, {3, 2}, {4, 4}}) {
        std::vector<Bytes> files;
        for (const auto& t : Cut(picture, columns, rows)) files.push_back(vftest::FixturePng(t));
        Bytes jpeg;
        int32_t w = 0;
        int32_t h = 0;
        ASSERT_TRUE(
            StitchImageGrid(files, columns, rows, {{480 / columns, 288 / rows}}, jpeg, w, h))
            << columns << "x" << rows;
        RgbImage out;
        ASSERT_TRUE(vftest::DecodeIndependent(jpeg, out));
        EXPECT_GE(vftest::Psnr(out, picture), kMinPsnr) << columns << "x" << rows;
    }
}

TEST(StitchImageGrid, TransparentTilesLandPremultiplied) {
    const RgbImage tile = vftest::RenderLike(320, 240, 3);
    RgbImage want = tile;
    // The expected value is the colour times alpha 128 / 255, rounded: 200 becomes (25600 + 127) /
    // 255 = 100. That is the tile as it looks over black, not over white and not with its alpha
    // ignored.
    for (auto& v : want.px) v = static_cast<uint8_t>((v * 128 + 127) / 255);
    Bytes jpeg;
    int32_t w = 0;
    int32_t h = 0;
    ASSERT_TRUE(StitchImageGrid({vftest::FixturePng(tile, 128)}, 1, 1, {{320, 240}}, jpeg, w, h));
    RgbImage out;
    ASSERT_TRUE(vftest::DecodeIndependent(jpeg, out));
    EXPECT_GE(vftest::Psnr(out, want), kMinPsnr);
}

// A PNG whose header says it is w x h, whatever its data holds.
Bytes ClaimingSize(Bytes png, uint32_t w, uint32_t h) {
    // After the 8-byte signature come the chunk's length and "IHDR", which puts the width at byte
    // 16 and the height at 20, both big-endian. The chunk's CRC follows its 13 data bytes, at 29.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    // The CRC is made to fit the new size; otherwise a decoder could refuse the file for a bad
    // checksum and the claimed size would go untested.
    const uLong crc = crc32(0, png.data() + 12, 17);  // "IHDR" and its 13 bytes
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return png;
}

TEST(StitchImageGrid, RefusalTable) {
    const RgbImage tile = vftest::RenderLike(20, 12);
    const Bytes good = vftest::FixturePng(tile);
    // A few hundred bytes that claim a tile of 10244 x 16384: four of them, 2 GB of canvas.
    const Bytes bomb = ClaimingSize(vftest::FixturePng(vftest::RenderLike(8, 8)), 10244, 16384);
    ASSERT_LT(bomb.size(), 1000u);
    const Bytes narrower = vftest::FixturePng(vftest::SubImage(tile, 0, 0, 19, 12));
    const Bytes shorter = vftest::FixturePng(vftest::SubImage(tile, 0, 0, 20, 11));
    Bytes corrupt = good;
    corrupt[corrupt.size() / 2] ^= 0x40;  // inside the image data: its CRC no longer holds
    const std::pair<std::string, std::vector<Bytes>> cases[] = {
        {"3 tiles for 2 x 2", {good, good, good}},
        {"5 tiles for 2 x 2", {good, good, good, good, good}},
        {"last tile 1 pixel narrower", {good, good, good, narrower}},
        {"second tile 1 pixel shorter", {good, shorter, good, good}},
        {"empty tile", {good, Bytes{}, good, good}},
        {"not an image", {good, good, Bytes(300, 0x42), good}},
        {"truncated tile", {good, good, good, Bytes(good.begin(), good.begin() + 60)}},
        {"corrupt tile", {good, good, corrupt, good}},
        {"tiles that claim a size never asked for", {bomb, bomb, bomb, bomb}},
    };
    for (const auto& [name, tiles] : cases) {
        // The outputs start out filled, so the checks prove that a refusal clears them and leaves
        // no earlier result behind.
        Bytes jpeg = {1};
        int32_t w = 5;
        int32_t h = 5;
        EXPECT_FALSE(StitchImageGrid(tiles, 2, 2, {{20, 12}}, jpeg, w, h)) << name;
        EXPECT_TRUE(jpeg.empty()) << name;
        EXPECT_EQ(w, 0) << name;
        EXPECT_EQ(h, 0) << name;
    }
    Bytes jpeg;
    int32_t w = 0;
    int32_t h = 0;
    // A zero grid matches an empty list, and -1 x -1 = 1 matches a single tile, so comparing the
    // tile count with the product is not enough: both dimensions must be positive.
    EXPECT_FALSE(StitchImageGrid({}, 0, 0, {{20, 12}}, jpeg, w, h));
    EXPECT_FALSE(StitchImageGrid({good}, 1, 0, {{20, 12}}, jpeg, w, h));
    EXPECT_FALSE(StitchImageGrid({good}, -1, -1, {{20, 12}}, jpeg, w, h));
    EXPECT_TRUE(StitchImageGrid({good}, 1, 1, {{20, 12}}, jpeg, w, h));
    // The sizes are alternatives: a 20 x 12 tile fits the second entry although the first does not
    // match.
    EXPECT_TRUE(StitchImageGrid({good}, 1, 1, {{10, 6}, {20, 12}}, jpeg, w, h));
    // Good tiles of another size than the one asked for, or with nothing asked for.
    EXPECT_FALSE(StitchImageGrid({good, good, good, good}, 2, 2, {{10, 6}, {40, 24}}, jpeg, w, h));
    EXPECT_FALSE(StitchImageGrid({good}, 1, 1, {}, jpeg, w, h));
}

TEST(StitchImageGrid, TilesCutAtEveryLengthAreRefused) {
    const RgbImage tile = vftest::RenderLike(24, 16, 2);
    for (const Bytes& file : {vftest::FixturePng(tile), vftest::FixtureJpeg(tile)}) {
        // The longest cut lacks just one byte, so even a file whose picture data is complete but
        // whose end is damaged must be refused. The length 0 covers an empty file.
        for (size_t len = 0; len < file.size(); ++len) {
            Bytes jpeg;
            int32_t w = 0;
            int32_t h = 0;
            ASSERT_FALSE(
                StitchImageGrid({Bytes(file.begin(), file.begin() + static_cast<long>(len))}, 1, 1,
                                {{24, 16}}, jpeg, w, h))
                << len << " of " << file.size();
        }
    }
}

// A canvas wide and tall enough to be encoded in strips gives exactly the file of one serial
// encoder with the same restart interval.
TEST(StitchImageGrid, StripsJoinIntoTheSerialEncoding) {
    const RgbImage picture = vftest::RenderLike(1600, 1200, 5);
    std::vector<Bytes> files;
    for (const auto& t : Cut(picture, 4, 4)) files.push_back(vftest::FixturePng(t));
    Bytes jpeg;
    int32_t w = 0;
    int32_t h = 0;
    ASSERT_TRUE(StitchImageGrid(files, 4, 4, {{400, 300}}, jpeg, w, h));
    const Bytes dri = SegmentsOf(jpeg, 0xDD);
    ASSERT_EQ(dri.size(), 2u) << "a restart interval";
    // The payload is a 16-bit big-endian count of MCUs. With 4:2:0 chroma an MCU is 16 pixels
    // wide, so a row of this canvas has 1600 / 16 = 100 of them.
    const unsigned interval = (dri[0] << 8) | dri[1];
    EXPECT_EQ(interval % 100, 0u) << "whole MCU rows of a 1600-pixel canvas";
    // Restart markers reset the DC prediction, which is what lets strips encoded apart join
    // without a difference. The tiles are PNG and lose nothing, so the reference can be made from
    // the picture itself.
    EXPECT_EQ(jpeg, vftest::ReferenceJpeg(picture, interval));
    RgbImage out;
    ASSERT_TRUE(vftest::DecodeIndependent(jpeg, out));
    EXPECT_GE(vftest::Psnr(out, picture), kMinPsnr);
}

// ---- Crop

struct CropCase {
    std::string name;
    int32_t x, y, w, h;
};

void ExpectCropsMatch(const Bytes& input, const std::vector<CropCase>& cases) {
    RgbImage full;
    // Crops are judged against the decoded input and not against the picture it was made from, so
    // the input's own JPEG loss does not count against them. The fatal checks leave only this
    // helper, not the test that calls it.
    ASSERT_TRUE(vftest::DecodeIndependent(input, full));
    for (const auto& c : cases) {
        Bytes out;
        ASSERT_TRUE(CropJpegCentered(input, c.x, c.y, c.w, c.h, out)) << c.name;
        // The crop must be written at quality 85 as well, although the callers pass inputs of
        // quality 95.
        EXPECT_EQ(SegmentsOf(out, 0xDB), Quality85Tables()) << c.name;
        RgbImage got;
        ASSERT_TRUE(vftest::DecodeIndependent(out, got)) << c.name;
        ASSERT_EQ(got.width, c.w) << c.name;
        ASSERT_EQ(got.height, c.h) << c.name;
        EXPECT_GE(vftest::Psnr(got, vftest::SubImage(full, c.x, c.y, c.w, c.h)), kMinPsnr)
            << c.name;
    }
}

TEST(CropJpegCentered, CropsAreThatPartOfThePicture) {
    const RgbImage picture = vftest::RenderLike(640, 480, 11);
    // Odd origins such as 13, 7 split the 2 x 2 groups that share chroma in 4:2:0, so a crop moved
    // to the nearest block would miss. Several cases end exactly on the border, as 639 + 1 and 17
    // + 623 both make 640.
    const std::vector<CropCase> cases = {
        {"whole image", 0, 0, 640, 480},
        {"centred 16:9", 0, 60, 640, 360},
        {"centred square", 80, 0, 480, 480},
        {"odd origin and size", 13, 7, 301, 203},
        {"bottom-right pixel", 639, 479, 1, 1},
        {"top-left pixel", 0, 0, 1, 1},
        {"one column", 333, 0, 1, 480},
        {"one row", 0, 241, 640, 1},
        {"to the right edge from an unaligned origin", 17, 0, 623, 480},
    };
    ExpectCropsMatch(vftest::FixtureJpeg(picture, {.quality = 95}), cases);
    ExpectCropsMatch(vftest::FixtureJpeg(picture, {.quality = 95, .progressive = true}), cases);
}

TEST(CropJpegCentered, LargeCropsEncodedInStrips) {
    const RgbImage picture = vftest::RenderLike(2048, 1536, 13);
    // The origins centre each crop: (2048 - 1600) / 2 = 224 and (1536 - 1200) / 2 = 168. For 16:9
    // the height is 2048 x 9 / 16 = 1152, leaving 192 rows above and below.
    ExpectCropsMatch(vftest::FixtureJpeg(picture, {.quality = 95}),
                     {{"1600 x 1200 centred", 224, 168, 1600, 1200}, {"16:9", 0, 192, 2048, 1152}});
}

TEST(CropJpegCentered, RefusalTable) {
    const Bytes jpeg = vftest::FixtureJpeg(vftest::RenderLike(64, 48));
    struct Case {
        std::string name;
        Bytes data;
        int32_t x, y, w, h;
    };
    // The shifted case has a size that fits by itself, but 1 + 64 = 65 passes the edge. In the
    // last case 1 + INT32_MAX does not fit in 32 bits; a wrapped sum would be negative and look as
    // if it were inside the picture.
    const Case cases[] = {
        {"one pixel too wide", jpeg, 0, 0, 65, 48},
        {"one pixel too tall", jpeg, 0, 0, 64, 49},
        {"shifted past the right edge", jpeg, 1, 0, 64, 48},
        {"negative x", jpeg, -1, 0, 10, 10},
        {"negative y", jpeg, 0, -1, 10, 10},
        {"width 0", jpeg, 0, 0, 0, 10},
        {"height 0", jpeg, 0, 0, 10, 0},
        {"empty input", Bytes{}, 0, 0, 1, 1},
        {"not a JPEG", vftest::FixturePng(vftest::RenderLike(64, 48)), 0, 0, 8, 8},
        {"truncated", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)), 0, 0,
         64, 48},
        {"overflowing x + width", jpeg, 1, 0, INT32_MAX, 1},
    };
    for (const auto& c : cases) {
        // The output starts with two bytes in it, so an empty result shows that a refusal clears
        // it.
        Bytes out = {1, 2};
        EXPECT_FALSE(CropJpegCentered(c.data, c.x, c.y, c.w, c.h, out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

}  // namespace
