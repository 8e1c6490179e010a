// The mask against the simulator's truth: the host knows which element it drew at each pixel, so
// the mask a perfect renderer would make is known exactly. On the demo house and a city, per
// category and per element, with contour lines and with anti-aliasing, at the window's size, on
// tiled beauty canvases and under a safe frame: at least 99 % of the pixels away from element
// edges agree exactly, and no pixel holds anything but white or a colour the mask uses.
#include "RatioMaskFixture.h"

namespace rmtest {
namespace {

using Vantagefield::SafeFrameRect;

struct Row {
    const char* name;
    const char* sample;
    bool perElement;
    bool contours;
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
    ASSERT_TRUE(vfsim::view::SetWindowSize(640, 400, &error)) << error;
    vfsim::view::SetAntiAlias(row.antiAlias);
    API_3DStyle style;
    ASSERT_EQ(ACAPI_View_Get3DStyle(&style), NoError);
    style.shadCont = row.contours ? APIShadContours_Best : APIShadContours_Off;
    ASSERT_EQ(ACAPI_View_Change3DStyle(&style), NoError);
    ASSERT_EQ(ACAPI_View_Redraw(), NoError);

    const vfsim::TruthRender truth = Truth();
    const ExpectedMask expected = Expected(row.perElement);
    const int32_t canvasW = truth.width * row.k, canvasH = truth.height * row.k;
    MaskOptions options;
    options.splitInstances = row.perElement;
    if (row.safeFrame)
        options.safeFrame = Vantagefield::ComputeSafeFrameCrop(canvasW, canvasH, 16, 9);
    const Rendered r = Render(options, canvasW, canvasH);
    ASSERT_EQ(r.result.err, NoError);
    EXPECT_EQ(r.result.categoryCount, expected.categories);
    const SafeFrameRect& f = options.safeFrame;
    ASSERT_EQ(r.mask.width, f.active ? f.width : canvasW);
    ASSERT_EQ(r.mask.height, f.active ? f.height : canvasH);

    const Comparison c = Compare(r.mask, truth, expected, row.k, f);
    EXPECT_EQ(c.foreign, 0u) << "pixels that are neither white nor a used colour";
    EXPECT_GT(c.nonEdge, static_cast<size_t>(r.mask.width) * r.mask.height / 2);
    EXPECT_GE(c.Share(), 0.99) << c.agree << " of " << c.nonEdge << " pixels agree";
    // No colour may be lost wholesale: most pixels of each index seen on a fair number of pixels
    // agree too. Not all: an anti-aliased pixel where two elements meet inside its samples (as on
    // coinciding faces) blends their colours, which no ratio takes apart, and an outline that runs
    // along a row inside a thin element takes its fill from the left of the element.
    for (const auto& [index, counts] : c.perIndex) {
        if (counts.first < 400) continue;
        EXPECT_GE(static_cast<double>(counts.second) / counts.first, 0.5)
            << "index " << index << ": " << counts.second << " of " << counts.first;
    }
}

TEST_F(RatioMaskTruthTest, DemoHouse) {
    const Row kRows[] = {
        {"category", "demo-house.json", false, false, false, 1, false},
        {"element", "demo-house.json", true, false, false, 1, false},
        {"category, contours", "demo-house.json", false, true, false, 1, false},
        {"element, contours, anti-aliased", "demo-house.json", true, true, true, 1, false},
        {"category, anti-aliased", "demo-house.json", false, false, true, 1, false},
        {"category, contours, 2 x 2 tiles", "demo-house.json", false, true, false, 2, false},
        {"element, anti-aliased, 3 x 3 tiles, safe frame", "demo-house.json", true, false, true, 3,
         true},
        {"category, safe frame", "demo-house.json", false, false, false, 1, true},
    };
    for (const Row& row : kRows) Check(row);
}

TEST_F(RatioMaskTruthTest, City) {
    const Row kRows[] = {
        {"category, contours, anti-aliased", "city-small.json", false, true, true, 1, false},
        {"element", "city-small.json", true, false, false, 1, false},
        {"element, contours, 2 x 2 tiles, safe frame", "city-small.json", true, true, false, 2,
         true},
    };
    for (const Row& row : kRows) Check(row);
}

}  // namespace
}  // namespace rmtest
