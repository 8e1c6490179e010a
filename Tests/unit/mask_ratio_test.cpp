// Mask colour recovery: the ratio of a shaded capture to its white reference, the snap onto the
// used palette colours, and the fill of the pixels that have no colour (too dark to divide) or
// none that snaps (blended edges) from their neighbours. Besides the case tables, flat palette
// colours shaded the way a renderer shades them must come back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BmpFile.h"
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
constexpr Rgb8 kBlack{0, 0, 0};  // no colour
constexpr Rgb8 kDark{3, 3, 3};   // below the minimum reference 4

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
        {"too dark: no colour", 2, 1, Px({a, a}), Px({kDark, kDark}), Px({kBlack, kBlack})},
        {"no fill along the row", 5, 1, Px({b, a, b, b, b}), Px({kDark, aRef, kDark, bRef, kDark}),
         Px({kBlack, aOut, kBlack, bOut, kBlack})},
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
        {"black has no colour", kBlack, 250, 64, kWhite},
        {"black has no colour at any distance", kBlack, 250, -1, kWhite},
    };
    const std::vector<bool> used = UsedSet({0, 1, 14, 649});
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

// Whatever the raster, the snapped one holds only white and used colours; where no pixel shows a
// blend (used colours and pixels without a colour only), a pixel that already was a used colour
// keeps it.
TEST(SnapRgbToLatticeSet, OutputIsWhiteOrUsed) {
    std::mt19937 rng(11);
    std::vector<bool> used(kPaletteSize, false);
    for (int32_t i = 0; i < kPaletteSize; i += 3) used[static_cast<size_t>(i)] = true;
    const int32_t w = 257, h = 93;
    for (const bool blends : {true, false}) {
        Bytes raster(static_cast<size_t>(w) * h * 3);
        for (size_t p = 0; p < raster.size(); p += 3) {
            if (rng() % 2) {
                const auto index = static_cast<int32_t>(rng() % kPaletteSize);
                const Rgb8 c = ColorForIndex(blends ? index : index - index % 3);
                raster[p] = c.r, raster[p + 1] = c.g, raster[p + 2] = c.b;
            } else {
                for (int k = 0; k < 3; ++k)
                    raster[p + k] = blends ? static_cast<uint8_t>(rng()) : 0;
            }
        }
        const Bytes before = raster;
        SnapRgbToLatticeSet(raster, w, h, used, 250, 64);
        for (size_t p = 0; p < raster.size(); p += 3) {
            const Rgb8 in{before[p], before[p + 1], before[p + 2]};
            const Rgb8 out{raster[p], raster[p + 1], raster[p + 2]};
            int64_t d = 0;
            const int32_t inIndex = LatticeIndexForColor(in, &d);
            if (!blends && d == 0 && used[static_cast<size_t>(inIndex)]) {
                ASSERT_EQ(out, in);
            } else if (out != kWhite) {
                const int32_t index = LatticeIndexForColor(out, &d);
                ASSERT_EQ(d, 0);
                ASSERT_TRUE(used[static_cast<size_t>(index)]);
            }
        }
    }
}

// Small rasters drawn in letters: A, B and C are used colours (C the mean of A and B, as the
// regular lattice makes it), W white, '.' no colour, a and b blends that snap to nothing, nearer
// A and B, x one nearer A.
const std::map<char, Rgb8> kLetters = {
    {'A', ColorForIndex(0)}, {'B', ColorForIndex(8)}, {'C', ColorForIndex(4)},
    {'W', kWhite},           {'.', kBlack},           {'a', {40, 40, 38}},
    {'b', {180, 180, 150}},  {'x', {100, 100, 100}},
};

Bytes Grid(const std::vector<std::string>& rows) {
    Bytes out;
    for (const std::string& row : rows)
        for (char c : row) {
            const Rgb8 p = kLetters.at(c);
            out.insert(out.end(), {p.r, p.g, p.b});
        }
    return out;
}

