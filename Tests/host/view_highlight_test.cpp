// Element highlight in the 3D window: shown only with the OpenGL engine; a colour pass divided by
// a white pass gives back the flat highlight colours on every pixel outside the contours, checked
// against the truth render; parts take their owner's colour unless listed themselves; the
// wireframe option leaves the other elements as lines.
#include <cmath>
#include <unordered_map>

#include "ViewFixture.h"

namespace {

using vftest::Raster;

class ViewHighlightTest : public vftest::ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        Apply(320, 200, vfsim::FitZoom(320, 200));
    }
    void Highlight(const GS::HashTable<API_Guid, API_RGBAColor>& table,
                   std::optional<API_RGBAColor> other, bool wireframe = false) {
        ASSERT_EQ(ACAPI_UserInput_SetElementHighlight(table, wireframe, other), NoError);
        ASSERT_EQ(ACAPI_View_Redraw(), NoError);
    }
    void Engine(Int32 id) {
        API_3DStyle s;
        ASSERT_EQ(ACAPI_View_Get3DStyle(&s), NoError);
        s.engineId = id;
        ASSERT_EQ(ACAPI_View_Change3DStyle(&s), NoError);
        ASSERT_EQ(ACAPI_View_Redraw(), NoError);
    }
    vfsim::TruthRender Truth() {
        vfsim::TruthRender t;
        std::string error;
        EXPECT_TRUE(vfsim::view::Truth(&t, &error)) << error;
        return t;
    }
};

API_RGBAColor Rgba(int r, int g, int b) {
    return {r / 255.0, g / 255.0, b / 255.0, 1.0};
}

TEST_F(ViewHighlightTest, HighlightShowsOnlyWithTheOpenGLEngine) {
    const Raster plain = Picture();
    GS::HashTable<API_Guid, API_RGBAColor> table;
    for (const auto& e : project->Elements()) table.Add(e.guid, Rgba(15, 146, 240));
    Highlight(table, Rgba(109, 240, 34));
    const Raster opengl = Picture();
    EXPECT_NE(opengl.rgb, plain.rgb);
    Engine(APIEngine_Vectorial);
    EXPECT_EQ(Picture().rgb, plain.rgb) << "the vectorial engine shows no highlight";
    Engine(APIEngine_OpenGL);
    EXPECT_EQ(Picture().rgb, opengl.rgb);
}

TEST_F(ViewHighlightTest, ColourOverWhiteGivesTheFlatColoursOutsideContours) {
    // A palette of distinct colours by element, the curtain wall's first part listed itself.
    const API_RGBAColor kOther = Rgba(109, 240, 34);
    const API_RGBAColor kColours[] = {Rgba(15, 15, 15),   Rgba(146, 221, 34), Rgba(240, 90, 53),
                                      Rgba(34, 184, 203), Rgba(203, 53, 165), Rgba(90, 90, 240)};
    GS::HashTable<API_Guid, API_RGBAColor> colour, white;
    std::unordered_map<API_Guid, API_RGBAColor> expected;
    size_t k = 0;
    API_Guid ownPart{}, partOwner{};
    for (const auto& e : project->Elements()) {
        if (e.type == API_MeshID) continue;  // the terrain takes the other-elements colour
        const API_RGBAColor c = kColours[k++ % std::size(kColours)];
        colour.Add(e.guid, c);
        white.Add(e.guid, {1, 1, 1, 1});
        expected[e.guid] = c;
        for (const auto& comp : e.components)
            if (comp.guid != API_Guid{} && ownPart == API_Guid{}) {
                ownPart = comp.guid;
                partOwner = e.guid;
            }
    }
    ASSERT_NE(ownPart, API_Guid{}) << "the demo house has parts";
    colour.Add(ownPart, Rgba(221, 128, 15));
    white.Add(ownPart, {1, 1, 1, 1});
    expected[ownPart] = Rgba(221, 128, 15);

    Highlight(colour, kOther);
    const Raster a = Picture();
    const vfsim::TruthRender truth = Truth();
    Highlight(white, API_RGBAColor{1, 1, 1, 1});
    const Raster b = Picture();
    ASSERT_EQ(a.width, truth.width);
    ASSERT_EQ(b.width, a.width);

    size_t resolved = 0, contour = 0, partPixels = 0, ownerColoured = 0;
    for (Int32 y = 0; y < a.height; ++y)
        for (Int32 x = 0; x < a.width; ++x) {
            const UChar* pa = a.At(x, y);
            const UChar* pb = b.At(x, y);
            const UInt32 t = truth.pixels[static_cast<size_t>(y) * a.width + x];
            if (t == 0 && !(pb[0] < 100)) {
                EXPECT_TRUE(std::equal(pa, pa + 3, pb)) << "background " << x << "," << y;
                continue;
            }
            if (pb[0] < 100) {  // a contour: the same dark pixel in both passes
                EXPECT_TRUE(std::equal(pa, pa + 3, pb)) << "contour " << x << "," << y;
                ++contour;
                continue;
            }
            ASSERT_GE(pb[0], 4);
            const auto& entry = truth.entries[t];
            API_RGBAColor want = kOther;
            if (auto it = expected.find(entry.guid); it != expected.end())
                want = it->second;
            else if (auto owner = expected.find(entry.owner); owner != expected.end())
                want = owner->second, ++ownerColoured;
            if (entry.guid == ownPart) ++partPixels;
            const double w[3] = {want.f_red, want.f_green, want.f_blue};
            for (int c = 0; c < 3; ++c) {
                const double ratio = std::min(255.0, std::round(pa[c] * 255.0 / pb[c]));
                ASSERT_NEAR(ratio, std::round(w[c] * 255.0), 3.0)
                    << "pixel " << x << "," << y << " channel " << c;
            }
            ++resolved;
        }
    EXPECT_GT(resolved, static_cast<size_t>(a.width) * a.height / 4);
    EXPECT_GT(contour, 0u);
    EXPECT_GT(ownerColoured, 0u) << "parts without their own entry show their owner's colour";
    (void)partOwner;
    (void)partPixels;
}

TEST_F(ViewHighlightTest, WireframeLeavesTheOthersAsLines) {
    const API_Guid listed = project->Elements()[0].guid;
    GS::HashTable<API_Guid, API_RGBAColor> table;
    table.Add(listed, Rgba(240, 15, 15));
    Highlight(table, std::nullopt, true);
    const vfsim::TruthRender truth = Truth();
    for (size_t p = 0; p < truth.pixels.size(); ++p)
        if (truth.pixels[p] != 0) {
            ASSERT_EQ(truth.entries[truth.pixels[p]].guid, listed);
        }
    const Raster wire = Picture();
    size_t lines = 0;
    for (size_t p = 0; p < truth.pixels.size(); ++p)
        if (truth.pixels[p] == 0 && wire.rgb[p * 3] < 100) ++lines;
    EXPECT_GT(lines, 100u) << "the other elements' edges are drawn";
}

}  // namespace
