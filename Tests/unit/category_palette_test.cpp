// The mask palette: the lattice colours of chosen indices, the nearest-colour search against a
// brute-force search over all 2197 colours, and the element-type categories.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <tuple>

#include "Extract/CategoryPalette.h"

using namespace Vantagefield;

namespace {

// The uint8_t channels are promoted to int before the subtraction, so a difference may go negative
// without wrapping. For (150, 220, 30) against (146, 221, 34) the sum is 16 + 1 + 16 = 33.
int64_t DistanceSq(Rgb8 a, Rgb8 b) {
    const auto sq = [](int v) { return int64_t{v} * v; };
    return sq(a.r - b.r) + sq(a.g - b.g) + sq(a.b - b.b);
}

// With the 13 levels numbered 0 to 12 and a colour read as r * 169 + g * 13 + b, the rows fit
// index * 1327 mod 2197: index 14 gives 1002, which is levels 5, 12, 1 and so 109, 240, 34. Past
// the end the index wraps, 2197 to the colour of 0 and 2198 to that of 1, while the negative rows
// get the colour of 0.
TEST(CategoryPalette, ColourOfIndex) {
    const struct {
        int32_t index;
        Rgb8 colour;
    } kCases[] = {
        {0, {15, 15, 15}},         {1, {146, 221, 34}},    {14, {109, 240, 34}},
        {15, {15, 203, 53}},       {2196, {109, 34, 240}}, {2197, {15, 15, 15}},
        {-1, {15, 15, 15}},        {-2196, {15, 15, 15}},  {2197 + 1, {146, 221, 34}},
        {INT32_MIN, {15, 15, 15}},
    };
    for (const auto& c : kCases) {
        const Rgb8 got = ColorForIndex(c.index);
        EXPECT_EQ(std::tie(got.r, got.g, got.b), std::tie(c.colour.r, c.colour.g, c.colour.b))
            << "index " << c.index;
    }
}

TEST(CategoryPalette, EveryIndexIsADistinctLatticeColourAndRoundTrips) {
    const std::set<uint8_t> levels = {15, 34, 53, 71, 90, 109, 128, 146, 165, 184, 203, 221, 240};
    std::set<std::tuple<uint8_t, uint8_t, uint8_t>> seen;
    for (int32_t i = 0; i < kPaletteSize; ++i) {
        const Rgb8 c = ColorForIndex(i);
        EXPECT_TRUE(levels.count(c.r) && levels.count(c.g) && levels.count(c.b)) << i;
        seen.insert({c.r, c.g, c.b});
        // Starts at a value no distance can have, so a search that left it unwritten would not
        // pass for an exact hit.
        int64_t d = -1;
        EXPECT_EQ(LatticeIndexForColor(c, &d), i);
        EXPECT_EQ(d, 0) << i;
    }
    // Thirteen levels on three channels make 13 x 13 x 13 = 2197 colours, so this many different
    // ones mean that the indices cover the whole lattice.
    EXPECT_EQ(seen.size(), 2197u);
}

TEST(CategoryPalette, NearestColour) {
    const struct {
        Rgb8 colour;
        int32_t index;
        int64_t distanceSq;
    } kCases[] = {
        {{150, 220, 30}, 1, 33},
        {{255, 255, 255}, 649, 675},
        {{250, 250, 249}, 649, 281},
        {{0, 0, 0}, 0, 675},
        {{24, 24, 24}, 0, 243},  // 24 is level 0, 25 level 1
        {{25, 15, 15}, LatticeIndexForColor({34, 15, 15}), 81},
    };
    for (const auto& c : kCases) {
        int64_t d = -1;
        // The distance is optional; asking for it must not change the index found.
        EXPECT_EQ(LatticeIndexForColor(c.colour), c.index);
        EXPECT_EQ(LatticeIndexForColor(c.colour, &d), c.index);
        EXPECT_EQ(d, c.distanceSq);
    }
}

// The channel-wise search finds a colour at the smallest distance the whole lattice offers.
TEST(CategoryPalette, NearestColourMatchesBruteForce) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 3000; ++n) {
        // The first 256 colours are a fixed ramp that takes each channel through its whole range;
        // the rest are random, and the fixed seed makes a failure repeatable.
        const Rgb8 c = n < 256
                           ? Rgb8{static_cast<uint8_t>(n), static_cast<uint8_t>(255 - n),
                                  static_cast<uint8_t>(n)}
                           : Rgb8{static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
                                  static_cast<uint8_t>(byte(rng))};
        int64_t best = INT64_MAX;
        for (int32_t i = 0; i < kPaletteSize; ++i)
            best = std::min(best, DistanceSq(c, ColorForIndex(i)));
        int64_t d = -1;
        const int32_t index = LatticeIndexForColor(c, &d);
        // Distances are compared, not indices, because two colours can be equally near: a channel
        // of 62 is 9 away from both 53 and 71.
        ASSERT_EQ(d, best) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        ASSERT_EQ(DistanceSq(c, ColorForIndex(index)), d);
    }
}

TEST(CategoryPalette, ElementTypeCategories) {
    const struct {
        API_ElemTypeID type;
        Category category;
    } kCases[] = {
        {API_WallID, Category::Wall},
        {API_SlabID, Category::Slab},
        {API_RoofID, Category::Roof},
        {API_ColumnID, Category::Column},
        {API_BeamID, Category::Beam},
        {API_WindowID, Category::Window},
        {API_DoorID, Category::Door},
        {API_CurtainWallID, Category::CurtainWall},
        {API_RailingID, Category::Railing},
        {API_ObjectID, Category::Object},
        {API_LampID, Category::Object},
        {API_StairID, Category::Stair},
        {API_MeshID, Category::Mesh},
        {API_ShellID, Category::Shell},
        {API_MorphID, Category::Morph},
        {API_ZombieElemID, Category::Other},
        {API_DimensionID, Category::Other},
        {API_SkylightID, Category::Other},
        {API_ZoneID, Category::Other},
        {static_cast<API_ElemTypeID>(100), Category::Other},
        {API_CurtainWallPanelID, Category::Other},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(CategoryOfElemType(c.type), c.category) << "type " << c.type;
    }
    // A category's number is its index in the palette, so renumbering the categories would change
    // the mask colours: Slab must stay 1 and Other 14.
    EXPECT_EQ(static_cast<int>(Category::Other), 14);
    EXPECT_EQ(ColorForCategory(Category::Slab), ColorForIndex(1));
    EXPECT_EQ(ColorForCategory(Category::Other), ColorForIndex(14));
}

}  // namespace
