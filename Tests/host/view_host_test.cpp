// The host's 3D view operations: the documented errors, the two states (settings and what the
// window shows) with the rebuild and redraw rules, the current window, render settings and the
// locations they hand out, the temporary folder, 3D-visible element lists and the call journal.
#include "ACAPI_Model.h"
#include "ProjectFixture.h"
#include "ViewFixture.h"

namespace {

using vftest::PutZoom;
using vftest::Raster;

class ViewHostTest : public vftest::ViewTest {};

TEST_F(ViewHostTest, BadArgumentsGetTheDocumentedErrors) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* what;
        bool setWindowSize, setZoom;
        Int16 h, v;
        vfsim::ZoomBlock zoom;
        GSErrCode expected;
    } rows[] = {
        {.what = "size 0",
         .setWindowSize = true,
         .setZoom = false,
         .h = 0,
         .v = 100,
         .zoom = {},
         .expected = APIERR_BADPARS},
        {.what = "size negative",
         .setWindowSize = true,
         .setZoom = false,
         .h = 100,
         .v = -1,
         .zoom = {},
         .expected = APIERR_BADPARS},
        {.what = "scale zero",
         .setWindowSize = false,
         .setZoom = true,
         .h = 0,
         .v = 0,
         .zoom = {0.0, 1.0, 0, 0},
         .expected = APIERR_BADPARS},
        {.what = "scale negative",
         .setWindowSize = false,
         .setZoom = true,
         .h = 0,
         .v = 0,
         .zoom = {1.0, -1.0, 0, 0},
         .expected = APIERR_BADPARS},
        {.what = "offset infinite",
         .setWindowSize = false,
         .setZoom = true,
         .h = 0,
         .v = 0,
         .zoom = {1.0, 1.0, inf, 0},
         .expected = APIERR_BADPARS},
        {.what = "offset NaN",
         .setWindowSize = false,
         .setZoom = true,
         .h = 0,
         .v = 0,
         .zoom = {1.0, 1.0, 0, nan},
         .expected = APIERR_BADPARS},
        {.what = "unflagged garbage",
         .setWindowSize = false,
         .setZoom = false,
         .h = -5,
         .v = 0,
         .zoom = {nan, -1, 0, 0},
         .expected = NoError},
        {.what = "good",
         .setWindowSize = true,
         .setZoom = true,
         .h = 10,
         .v = 10,
         .zoom = {5, 5, 5, -5},
         .expected = NoError},
    };
    API_3DWindowInfo before;
    ASSERT_EQ(ACAPI_View_Get3DWindowSets(&before), NoError);
    for (const auto& r : rows) {
        API_3DWindowInfo w;
        w.setWindowSize = r.setWindowSize;
        w.setZoom = r.setZoom;
        w.hSize = r.h;
        w.vSize = r.v;
        PutZoom(w, r.zoom);
        EXPECT_EQ(ACAPI_View_Change3DWindowSets(&w), r.expected) << r.what;
        API_3DWindowInfo now;
        ASSERT_EQ(ACAPI_View_Get3DWindowSets(&now), NoError);
        if (r.expected != NoError || (!r.setWindowSize && !r.setZoom)) {
            EXPECT_EQ(now.hSize, before.hSize) << r.what;
            EXPECT_EQ(vftest::ZoomOf(now), vftest::ZoomOf(before)) << r.what;
        }
    }
    EXPECT_EQ(ACAPI_View_Change3DWindowSets(nullptr), APIERR_BADPARS);
    EXPECT_EQ(ACAPI_View_Get3DWindowSets(nullptr), APIERR_BADPARS);
    EXPECT_EQ(ACAPI_View_Get3DProjectionSets(nullptr), APIERR_BADPARS);
    API_3DStyle style;
    ASSERT_EQ(ACAPI_View_Get3DStyle(&style), NoError);
    style.engineId = static_cast<Int32>(7);
    EXPECT_EQ(ACAPI_View_Change3DStyle(&style), APIERR_BADPARS);
    EXPECT_EQ(ACAPI_View_Change3DStyle(nullptr), APIERR_BADPARS);

    GS::HashTable<API_Guid, API_RGBAColor> table;
    table.Add(GS::StringToGuid("{00000000-0000-0000-0000-0000000000AB}"), {1, 0, 0, 1});
    EXPECT_EQ(ACAPI_UserInput_SetElementHighlight(table), APIERR_BADID);
    table.Clear();
    table.Add(project->Elements()[0].guid, {1.5, 0, 0, 1});
    EXPECT_EQ(ACAPI_UserInput_SetElementHighlight(table), APIERR_BADPARS);
    table.Clear();
    table.Add(project->Elements()[0].guid, {1, 0, 0, 1});
    EXPECT_EQ(ACAPI_UserInput_SetElementHighlight(table, false, API_RGBAColor{0, 0, -0.1, 1}),
              APIERR_BADPARS);

    API_RendImage r;
    EXPECT_EQ(ACAPI_Rendering_GetRenderingSets(nullptr, APIRendSet_ImageID, nullptr),
              APIERR_BADPARS);
    EXPECT_EQ(ACAPI_Rendering_GetRenderingSets(&r, static_cast<API_RendSetTypeID>(2), nullptr),
              APIERR_BADPARS);
    const GS::UniString unknown("No such set");
    EXPECT_EQ(ACAPI_Rendering_GetRenderingSets(&r, APIRendSet_ImageID, &unknown), APIERR_BADNAME);
}

