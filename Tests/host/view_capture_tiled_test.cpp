// The independent oracle of the view capture: a capture of the demo house against the simulator's
// own render of the window (for a tiled capture, of the window N times larger), at display scales
// 1 and 2 and in several views. A tiled capture is exactly that render encoded once at quality 85
// by libjpeg itself; decoded by stb_image it matches the render as a whole and tile by tile.
#include <cstdlib>

#include "ViewCaptureFixture.h"

namespace {

using vftest::RgbImage;

class ViewCaptureTiledTest : public vftest::ViewCaptureTest {};

// What JPEG keeps of the demo house's render: its grass and brick textures and contour lines are
// detail that quality 85 gives at 28 to 31 dB (the host's own JPEG of the window as well); a tile
// in the wrong place falls far below.
constexpr double kMinPsnr = 25.0;

// The restart interval of a JPEG (0 without one).
unsigned RestartInterval(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA;
         i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3])) {
        if (jpeg[i + 1] == 0xDD) return (jpeg[i + 4] << 8) | jpeg[i + 5];
    }
    return 0;
}

struct OracleCase {
    Int16 h, v;
    int scale;
    Int32 target;
    Int32 n;           // the tile factor this gives
    const char* view;  // a named view, or null for the project's own
};

TEST_F(ViewCaptureTiledTest, CapturesAreTheSimulatorsRender) {
    const OracleCase cases[] = {
        {800, 500, 1, 800, 1, nullptr},  // native
        {800, 500, 1, 1600, 2, nullptr},
        {400, 250, 1, 1000, 3, "Front perspective"},
        {300, 200, 1, 1200, 4, "Aerial"},
        {400, 250, 2, 2048, 3, "Close-up"},  // native 800 x 500 pixels; ceil(2048 / 800) = 3
        {320, 200, 2, 640, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.v) + " scale " +
                     std::to_string(c.scale) + " N " + std::to_string(c.n));
        if (c.view) {
            std::string error;
            ASSERT_TRUE(vfsim::view::ApplyNamedView(c.view, &error)) << error;
        }
        ASSERT_TRUE(vfsim::view::SetDisplayScale(c.scale));
        SetWindow(c.h, c.v);
        RgbImage picture;
        std::vector<uint8_t> jpeg;
        const auto view = Extract(Options(c.target), &picture, &jpeg);
        ASSERT_EQ(view.err, NoError);
        // The canvas is in window units; the picture has the display scale's pixels.
        EXPECT_EQ(view.canvasWidth, c.h * c.n);
        EXPECT_EQ(view.canvasHeight, c.v * c.n);
        ASSERT_EQ(picture.width, c.h * c.n * c.scale);
        ASSERT_EQ(picture.height, c.v * c.n * c.scale);
        const RgbImage truth = RenderTimes(c.n);
        ASSERT_EQ(truth.width, picture.width);
        ASSERT_EQ(truth.height, picture.height);
        EXPECT_GE(vftest::Psnr(picture, truth), kMinPsnr);
        if (c.n > 1) {
            EXPECT_TRUE(jpeg == vftest::ReferenceJpeg(truth, RestartInterval(jpeg)))
                << "the N-times render, encoded once";
        }
        // Each tile's part on its own, so that a tile in the wrong place cannot hide.
        const Int32 tw = picture.width / c.n;
        const Int32 th = picture.height / c.n;
        for (Int32 row = 0; row < c.n; ++row) {
            for (Int32 column = 0; column < c.n; ++column) {
                const double psnr =
                    vftest::Psnr(vftest::SubImage(picture, column * tw, row * th, tw, th),
                                 vftest::SubImage(truth, column * tw, row * th, tw, th));
                EXPECT_GE(psnr, kMinPsnr) << "tile (" << column << "," << row << ")";
            }
        }
    }
}

// With the safe frame on, the capture stays the whole window (the crop is the extract command's)
// and the pending crop lies on the tiled canvas.
TEST_F(ViewCaptureTiledTest, SafeFrameOnATiledCapture) {
    std::string error;
    ASSERT_TRUE(vfsim::view::SetSafeFrame(1080, 1080, true, &error)) << error;
    SetWindow(400, 250);
    RgbImage picture;
    // The square crop of 400 x 250 ships 250: ceil(600 / 250) = 3.
    const auto view = Extract(Options(600), &picture);
    ASSERT_EQ(view.err, NoError);
    EXPECT_EQ(picture.width, 1200);
    EXPECT_TRUE(view.safeFramePending);
    EXPECT_EQ(view.safeFrame.x, 225);
    EXPECT_EQ(view.safeFrame.y, 0);
    EXPECT_EQ(view.safeFrame.width, 750);
    EXPECT_EQ(view.safeFrame.height, 750);
    EXPECT_GE(vftest::Psnr(picture, RenderTimes(3)), kMinPsnr);
}

}  // namespace
