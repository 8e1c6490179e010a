// 3D styles are named definitions of the project: reading one by name (empty: the current one),
// changing a definition without making it current, the Teamwork right to change them, and the
// restore check over every definition.
#include <functional>
#include <iterator>
#include <string>

#include "ViewFixture.h"

namespace {

using vftest::Raster;

API_3DStyle Named(const char16_t* name) {
    API_3DStyle s;
    std::copy(name, name + std::char_traits<char16_t>::length(name), s.name);
    return s;
}

std::u16string NameOf(const API_3DStyle& s) {
    return std::u16string(s.name);
}

class ViewStylesTest : public vftest::ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        std::string error;
        // The project's own style is the current one; the user adds a vectorial one without
        // contours.
        ASSERT_TRUE(vfsim::view::AddStyle({"Sketch", APIEngine_Vectorial, false}, &error)) << error;
    }
    void Teamwork(bool mayModifyStyles) {
        vfsim::ProjectFileInfo info = host().ProjectInfo();
        info.teamwork = true;
        host().SetProjectInfo(info);
        vfsim::view::SetStyleModifyRight(mayModifyStyles);
    }
};

TEST_F(ViewStylesTest, StylesAreReadByNameAndTheEmptyNameIsTheCurrentOne) {
    API_3DStyle current;
    ASSERT_EQ(ACAPI_View_Get3DStyle(&current), NoError);
    EXPECT_EQ(NameOf(current), u"Simple Shading");
    EXPECT_EQ(current.engineId, APIEngine_OpenGL);
    EXPECT_NE(current.shadCont, APIShadContours_Off);

    API_3DStyle sketch = Named(u"Sketch");
    ASSERT_EQ(ACAPI_View_Get3DStyle(&sketch), NoError);
    EXPECT_EQ(sketch.engineId, APIEngine_Vectorial);
    EXPECT_EQ(sketch.shadCont, APIShadContours_Off);

    API_3DStyle missing = Named(u"No such style");
    EXPECT_EQ(ACAPI_View_Get3DStyle(&missing), APIERR_BADPARS);
    EXPECT_EQ(ACAPI_View_Change3DStyle(&missing), APIERR_BADPARS);
}

// Changing a definition edits that definition only: the current style stays current, and the
// window keeps showing it.
TEST_F(ViewStylesTest, ChangeEditsTheNamedDefinitionAndLeavesTheCurrentStyle) {
    Apply(120, 80, vfsim::FitZoom(120, 80));
    const Raster before = Picture();
    API_3DStyle sketch = Named(u"Sketch");
    ASSERT_EQ(ACAPI_View_Get3DStyle(&sketch), NoError);
    sketch.engineId = APIEngine_OpenGL;
    sketch.shadCont = APIShadContours_Best;
    sketch.shadowElevation = 1.5;
    ASSERT_EQ(ACAPI_View_Change3DStyle(&sketch), NoError);
    ASSERT_EQ(ACAPI_View_Redraw(), NoError);
    EXPECT_EQ(Picture().rgb, before.rgb) << "a definition that is not current is not drawn";

    API_3DStyle current;
    ASSERT_EQ(ACAPI_View_Get3DStyle(&current), NoError);
    EXPECT_EQ(NameOf(current), u"Simple Shading");
    API_3DStyle again = Named(u"Sketch");
    ASSERT_EQ(ACAPI_View_Get3DStyle(&again), NoError);
    EXPECT_EQ(again.engineId, APIEngine_OpenGL);
    EXPECT_EQ(again.shadowElevation, 1.5) << "fields the host does not draw are kept as set";

    // Only the user makes another style current; the window shows it after the redraw.
    std::string error;
    ASSERT_TRUE(vfsim::view::SetCurrentStyle("Sketch", &error)) << error;
    API_3DStyle nowCurrent;  // an empty name asks for the current style
    ASSERT_EQ(ACAPI_View_Get3DStyle(&nowCurrent), NoError);
    EXPECT_EQ(NameOf(nowCurrent), u"Sketch");
    ASSERT_EQ(ACAPI_View_Get3DStyle(&current), NoError);
    EXPECT_EQ(NameOf(current), u"Simple Shading") << "a named read reads that definition";
}

TEST_F(ViewStylesTest, TeamworkWithoutTheRightRefusesTheChange) {
    Teamwork(false);
    API_3DStyle current;
    ASSERT_EQ(ACAPI_View_Get3DStyle(&current), NoError);
    API_3DStyle changed = current;
    changed.engineId = APIEngine_Vectorial;
    EXPECT_EQ(ACAPI_View_Change3DStyle(&changed), APIERR_NOACCESSRIGHT);
    API_3DStyle now;
    ASSERT_EQ(ACAPI_View_Get3DStyle(&now), NoError);
    EXPECT_EQ(now.engineId, APIEngine_OpenGL);
    const auto journal = vfsim::view::Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().result, APIERR_NOACCESSRIGHT);
    EXPECT_EQ(journal.back().style, "Simple Shading");

    Teamwork(true);
    EXPECT_EQ(ACAPI_View_Change3DStyle(&changed), NoError);
}

// The restore check compares every definition and the current style, not only what is drawn;
// put back as they were, it is satisfied again.
TEST_F(ViewStylesTest, RestoreCheckSeesEveryDefinitionAndTheCurrentStyle) {
    expectViolations = true;
    auto shadow = [](short percent) {
        API_3DStyle s = Named(u"Sketch");
        ASSERT_EQ(ACAPI_View_Get3DStyle(&s), NoError);
        s.castShadowPercent = percent;
        ASSERT_EQ(ACAPI_View_Change3DStyle(&s), NoError);
    };
    auto current = [](const char* name) {
        std::string error;
        ASSERT_TRUE(vfsim::view::SetCurrentStyle(name, &error)) << error;
    };
    struct Row {
        const char* what;
        std::function<void()> change, undo;
        std::string detail;
    } rows[] = {
        {"a definition that is not current", [&] { shadow(40); }, [&] { shadow(0); },
         "t: 3D style \"Sketch\" changed: other fields"},
        {"another current style", [&] { current("Sketch"); }, [&] { current("Simple Shading"); },
         "t: the current 3D style is \"Sketch\", not \"Simple Shading\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        host().ClearViolations();
        const auto before = host().TakeRestorePoint();
        r.change();
        EXPECT_FALSE(host().VerifyRestored(before, "t"));
        bool found = false;
        for (const auto& v : host().Violations())
            found |= v.check == vfsim::Check::Restore3DStyle && v.detail == r.detail;
        EXPECT_TRUE(found) << r.detail;
        host().ClearViolations();
        r.undo();
        EXPECT_TRUE(host().VerifyRestored(before, "t"));
    }
}

}  // namespace
