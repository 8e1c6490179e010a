// A mask held against the window's truth, outside the add-on: which element the host drew at each
// pixel, the colour a perfect mask shows there (worked out from the lattice's definition and the
// host's element lists, not from the add-on's code), and how far the mask agrees, on and off
// element edges, per category and per element. Used by the host tests, the end-to-end checker and
// the mask benchmark, so the three count the same way.
//
// A pixel lies on an edge when its 3 x 3 neighbourhood in the truth (within the window) holds more
// than one element, a part counting as its owner.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace maskcheck {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int32_t kCategoryCount = 15;
constexpr int32_t kOther = 14;

// Category names by value, as the truth's element types spell them.
extern const std::array<const char*, kCategoryCount> kCategoryNames;

// The colour (0xRRGGBB) of palette index i: levels floor(18.75 n + 0.5) + 15; index i names the
// lattice point 1327 i mod 2197, whose base-13 digits are the levels of R, G and B.
uint32_t PaletteColour(int32_t index);

// The category of a host element type name ("Wall", "Lamp", ...); Other for any type the mask does
// not list.
int32_t CategoryOfTypeName(const std::string& type);

// One element as the host lists it for the mask: in the order of the listed types.
struct Listed {
    std::string guid;
    int32_t category = kOther;
};

// One number of the truth picture: the element or part drawn (guid empty for the background), and
// for a part its owner.
struct Entry {
    std::string guid;
    std::string owner;
};

constexpr uint32_t kNoTie = 0xFFFFFFFF;

// The truth at the saved picture's size, with what a perfect mask shows for each of its numbers.
struct Truth {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // entry number per pixel, 0 the background
    // Empty, or per pixel another entry drawn in as much of it (anti-aliasing), else kNoTie: the
    // mask is right there with either.
    std::vector<uint32_t> tied;
    std::vector<uint32_t> element;   // per entry: its element (parts: their owner's), 0 background
    std::vector<int32_t> category;   // per entry: its element's category, -1 background
    std::vector<uint32_t> colour;    // per entry: the mask's colour there, white for the background
    std::vector<uint32_t> allowed;   // sorted: the colours the mask may hold, white among them
    std::vector<std::string> names;  // per element number: its guid
};

// The mask a perfect renderer would make: `listed` in list order get their category's index, or
// per element 15, 16, ... (15 again after 2196); a part listed by itself keeps its own colour,
// else it takes its owner's; every other element takes Other.
Truth MakeTruth(int32_t width, int32_t height, std::vector<uint32_t> pixels,
                std::vector<uint32_t> tied, const std::vector<Entry>& entries,
                const std::vector<Listed>& listed, bool perElement);

// Where the mask lies on the truth: its pixel (x, y) shows the truth's pixel
// ((x + x0) / k, (y + y0) / k) (a capture scaled k times, then cropped at x0, y0).
struct Placement {
    int32_t k = 1;
    int32_t x0 = 0;
    int32_t y0 = 0;
};

struct Tally {
    uint64_t pixels = 0;
    uint64_t right = 0;
    double Share() const { return pixels ? static_cast<double>(right) / pixels : 1.0; }
};

// Counted in mask pixels; a truth pixel is k x k of them.
struct Agreement {
    int32_t k = 1;
    Tally offEdge, onEdge;
    std::array<Tally, kCategoryCount> category{}, categoryOnEdge{};
    std::vector<Tally> element, elementOnEdge;  // by element number
    uint64_t outside = 0;                       // mask pixels beyond the truth
    uint64_t foreign = 0;                       // neither white nor an allowed colour
    uint64_t holes = 0;  // wrongly white where the truth's 3 x 3 shows elements only
    // Smears: runs across or down of truth pixels that all show one colour, white aside, that no
    // element within two pixels has; the longest in truth pixels, and the truth pixels in runs
    // over 2.
    int32_t longestSmear = 0;
    uint64_t smeared = 0;
    // The category with the lowest share among those with at least minTruthPixels, -1 for none.
    int32_t WorstCategory(uint64_t minTruthPixels = 100) const;
};

Agreement Compare(const uint8_t* maskRgb, int32_t maskWidth, int32_t maskHeight, const Truth& truth,
                  const Placement& placement);

struct Goals {
    double offEdge = 0.999;
    double onEdge = 0.98;
    double covered = 0.95;          // of each category's and each element's pixels
    uint64_t minTruthPixels = 100;  // categories and elements smaller than this are not held
    int32_t longestSmear = 2;
    // Whether elements with most of their pixels on edges (bands one or two pixels wide) are held
    // to `covered` too; with anti-aliasing they are seen only in blends.
    bool holdEdgeElements = true;
};

// The goals of a scene. With the window's anti-aliasing the on-edge goal is 97 %, an element
// seen only along its edges (a band a pixel or two wide: every pixel of it a blend) is counted,
// not held, and a thin element drawn in no more than half of any pixel, whose blends with one
// side land on a used colour (the lattice's mean of the two), may show that colour along a few
// pixels: nothing in either capture tells it from a thin element of that colour.
Goals GoalsFor(bool antiAliased);

// What falls short of the goals, one line each; empty when every goal is met.
std::vector<std::string> Shortfalls(const Agreement& a, const Truth& truth, const Goals& goals);

// The table's header and one scene's row: off-edge and on-edge agreement, the worst category with
// its share and its on-edge share, holes, smears, foreign pixels.
std::string TableHeader();
std::string TableRow(const std::string& scene, const Agreement& a);

}  // namespace maskcheck
