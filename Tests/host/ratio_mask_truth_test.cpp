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
    int32_t k;            // beauty canvas = k x the window
    bool safeFrame;       // crop to a 16:9 band of the canvas
};

class RatioMaskTruthTest : public MaskTest, public ::testing::WithParamInterface<Row> {};

TEST_P(RatioMaskTruthTest, AgreesWithTheTruth) {
    const Row& row = GetParam();
    OpenSample(row.sample);
    std::string error;
    ASSERT_TRUE(vfsim::view::SetWindowSize(640, 400, &error)) << error;
    vfsim::view::SetAntiAlias(row.antiAlias);
    API_3DStyle style;
    ASSERT_EQ(ACAPI_View_Get3DStyle(&style), NoError);
    style.contours = row.contours;
    ASSERT_EQ(ACAPI_View_Change3DStyle(&style), NoError);
    ASSERT_EQ(ACAPI_View_Redraw(), NoError);

    const vfsim::TruthRender truth = Truth();
    const ExpectedMask expected = Expected(row.perElement);
    const int32_t canvasW = truth.width * row.k, canvasH = truth.height * row.k;
    MaskOptions options;
    options.splitInstances = row.perElement;
    if (row.safeFrame) options.safeFrame = Vantagefield::ComputeSafeFrameCrop(canvasW, canvasH, 16, 9);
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
    // No colour may be lost wholesale: each index seen on a fair number of pixels agrees too.
    for (const auto& [index, counts] : c.perIndex) {
        if (counts.first < 400) continue;
        EXPECT_GE(static_cast<double>(counts.second) / counts.first, 0.95)
            << "index " << index << ": " << counts.second << " of " << counts.first;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, RatioMaskTruthTest,
    ::testing::Values(
        Row{"HouseCategory", "demo-house.json", false, false, false, 1, false},
        Row{"HouseElement", "demo-house.json", true, false, false, 1, false},
        Row{"HouseCategoryContours", "demo-house.json", false, true, false, 1, false},
        Row{"HouseElementContoursAntiAliased", "demo-house.json", true, true, true, 1, false},
        Row{"HouseCategoryAntiAliased", "demo-house.json", false, false, true, 1, false},
        Row{"HouseCategoryTiled2", "demo-house.json", false, true, false, 2, false},
        Row{"HouseElementTiled3SafeFrame", "demo-house.json", true, false, true, 3, true},
        Row{"HouseCategorySafeFrame", "demo-house.json", false, false, false, 1, true},
        Row{"CityCategoryContoursAntiAliased", "city-small.json", false, true, true, 1, false},
        Row{"CityElement", "city-small.json", true, false, false, 1, false},
        Row{"CityElementTiled2SafeFrame", "city-small.json", true, true, false, 2, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rmtest