TEST_F(ViewHostTest, WithoutAProjectEveryViewCallSaysNoPlan) {
    host().SetProject(nullptr);
    API_3DWindowInfo w;
    API_3DProjectionInfo p;
    API_3DStyle s;
    API_RendImage r;
    EXPECT_EQ(ACAPI_View_Get3DWindowSets(&w), APIERR_NOPLAN);
    EXPECT_EQ(ACAPI_View_Change3DWindowSets(&w), APIERR_NOPLAN);
    EXPECT_EQ(ACAPI_View_Get3DProjectionSets(&p), APIERR_NOPLAN);
    EXPECT_EQ(ACAPI_View_Get3DStyle(&s), APIERR_NOPLAN);
    EXPECT_EQ(ACAPI_View_Change3DStyle(&s), APIERR_NOPLAN);
    EXPECT_EQ(ACAPI_View_ShowAllIn3D(), APIERR_NOPLAN);
    EXPECT_EQ(ACAPI_View_Redraw(), APIERR_NOPLAN);
    EXPECT_EQ(ACAPI_Database_RebuildCurrentDatabase(), APIERR_NOPLAN);
    EXPECT_EQ(ACAPI_Rendering_GetRenderingSets(&r, APIRendSet_ImageID, nullptr), APIERR_NOPLAN);
    EXPECT_EQ(ACAPI_UserInput_ClearElementHighlight(), APIERR_NOPLAN);
    EXPECT_EQ(Save(APIFType_PNGFile, root / "x.png"), APIERR_NOPLAN);
}

