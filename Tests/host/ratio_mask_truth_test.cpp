// The mask against the simulator's truth: the host knows which element it drew at each pixel, so
// the mask a perfect renderer would make is known exactly. A table of scenes of the demo house and
// a city, per category and per element, with the contour lines the projects save and with the
// window's anti-aliasing, at the window's size, on tiled beauty canvases and under a safe frame;
// each held to the goals (off edge 99.9 %, on edge 98 % or 97 % anti-aliased, every category and
// element of 100 truth pixels 95 % right, no holes, no smears beyond 2 pixels, only white and
// used colours) and printed as a row of the agreement table. A railing two pixels thick shows.
#include <cstdio>

#include "RatioMaskFixture.h"

namespace rmtest {
namespace {

using Vantagefield::SafeFrameRect;

struct Row {
    const char* name;
    const char* sample;
    Int16 width, height;  // the 3D window
    bool perElement;
    bool antiAlias;
    int32_t k;       // beauty canvas = k x the window
    bool safeFrame;  // crop to a 16:9 band of the canvas
};

class RatioMaskTruthTest : public MaskTest {
protected:
    void Check(const Row& row);
};

void RatioMaskTruthTest::Check(const Row& row) {
    SCOPED_TRACE(row.name);
    OpenSample(row.sample);
    std::string error;
    ASSERT_TRUE(vfsim::view::SetWindowSize(row.width, row.height, &error)) << error;
    vfsim::view::SetAntiAlias(row.antiAlias);

    const maskcheck::Truth truth = maskcheck::TruthOf(Truth(), row.perElement);
    const int32_t canvasW = truth.width * row.k, canvasH = truth.height * row.k;
    MaskOptions options;
    options.splitInstances = row.perElement;
    if (row.safeFrame)
        options.safeFrame = Vantagefield::ComputeSafeFrameCrop(canvasW, canvasH, 16, 9);
    const Rendered r = Render(options, canvasW, canvasH);
    ASSERT_EQ(r.result.err, NoError);
    EXPECT_EQ(r.result.categoryCount, maskcheck::HostCategoryCount());
    const SafeFrameRect& f = options.safeFrame;
    ASSERT_EQ(r.mask.width, f.active ? f.width : canvasW);
    ASSERT_EQ(r.mask.height, f.active ? f.height : canvasH);
    // Every block of the scaled mask shows one colour: the upscale adds none.
    const int32_t ox = f.active ? f.x : 0, oy = f.active ? f.y : 0;
    size_t mixed = 0;
    for (int32_t y = 0; y < r.mask.height; ++y)
        for (int32_t x = 0; x < r.mask.width; ++x) {
            const int32_t bx = (x + ox) / row.k * row.k - ox, by = (y + oy) / row.k * row.k - oy;
            mixed += r.mask.At(x, y) != r.mask.At(std::max(bx, 0), std::max(by, 0));
        }
    EXPECT_EQ(mixed, 0u) << "pixels unlike their block";

    const maskcheck::Agreement a = Agree(r.mask, truth, row.k, f);
    std::printf("%s\n", maskcheck::TableRow(row.name, a).c_str());
    ExpectGoals(a, truth, maskcheck::GoalsFor(row.antiAlias));
}

TEST_F(RatioMaskTruthTest, DemoHouse) {
    std::printf("%s\n", maskcheck::TableHeader().c_str());
    const Row kRows[] = {
        {"demo 800x500, category", "demo-house.json", 800, 500, false, false, 1, false},
        {"demo 800x500, element", "demo-house.json", 800, 500, true, false, 1, false},
        {"demo 800x500, category, 2 x 2 tiles, safe frame", "demo-house.json", 800, 500, false,
         false, 2, true},
        {"demo 1600x1000, element, anti-aliased", "demo-house.json", 1600, 1000, true, true, 1,
         false},
        {"demo 1600x1000, category, anti-aliased, safe frame", "demo-house.json", 1600, 1000, false,
         true, 1, true},
        {"demo 800x500, element, 3 x 3 tiles, safe frame", "demo-house.json", 800, 500, true, false,
         3, true},
    };
    for (const Row& row : kRows) Check(row);
}

TEST_F(RatioMaskTruthTest, City) {
    std::printf("%s\n", maskcheck::TableHeader().c_str());
    const Row kRows[] = {
        {"city 1600x1000, category, anti-aliased", "city-small.json", 1600, 1000, false, true, 1,
         false},
        {"city 1600x1000, element, anti-aliased", "city-small.json", 1600, 1000, true, true, 1,
         false},
        {"city 800x500, element, 2 x 2 tiles, safe frame", "city-small.json", 800, 500, true, false,
         2, true},
    };
    for (const Row& row : kRows) Check(row);
}

}  // namespace
}  // namespace rmtest
