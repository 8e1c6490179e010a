// N x N tiles of the 3D window, each the window's own size with the zoom block magnified N times
// and shifted by one window per tile, stitch byte for byte into one render of a window N times
// larger: the property the tiled capture relies on.
#include "ViewFixture.h"

namespace {

using vftest::Raster;

class ViewTilingTest : public vftest::ViewTest {};

struct TilingCase {
    int n;
    int scale;
    Int16 h, v;
    double dx, dy;  // added to the framed zoom block's offsets (window units)
    bool contours;
    bool antiAlias;
    const char* view;  // a named view, or null for the default one
};

TEST_F(ViewTilingTest, TilesStitchIntoTheLargerRender) {
    const TilingCase cases[] = {
        {2, 1, 160, 100, 0.0, 0.0, true, false, nullptr},
        {3, 1, 97, 61, 0.37, -0.61, true, false, nullptr},
        {4, 1, 63, 41, -12.25, 7.5, true, false, "Close-up"},
        {2, 2, 81, 53, 0.5, 0.125, true, false, "Front perspective"},
        {3, 2, 45, 29, 3.3, -2.7, false, false, "Aerial"},
        {4, 2, 33, 21, -0.01, 0.99, true, false, nullptr},
        {2, 1, 75, 47, 0.2, 0.3, true, true, nullptr},
    };
    for (const TilingCase& c : cases) {
        SCOPED_TRACE("N=" + std::to_string(c.n) + " scale=" + std::to_string(c.scale) + " " +
                     std::to_string(c.h) + "x" + std::to_string(c.v));
        if (c.view) {
            std::string error;
            ASSERT_TRUE(vfsim::view::ApplyNamedView(c.view, &error)) << error;
        }
        ASSERT_TRUE(vfsim::view::SetDisplayScale(c.scale));
        vfsim::view::SetAntiAlias(c.antiAlias);
        API_3DStyle style;
        ASSERT_EQ(ACAPI_View_Get3DStyle(&style), NoError);
        style.shadCont = c.contours ? APIShadContours_Best : APIShadContours_Off;
        ASSERT_EQ(ACAPI_View_Change3DStyle(&style), NoError);
        const vfsim::ZoomBlock z{c.h / 2.0, c.h / 2.0, c.h / 2.0 + c.dx, -c.v / 2.0 + c.dy};
        const int n = c.n;

        Apply(static_cast<Int16>(c.h * n), static_cast<Int16>(c.v * n),
              {z.scaleH * n, z.scaleV * n, z.offsetH * n, z.offsetV * n});
        const Raster big = Picture();
        ASSERT_EQ(big.width, c.h * n * c.scale);
        ASSERT_EQ(big.height, c.v * n * c.scale);

        Raster stitched{big.width, big.height, std::vector<UChar>(big.rgb.size(), 0)};
        for (int row = 0; row < n; ++row)
            for (int col = 0; col < n; ++col) {
                Apply(c.h, c.v,
                      {z.scaleH * n, z.scaleV * n, z.offsetH * n - c.h * col,
                       z.offsetV * n + c.v * row});
                const Raster tile = Picture();
                ASSERT_EQ(tile.width, c.h * c.scale);
                ASSERT_EQ(tile.height, c.v * c.scale);
                for (Int32 y = 0; y < tile.height; ++y)
                    std::copy_n(
                        tile.At(0, y), tile.width * 3,
                        &stitched.rgb[((static_cast<size_t>(row) * tile.height + y) * big.width +
                                       static_cast<size_t>(col) * tile.width) *
                                      3]);
            }
        size_t differing = 0;
        for (size_t i = 0; i < big.rgb.size(); ++i) differing += big.rgb[i] != stitched.rgb[i];
        EXPECT_EQ(differing, 0u);
        // The tiles show the model, not only the sky.
        size_t distinct = 0;
        for (size_t i = 3; i < big.rgb.size(); i += 3) distinct += big.rgb[i] != big.rgb[0];
        EXPECT_GT(distinct, big.rgb.size() / 30);
    }
}

}  // namespace