std::vector<std::string> Letters(const Bytes& rgb, size_t width) {
    std::vector<std::string> rows;
    for (size_t p = 0; p < rgb.size(); p += 3) {
        if (p / 3 % width == 0) rows.emplace_back();
        char letter = '?';
        for (const auto& [c, colour] : kLetters)
            if (Px({colour}) ==
                Bytes(rgb.begin() + static_cast<long>(p), rgb.begin() + static_cast<long>(p) + 3))
                letter = c;
        rows.back() += letter;
    }
    return rows;
}

// Pixels without a colour of their own take their neighbours': most votes (sides count twice),
// then the colour nearest to theirs, then an element's before the background; gaps fill from
// all their edges, not from the left.
TEST(SnapRgbToLatticeSet, FillsFromNeighbours) {
    const struct {
        const char* name;
        std::vector<std::string> in, expected;
    } kCases[] = {
        {"hole inside a region", {"AAA", "A.A", "AAA"}, {"AAA", "AAA", "AAA"}},
        {"most of the eight", {"AAB", "A.B", "AAB"}, {"AAB", "AAB", "AAB"}},
        {"a wide gap from both ends", {"A......B"}, {"AAAABBBB"}},
        {"nearest colour, then votes", {"AbB", "AaB"}, {"ABB", "AAB"}},
        {"an element before the background", {"A.W"}, {"AAW"}},
        {"background among background", {"W.W", "W.W"}, {"WWW", "WWW"}},
        {"nothing near", {"..", ".."}, {"WW", "WW"}},
    };
    const std::vector<bool> used = UsedSet({0, 4, 8});
    for (const auto& c : kCases) {
        Bytes raster = Grid(c.in);
        const auto w = static_cast<int32_t>(c.in[0].size());
        SnapRgbToLatticeSet(raster, w, static_cast<int32_t>(c.in.size()), used, 250, 64);
        EXPECT_EQ(Letters(raster, static_cast<size_t>(w)), c.expected) << c.name;
    }
}

// A line one pixel wide in the mean of its two sides' colours: a thin element of its own while
// the captures show no blended edge, a blend once they do (a row of pixels that snap to nothing).
TEST(SnapRgbToLatticeSet, BlendOnTheLatticeIsTakenForOne) {
    std::vector<std::string> rows(7, "AAAAAAAAACBBBBBBBBBB");
    for (const bool blends : {false, true}) {
        rows.push_back(std::string(20, blends ? 'x' : 'A'));
        Bytes raster = Grid(rows);
        SnapRgbToLatticeSet(raster, 20, static_cast<int32_t>(rows.size()), UsedSet({0, 4, 8}), 250,
                            64);
        const std::vector<std::string> out = Letters(raster, 20);
        for (size_t y = 0; y < 7; ++y)
            EXPECT_EQ(out[y], blends ? "AAAAAAAAAABBBBBBBBBB" : rows[y])
                << (blends ? "blends" : "none");
        rows.pop_back();
    }
}

// A window drawn as the host draws it with anti-aliasing: 2 x 2 samples a pixel, each the flat
// colour of the element there times its face's shading (the white capture: the shading alone),
// or the sky, which is the same in both; a pixel is the mean of its samples. The recovered and
// snapped mask shows at every pixel the element drawn in most of its samples, or one of those
// tied, also where an element is seen only in blends and where a blend of two colours lands on
// a third that the mask uses.
struct Face {
    int32_t index;  // palette index; -1 for the sky
    int32_t shade;  // 0..255
};

struct AntiAliasedScene {
    int32_t width, height;
    // The face at sample (sx, sy), sample coordinates being twice the pixel ones.
    std::function<Face(int32_t, int32_t)> at;
};