TEST_F(ViewHostTest, WindowChangesShowAfterTheRebuildOnly) {
    API_3DWindowInfo w;
    ASSERT_EQ(ACAPI_View_Get3DWindowSets(&w), NoError);
    EXPECT_EQ(w.hSize, 1600);
    EXPECT_EQ(w.vSize, 1000);
    EXPECT_FALSE(w.setWindowSize || w.setZoom);
    Apply(200, 120, vfsim::FitZoom(200, 120));
    const Raster framed = Picture();
    EXPECT_EQ(framed.width, 200);

    // Size and zoom changed, no rebuild: the window still shows the old view.
    API_3DWindowInfo moved = w;
    moved.setWindowSize = true;
    moved.setZoom = true;
    moved.hSize = 150;
    moved.vSize = 90;
    PutZoom(moved, {75, 75, 0, -45});
    ASSERT_EQ(ACAPI_View_Change3DWindowSets(&moved), NoError);
    const Raster stale = Picture();
    EXPECT_EQ(stale.rgb, framed.rgb);
    ASSERT_EQ(ACAPI_Database_RebuildCurrentDatabase(), NoError);
    const Raster rebuilt = Picture();
    EXPECT_EQ(rebuilt.width, 150);
    EXPECT_EQ(rebuilt.height, 90);

    // Only the flagged part is applied.
    API_3DWindowInfo zoomOnly;
    zoomOnly.setZoom = true;
    zoomOnly.hSize = 7;
    PutZoom(zoomOnly, {75, 75, 75, -45});
    ASSERT_EQ(ACAPI_View_Change3DWindowSets(&zoomOnly), NoError);
    ASSERT_EQ(ACAPI_View_Get3DWindowSets(&w), NoError);
    EXPECT_EQ(w.hSize, 150);
    EXPECT_EQ(w.zoomDispX, 75);
}

TEST_F(ViewHostTest, StyleAndHighlightShowAfterTheRedraw) {
    Apply(120, 80, vfsim::FitZoom(120, 80));
    const Raster plain = Picture();
    API_3DStyle style;
    ASSERT_EQ(ACAPI_View_Get3DStyle(&style), NoError);
    EXPECT_EQ(style.engineId, APIEngine_OpenGL);
    style.shadCont =
        style.shadCont == APIShadContours_Off ? APIShadContours_Best : APIShadContours_Off;
    ASSERT_EQ(ACAPI_View_Change3DStyle(&style), NoError);
    EXPECT_EQ(Picture().rgb, plain.rgb) << "a style change shows only after a redraw";
    ASSERT_EQ(ACAPI_View_Redraw(), NoError);
    const Raster restyled = Picture();
    EXPECT_NE(restyled.rgb, plain.rgb);

    GS::HashTable<API_Guid, API_RGBAColor> table;
    for (const auto& e : project->Elements()) table.Add(e.guid, {1.0, 0.0, 0.0, 1.0});
    ASSERT_EQ(ACAPI_UserInput_SetElementHighlight(table), NoError);
    EXPECT_EQ(Picture().rgb, restyled.rgb) << "a highlight shows only after a redraw";
    ASSERT_EQ(ACAPI_View_Redraw(), NoError);
    EXPECT_NE(Picture().rgb, restyled.rgb);
    ASSERT_EQ(ACAPI_UserInput_ClearElementHighlight(), NoError);
    ASSERT_EQ(ACAPI_View_Redraw(), NoError);
    EXPECT_EQ(Picture().rgb, restyled.rgb);
}

// A perspective goes out as u.persp; a parallel projection as u.axono, whose transformation takes
// the camera to the origin and the target straight ahead (z' towards the viewer).
TEST_F(ViewHostTest, TheProjectionRecordFollowsItsKind) {
    const double camera[3] = {-20.0, -30.0, 12.0}, target[3] = {0.0, 0.0, 2.0};
    std::string error;
    for (bool persp : {true, false}) {
        SCOPED_TRACE(persp);
        const vfsim::Projection p = vfsim::MakeProjection(persp, camera, target, 1.0, 0.0);
        ASSERT_TRUE(vfsim::view::SetProjection(p, &error)) << error;
        API_3DProjectionInfo info;
        ASSERT_EQ(ACAPI_View_Get3DProjectionSets(&info), NoError);
        EXPECT_EQ(info.isPersp, persp);
        EXPECT_EQ(info.camGuid, API_Guid{});
        if (persp) {
            EXPECT_EQ(info.u.persp.pos.x, -20.0);
            EXPECT_EQ(info.u.persp.targetZ, 2.0);
            EXPECT_EQ(info.u.persp.viewCone, 1.0);
            continue;
        }
        const API_AxonoPars& a = info.u.axono;
        EXPECT_DOUBLE_EQ(a.azimuth, p.persp.azimuth);
        auto apply = [](const API_Tranmat& m, const double v[3], int row) {
            return m.tmx[row * 4] * v[0] + m.tmx[row * 4 + 1] * v[1] + m.tmx[row * 4 + 2] * v[2] +
                   m.tmx[row * 4 + 3];
        };
        for (int row = 0; row < 3; ++row) EXPECT_NEAR(apply(a.tranmat, camera, row), 0.0, 1e-9);
        EXPECT_NEAR(apply(a.tranmat, target, 0), 0.0, 1e-9);
        EXPECT_NEAR(apply(a.tranmat, target, 1), 0.0, 1e-9);
        EXPECT_NEAR(apply(a.tranmat, target, 2), -p.persp.distance, 1e-9);
        const double origin[3] = {0.0, 0.0, 0.0};
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(apply(a.invtranmat, origin, row), camera[row], 1e-9);
    }
}

