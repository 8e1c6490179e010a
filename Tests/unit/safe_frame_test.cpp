// The safe-frame crop and the high-resolution decision of the view capture, against tables of
// worked cases.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "Extract/SafeFrame.h"
#include "ViewExtractor/HighResPlan.h"

namespace {

using Vantagefield::ComputeSafeFrameCrop;
using Vantagefield::SafeFrameRect;

// w and h are the capture's size, rw and rh the render's, of which only the ratio matters.
struct CropCase {
    std::string name;
    int32_t w, h, rw, rh;
    SafeFrameRect want;
};

TEST(SafeFrame, CropTable) {
    // One side stays whole and the other follows from the render's ratio, rounded to nearest: 1600
    // * 1080 / 1920 = 900, leaving (1200 - 900) / 2 = 150 above. In the 5 x 1 row 1.5 becomes 2.
    // An equal aspect gives the full rectangle but inactive, while unusable sizes give a default
    // one. The rows with INT32_MAX need products of about 2^62, so 32-bit arithmetic would fail.
    const CropCase cases[] = {
        {"render wider than capture", 1600, 1200, 1920, 1080, {0, 150, 1600, 900, true}},
        {"square render in a wide capture", 1920, 1080, 1000, 1000, {420, 0, 1080, 1080, true}},
        {"same aspect", 1920, 1080, 1920, 1080, {0, 0, 1920, 1080, false}},
        {"same aspect, other size", 1920, 1080, 3840, 2160, {0, 0, 1920, 1080, false}},
        {"one column too many", 1921, 1080, 16, 9, {0, 0, 1920, 1080, true}},
        {"half rounds up", 5, 1, 3, 2, {1, 0, 2, 1, true}},
        {"width rounds to 0, clamped to 1", 100, 100, 1, 1000, {49, 0, 1, 100, true}},
        {"height rounds to 0, clamped to 1", 100, 100, 1000, 1, {0, 49, 100, 1, true}},
        {"odd remainder goes right", 11, 4, 1, 1, {3, 0, 4, 4, true}},
        {"odd remainder goes down", 4, 11, 1, 2, {0, 1, 4, 8, true}},
        {"render 0 x 0", 1920, 1080, 0, 0, {}},
        {"render width 0", 1920, 1080, 0, 1080, {}},
        {"capture 0 x 0", 0, 0, 1920, 1080, {}},
        {"negative capture", -5, 100, 16, 9, {}},
        {"largest sizes, no overflow",
         INT32_MAX,
         INT32_MAX,
         INT32_MAX,
         1,
         {0, (INT32_MAX - 1) / 2, INT32_MAX, 1, true}},
        {"extreme aspect the other way",
         INT32_MAX,
         INT32_MAX,
         1,
         INT32_MAX,
         {(INT32_MAX - 1) / 2, 0, 1, INT32_MAX, true}},
    };
    for (const auto& c : cases) {
        const SafeFrameRect r = ComputeSafeFrameCrop(c.w, c.h, c.rw, c.rh);
        EXPECT_EQ(r.x, c.want.x) << c.name;
        EXPECT_EQ(r.y, c.want.y) << c.name;
        EXPECT_EQ(r.width, c.want.width) << c.name;
        EXPECT_EQ(r.height, c.want.height) << c.name;
        EXPECT_EQ(r.active, c.want.active) << c.name;
    }
}

// Every crop lies inside the capture, is centred, and has the render aspect to within the
// rounding of one pixel.
TEST(SafeFrame, CropsFitAndKeepTheAspect) {
    for (int32_t w : {1, 2, 3, 17, 640, 1599, 1920}) {
        for (int32_t h : {1, 2, 9, 480, 1081}) {
            for (auto [rw, rh] : {std::pair{16, 9}, {4, 3}, {1, 1}, {3, 2}, {9, 16}, {21, 9}}) {
                const SafeFrameRect r = ComputeSafeFrameCrop(w, h, rw, rh);
                ASSERT_GE(r.width, 1);
                ASSERT_GE(r.height, 1);
                ASSERT_LE(r.x + r.width, w);
                ASSERT_LE(r.y + r.height, h);
                // Integer division leaves the odd pixel on the right or at the bottom: a crop 4
                // wide in a capture of 11 starts at 3, with 4 columns left after it.
                EXPECT_EQ(r.x, (w - r.width) / 2);
                EXPECT_EQ(r.y, (h - r.height) / 2);
                // At least one side must be the capture's own, or the crop would be smaller than
                // the aspect demands.
                EXPECT_TRUE(r.width == w || r.height == h) << w << "x" << h;
                // A side of 1 can come from the clamp instead of the rounding, so it says nothing
                // about the aspect.
                if (r.width > 1 && r.height > 1) {
                    // Comparing cross products avoids a division. A side that is off by one pixel
                    // shifts the difference by rw or rh, hence the bound. For 1599 x 1081 at 16:9
                    // the crop is 1599 x 899, and 14391 - 14384 = 7 is within 16.
                    EXPECT_LE(std::abs(double(r.width) * rh - double(r.height) * rw),
                              double(std::max(rw, rh)))
                        << w << "x" << h << " " << rw << ":" << rh;
                }
            }
        }
    }
}

TEST(HighResPlan, TileFactorTable) {
    struct Case {
        int32_t longEdge, target, want;
    };
    // The factor is target / longEdge rounded up and held between 1 and 4. Any excess counts: 2048
    // over 2047 already gives 2, and 3001 over 1000 gives 4.
    const Case cases[] = {
        {1600, 2048, 2},                                    // ceil(1.28)
        {600, 2048, 4},                                     // ceil(3.41)
        {600, 4000, 4},                                     // ceil(6.67) clamped
        {2048, 2048, 1},                                    // equal: no tiling
        {4000, 2048, 1}, {2047, 2048, 2}, {1024, 2048, 2},  // exactly twice
        {1025, 2048, 2}, {1000, 3001, 4}, {1, INT32_MAX, 4},
        {100, 0, 1},  // a target of 0 or below never tiles
        {100, -5, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Vantagefield::ve_detail::TileFactorFor(c.longEdge, c.target), c.want)
            << c.longEdge << " -> " << c.target;
    }
}

TEST(HighResPlan, ShippedLongEdgeTable) {
    using Vantagefield::ve_detail::ShippedLongEdge;
    EXPECT_EQ(ShippedLongEdge(1600, 1200, true, 1920, 1080), 1600);  // crop 1600 x 900
    // The result is the longer side of what remains after the crop, so here it comes from the
    // height although the capture is wider than it is high.
    EXPECT_EQ(ShippedLongEdge(1600, 1200, true, 1000, 2000), 1200);  // crop 600 x 1200
    EXPECT_EQ(ShippedLongEdge(1600, 1200, true, 1000, 4000), 1200);  // crop 300 x 1200
    // With the flag off the render size is ignored and the capture's own longer side counts, 1600
    // where the same sizes gave 1200 above.
    EXPECT_EQ(ShippedLongEdge(1600, 1200, false, 1000, 2000), 1600);
    EXPECT_EQ(ShippedLongEdge(1600, 1200, true, 0, 0), 1600);  // render 0 x 0: no crop
    // The crop can also turn the longer side round: the capture is upright with 1600, but its crop
    // is a wide one and keeps only the 900 of the width.
    EXPECT_EQ(ShippedLongEdge(900, 1600, true, 16, 9), 900);   // crop 900 x 506
}

}  // namespace