TEST(SnapRgbToLatticeSetShaded, AntiAliasedEdgesShowTheElementDrawnInMostOfEachPixel) {
    constexpr Rgb8 kSky{178, 204, 229};
    const auto sample = [&](const Face& f, bool white, uint8_t* out) {
        const Rgb8 c = f.index < 0 ? kSky : ColorForIndex(f.index);
        const uint8_t flat[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k)
            out[k] = f.index < 0
                         ? flat[k]
                         : static_cast<uint8_t>(((white ? 255 : flat[k]) * f.shade + 127) / 255);
    };
    const Face wall{0, 188}, railing{8, 163}, slab{1, 219}, sky{-1, 0};
    const struct {
        const char* name;
        AntiAliasedScene scene;
        std::vector<int32_t> used;
    } kCases[] = {
        {"a slanted edge between two elements",
         {24, 16, [&](int32_t x, int32_t y) { return 3 * x + y < 60 ? wall : slab; }},
         {0, 1, 14}},
        {"an element before the sky",
         {24, 16, [&](int32_t x, int32_t y) { return x * x + y * y < 500 ? slab : sky; }},
         {1, 14}},
        {"a thin slanted element seen only in blends",
         {24, 16,
          [&](int32_t x, int32_t y) {
              const int32_t d = 2 * x - y - 10;
              return d >= 0 && d < 3 ? railing : wall;
          }},
         {0, 8, 14}},
        {"a thin element whose blends with the wall land on a used colour (their mean)",
         {24, 16, [&](int32_t x, int32_t) { return x >= 15 && x <= 17 ? railing : wall; }},
         {0, 4, 8, 14}},  // index 4 is the mean of 0 and 8
    };
    for (const auto& c : kCases) {
        const int32_t w = c.scene.width, h = c.scene.height;
        Bytes colour(static_cast<size_t>(w) * h * 3), white(colour.size());
        std::vector<std::vector<uint32_t>> majority(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                int32_t sumC[3] = {}, sumW[3] = {};
                std::map<uint32_t, int32_t> counts;
                for (int32_t s = 0; s < 4; ++s) {
                    const Face f = c.scene.at(2 * x + s % 2, 2 * y + s / 2);
                    uint8_t a[3], b[3];
                    sample(f, false, a);
                    sample(f, true, b);
                    for (int k = 0; k < 3; ++k) sumC[k] += a[k], sumW[k] += b[k];
                    const Rgb8 m = f.index < 0 ? kWhite : ColorForIndex(f.index);
                    ++counts[uint32_t{m.r} << 16 | uint32_t{m.g} << 8 | m.b];
                }
                const size_t i = static_cast<size_t>(y) * w + x;
                for (int k = 0; k < 3; ++k) {
                    colour[3 * i + k] = static_cast<uint8_t>((sumC[k] + 2) / 4);
                    white[3 * i + k] = static_cast<uint8_t>((sumW[k] + 2) / 4);
                }
                int32_t most = 0;
                for (const auto& [m, n] : counts) most = std::max(most, n);
                for (const auto& [m, n] : counts)
                    if (n == most) majority[i].push_back(m);
            }
        Bytes mask;
        ASSERT_TRUE(RatioRecoverColors(colour, white, w, h, mask, 4)) << c.name;
        const Bytes whiteBmp = vftest::MakeBmp(white.data(), w, h);
        BmpRowReader reference;
        ASSERT_TRUE(reference.Open(whiteBmp));
        std::vector<bool> used(kPaletteSize, false);
        for (int32_t index : c.used) used[static_cast<size_t>(index)] = true;
        SnapRgbToLatticeSetShaded(mask, w, h, used, 250, 64, reference);
        for (size_t i = 0; i < majority.size(); ++i) {
            const uint32_t got =
                uint32_t{mask[3 * i]} << 16 | uint32_t{mask[3 * i + 1]} << 8 | mask[3 * i + 2];
            const auto& m = majority[i];
            EXPECT_NE(std::find(m.begin(), m.end(), got), m.end())
                << c.name << ": pixel (" << i % static_cast<size_t>(w) << ", "
                << i / static_cast<size_t>(w) << ") shows " << std::hex << got;
        }
    }
}

}  // namespace