TEST_F(ViewHostTest, ShowAllIn3DMakesTheWindowCurrentUnlessFaulted) {
    host().SetCurrentWindow(APIWind_FloorPlanID, "1. Ground Floor");
    EXPECT_EQ(Save(APIFType_PNGFile, root / "plan.png"), APIERR_BADWINDOW);
    EXPECT_FALSE(std::filesystem::exists(root / "plan.png"));
    vfsim::view::SetShowAllLeavesWindow(true);
    ASSERT_EQ(ACAPI_View_ShowAllIn3D(), NoError);
    API_WindowInfo wi;
    ASSERT_EQ(ACAPI_Window_GetCurrentWindow(&wi), NoError);
    EXPECT_EQ(wi.typeID, APIWind_FloorPlanID);
    vfsim::view::SetShowAllLeavesWindow(false);
    ASSERT_EQ(ACAPI_View_ShowAllIn3D(), NoError);
    ASSERT_EQ(ACAPI_Window_GetCurrentWindow(&wi), NoError);
    EXPECT_EQ(wi.typeID, APIWind_3DModelID);
    EXPECT_EQ(GS::UniString(wi.name).ToUtf8(), "3D / All");
}

TEST_F(ViewHostTest, RenderSettingsHandOutLocationsTheCallerReleases) {
    vfsim::ViewBlock view = project->View();
    ASSERT_FALSE(view.renderSets.empty());
    view.renderSets[0].backgroundPicture = (root / "sky.png").string();
    project->SetView(view);
    host().SetProject(nullptr);
    host().SetProject(project);
    API_RendImage r;
    r.bkgPictFile = reinterpret_cast<IO::Location*>(0x1);  // overwritten, never read
    ASSERT_EQ(ACAPI_Rendering_GetRenderingSets(&r, APIRendSet_ImageID, nullptr), NoError);
    EXPECT_EQ(r.bkgPictFile, nullptr);
    EXPECT_EQ(r.hSize, 1920);
    EXPECT_EQ(r.vSize, 1080);
    EXPECT_GT(r.bkgSkyRGB.f_blue, 0.0);
    EXPECT_GT(r.bkgEarthRGB.f_red, 0.0);
    const GS::UniString name(view.renderSets[0].name);
    ASSERT_EQ(ACAPI_Rendering_GetRenderingSets(&r, APIRendSet_ImageID, &name), NoError);
    EXPECT_EQ(r.scaleType, 1);
    ASSERT_NE(r.bkgPictFile, nullptr);
    EXPECT_EQ(vfsim::view::LiveLocations(), 1);
    GS::UniString path;
    ASSERT_EQ(r.bkgPictFile->ToPath(&path), NoError);
    EXPECT_EQ(path.ToUtf8(), (root / "sky.png").string());
    delete r.bkgPictFile;
    EXPECT_EQ(vfsim::view::LiveLocations(), 0);
}

