// Mask colour recovery: the ratio of a shaded capture to its white reference, the row fill of
// pixels too dark to divide, and the snap onto the used palette colours. Besides the case tables,
// flat palette colours shaded the way a renderer shades them must come back exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Extract/CategoryPalette.h"
#include "Extract/MaskImageCodec.h"

using namespace Vantagefield;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Px(std::initializer_list<Rgb8> pixels) {
    Bytes out;
    for (const Rgb8& p : pixels) out.insert(out.end(), {p.r, p.g, p.b});
    return out;
}

constexpr Rgb8 kWhite{255, 255, 255};
constexpr Rgb8 kDark{3, 3, 3};  // below the minimum reference 4

TEST(RatioRecoverColors, Rows) {
    const Rgb8 a{60, 120, 30}, aRef{120, 240, 60}, aOut{128, 128, 128};
    const Rgb8 b{10, 20, 30}, bRef{20, 20, 20}, bOut{128, 255, 255};
    const struct {
        const char* name;
        int32_t width, height;
        Bytes colour, reference, expected;
    } kCases[] = {
        {"halves away from zero", 1, 1, Px({a}), Px({aRef}), Px({aOut})},
        {"limited to 255", 1, 1, Px({{200, 200, 200}}), Px({{100, 100, 100}}), Px({kWhite})},
        {"zero reference channel", 1, 1, Px({{9, 9, 9}}), Px({{0, 255, 4}}), Px({{0, 9, 255}})},
        {"brightest channel decides", 1, 1, Px({{1, 1, 1}}), Px({{4, 0, 0}}), Px({{64, 0, 0}})},
        {"dark row stays white", 2, 1, Px({a, a}), Px({kDark, kDark}), Px({kWhite, kWhite})},
        {"3 x 1 middle only", 3, 1, Px({b, a, b}), Px({kDark, aRef, kDark}),
         Px({aOut, aOut, aOut})},
        {"left, then right", 5, 1, Px({b, a, b, b, b}), Px({kDark, aRef, kDark, bRef, kDark}),
         Px({aOut, aOut, aOut, bOut, bOut})},
        {"rows do not share", 2, 2, Px({a, a, b, b}), Px({aRef, kDark, kDark, kDark}),
         Px({aOut, aOut, kWhite, kWhite})},
    };
    for (const auto& c : kCases) {
        Bytes out = {1, 2, 3};
        ASSERT_TRUE(RatioRecoverColors(c.colour, c.reference, c.width, c.height, out, 4)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
        // Row by row into a buffer that held something else: the same bytes.
        Bytes rows(c.expected.size(), 7);
        const size_t stride = static_cast<size_t>(c.width) * 3;
        for (size_t y = 0; y < static_cast<size_t>(c.height); ++y)
            RatioRecoverRow(c.colour.data() + y * stride, c.reference.data() + y * stride,
                            rows.data() + y * stride, static_cast<size_t>(c.width), 4);
        EXPECT_EQ(rows, c.expected) << c.name << ", row by row";
    }
}

TEST(RatioRecoverColors, RefusesBadSizes) {
    const Bytes four(12, 100), three(9, 100);
    const struct {
        const char* name;
        int32_t width, height;
        const Bytes& colour;
        const Bytes& reference;
    } kCases[] = {
        {"zero width", 0, 4, four, four},       {"negative height", 4, -1, four, four},
        {"colour too long", 3, 1, four, three}, {"reference too short", 4, 1, four, three},
        {"both too long", 1, 1, four, four},
    };
    for (const auto& c : kCases) {
        Bytes out = {7};
        EXPECT_FALSE(RatioRecoverColors(c.colour, c.reference, c.width, c.height, out, 4))
            << c.name;
        EXPECT_EQ(out, Bytes{7}) << c.name;
    }
}

std::vector<bool> UsedSet(std::initializer_list<int32_t> indices) {
    std::vector<bool> used(kPaletteSize, false);
    for (int32_t i : indices) used[static_cast<size_t>(i)] = true;
    return used;
}

TEST(SnapRgbToLatticeSet, Pixels) {
    const Rgb8 c1 = ColorForIndex(1), c649 = ColorForIndex(649), c20 = ColorForIndex(20);
    const struct {
        const char* name;
        Rgb8 in;
        uint8_t threshold;
        int64_t maxDistanceSq;
        Rgb8 expected;
    } kCases[] = {
        {"at the threshold", {250, 250, 250}, 250, 64, kWhite},
        {"one channel below, too far", {250, 250, 249}, 250, 64, kWhite},
        {"exact used colour", c1, 250, 64, c1},
        {"exact colour, not used", c20, 250, 64, kWhite},
        {"near, 33 away", {150, 220, 30}, 250, 64, c1},
        {"just inside", {154, 221, 34}, 250, 64, c1},
        {"just outside", {154, 222, 34}, 250, 64, kWhite},
        {"any distance", {250, 250, 249}, 251, -1, c649},
        {"zero distance only", {146, 221, 35}, 250, 0, kWhite},
    };
    const std::vector<bool> used = UsedSet({1, 14, 649});
    for (const auto& c : kCases) {
        Bytes raster = Px({c.in});
        SnapRgbToLatticeSet(raster, 1, 1, used, c.threshold, c.maxDistanceSq);
        EXPECT_EQ(raster, Px({c.expected})) << c.name;
    }
}

TEST(SnapRgbToLatticeSet, LeavesBadInputUntouched) {
    const Bytes original = Px({{150, 220, 30}, {150, 220, 30}});
    const struct {
        const char* name;
        int32_t width, height;
        size_t bytes;
        size_t setSize;
    } kCases[] = {
        {"zero width", 0, 1, 6, 2197},   {"zero height", 2, 0, 6, 2197},
        {"short raster", 2, 1, 5, 2197}, {"empty raster", 1, 1, 0, 2197},
        {"small set", 2, 1, 6, 2196},    {"large set", 2, 1, 6, 2198},
    };
    for (const auto& c : kCases) {
        Bytes raster(original.begin(), original.begin() + static_cast<long>(c.bytes));
        const Bytes before = raster;
        SnapRgbToLatticeSet(raster, c.width, c.height, std::vector<bool>(c.setSize, true), 250, 64);
        EXPECT_EQ(raster, before) << c.name;
    }
    // Bytes past width x height x 3 are not pixels.
    Bytes longer = original;
    SnapRgbToLatticeSet(longer, 1, 1, UsedSet({1}), 250, 64);
    EXPECT_EQ(longer, Px({ColorForIndex(1), {150, 220, 30}}));
}

// Flat palette colours times a shading, rounded to bytes as a capture holds them, over the white
// scene under the same shading: recovery and snap give the flat colours back exactly.
TEST(MaskColourRecovery, ShadedPaletteColoursComeBackExactly) {
    const int32_t kShades[] = {40, 64, 97, 128, 181, 230, 255};
    const int32_t w = kPaletteSize, h = static_cast<int32_t>(std::size(kShades));
    Bytes colour, reference, expected;
    for (int32_t shade : kShades) {
        for (int32_t i = 0; i < w; ++i) {
            const Rgb8 c = ColorForIndex(i);
            for (uint8_t v : {c.r, c.g, c.b}) {
                colour.push_back(static_cast<uint8_t>((v * shade + 127) / 255));
                reference.push_back(static_cast<uint8_t>(shade));
                expected.push_back(v);
            }
        }
    }
    Bytes out;
    ASSERT_TRUE(RatioRecoverColors(colour, reference, w, h, out, 4));
    SnapRgbToLatticeSet(out, w, h, std::vector<bool>(kPaletteSize, true), 250, 64);
    EXPECT_EQ(out, expected);
}

// Whatever the raster, the snapped one holds only white and used colours, and a pixel that
// already was a used colour keeps it.
TEST(SnapRgbToLatticeSet, OutputIsWhiteOrUsed) {
    std::mt19937 rng(11);
    std::vector<bool> used(kPaletteSize, false);
    for (int32_t i = 0; i < kPaletteSize; i += 3) used[static_cast<size_t>(i)] = true;
    const int32_t w = 257, h = 93;
    Bytes raster(static_cast<size_t>(w) * h * 3);
    for (size_t p = 0; p < raster.size(); p += 3) {
        if (rng() % 2) {
            const Rgb8 c = ColorForIndex(static_cast<int32_t>(rng() % kPaletteSize));
            raster[p] = c.r, raster[p + 1] = c.g, raster[p + 2] = c.b;
        } else {
            for (int k = 0; k < 3; ++k) raster[p + k] = static_cast<uint8_t>(rng());
        }
    }
    const Bytes before = raster;
    SnapRgbToLatticeSet(raster, w, h, used, 250, 64);
    for (size_t p = 0; p < raster.size(); p += 3) {
        const Rgb8 in{before[p], before[p + 1], before[p + 2]};
        const Rgb8 out{raster[p], raster[p + 1], raster[p + 2]};
        int64_t d = 0;
        const int32_t inIndex = LatticeIndexForColor(in, &d);
        if (d == 0 && used[static_cast<size_t>(inIndex)]) {
            ASSERT_EQ(out, in);
        } else if (out != kWhite) {
            const int32_t index = LatticeIndexForColor(out, &d);
            ASSERT_EQ(d, 0);
            ASSERT_TRUE(used[static_cast<size_t>(index)]);
        }
    }
}

}  // namespace