TEST_F(ViewHostTest, TheTemporaryFolderIsTheSessionsOwn) {
    API_SpecFolderID id = API_TemporaryFolderID;
    IO::Location loc;
    ASSERT_EQ(ACAPI_ProjectSettings_GetSpecFolder(&id, &loc), NoError);
    GS::UniString path;
    ASSERT_EQ(loc.ToPath(&path), NoError);
    EXPECT_EQ(std::filesystem::path(path.ToUtf8()), host().TempFolder());
    EXPECT_TRUE(std::filesystem::is_directory(host().TempFolder()));
}

// The 3D-visible filter (8) lists elements shown in 3D on any layer, as the export's counts
// expect; the window draws only those on visible layers, so a hidden one has no pixels.
TEST_F(ViewHostTest, ElementsOnHiddenLayersAreListedButNotDrawn) {
    const vftest::SmallProject s = vftest::BuildSmallProject();
    host().SetProject(s.project);
    GS::Array<API_Guid> shown;
    ASSERT_EQ(ACAPI_Element_GetElemList(API_ElemType{}, &shown, APIFilt_In3D), NoError);
    EXPECT_NE(std::find(shown.begin(), shown.end(), s.hiddenObject), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), s.notIn3D), shown.end());
    vfsim::TruthRender truth;
    std::string error;
    ASSERT_TRUE(vfsim::view::Truth(&truth, &error)) << error;
    for (const auto& e : truth.entries) {
        EXPECT_NE(e.guid, s.hiddenObject);
        EXPECT_NE(e.guid, s.notIn3D);
    }
    EXPECT_GT(truth.entries.size(), 2u) << "the framed view shows the small project";
}

TEST_F(ViewHostTest, TheJournalRecordsViewCallsWithTheirArguments) {
    vfsim::view::ClearJournal();
    Apply(64, 40, {32, 32, 32, -20});
    API_3DStyle style;
    ASSERT_EQ(ACAPI_View_Get3DStyle(&style), NoError);
    style.engineId = APIEngine_Vectorial;
    ASSERT_EQ(ACAPI_View_Change3DStyle(&style), NoError);
    GS::HashTable<API_Guid, API_RGBAColor> table;
    table.Add(project->Elements()[0].guid, {1, 1, 1, 1});
    table.Add(project->Elements()[1].guid, {1, 1, 1, 1});
    ASSERT_EQ(ACAPI_UserInput_SetElementHighlight(table, true, API_RGBAColor{0.5, 0.5, 0.5, 1}),
              NoError);
    vfsim::view::SetDisplayScale(2);
    const auto file = host().TempFolder() / "j.jpg";
    ASSERT_EQ(Save(APIFType_JPEGFile, file), NoError);
    const auto j = vfsim::view::Journal();
    ASSERT_EQ(j.size(), 5u);
    EXPECT_EQ(j[0].op, "ACAPI_View_Change3DWindowSets");
    EXPECT_EQ(j[0].zoom, (vfsim::ZoomBlock{32, 32, 32, -20}));
    EXPECT_TRUE(j[0].setWindowSize && j[0].setZoom);
    EXPECT_EQ(j[1].op, "ACAPI_Database_RebuildCurrentDatabase");
    EXPECT_EQ(j[2].engine, 0);
    EXPECT_EQ(j[3].highlightSize, 2u);
    EXPECT_TRUE(j[3].wireframe);
    ASSERT_TRUE(j[3].otherColor.has_value());
    EXPECT_EQ(j[4].op, "ACAPI_ProjectOperation_Save");
    EXPECT_EQ(j[4].fileType, 19);
    EXPECT_EQ(j[4].path, file.string());
    EXPECT_EQ(j[4].pixelWidth, 128);
    EXPECT_EQ(j[4].pixelHeight, 80);
    EXPECT_EQ(j[4].tempFilesAlive, 1u);
    EXPECT_EQ(vfsim::view::PeakTempFiles(), 1u);
    std::filesystem::remove(file);
}

}  // namespace
