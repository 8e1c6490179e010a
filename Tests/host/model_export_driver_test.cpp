// The export driver: names, the host session around the walk, the failure table with the sight
// restored on every path, the summary lines.
#include "ModelExportFixture.h"

namespace mxtest {
namespace {

using Vantagefield::ExportVisible3DModelToGlb;
using Vantagefield::SanitizeFileStem;
using Vantagefield::StripProjectExtension;
using Vantagefield::ToUtf8;

// A wall box 12.5 m along X, 8 m along Y, 3 m high.
std::shared_ptr<vfsim::Project> WallBox(const std::string& name = "House.pln",
                                        bool untitled = false) {
    Scene s;
    s.pb.SetInfo(name, untitled);
    s.Box(API_WallID, 1, {0, 0, 0}, {12.5, 8, 3});
    return s.Build();
}

TEST(ModelExportNames, StripProjectExtension) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"House.PLN", "House"}, {"House.pln.bak", "House.pln.bak"},
        {".pln", ".pln"},       {"a.plp", "a"},
        {"b.PLA", "b"},         {"c.Mod", "c"},
        {"d.tpl", "d"},         {"e.pln.pla", "e.pln"},
        {"plain", "plain"},     {"", ""},
        {"x.pl", "x.pl"},       {"Haus \xC3\xBC.pln", "Haus \xC3\xBC"},
    };
    for (const auto& r : rows) EXPECT_EQ(StripProjectExtension(r.in), r.out) << r.in;
}

TEST(ModelExportNames, SanitizeFileStem) {
    const std::string hundred(100, 'a');
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"  My:Project?  ", "My_Project_"},
        {"a<b>c|d", "a_b_c_d"},
        {"...\t", ""},
        {hundred, std::string(80, 'a')},
        {"a\x01"
         "b\x7f"
         "c\n",
         "abc"},
        {"q\"s*t/u\\v", "q_s_t_u_v"},
        {"\tx. ", "x"},
        {"3D / All", "3D _ All"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},  // bytes 0x80 and above are kept
        {"  " + std::string(85, 'b') + "  ", std::string(80, 'b')},
    };
    for (const auto& r : rows) EXPECT_EQ(SanitizeFileStem(r.in), r.out) << r.in;
}

TEST(ModelExportNames, ToUtf8) {
    EXPECT_EQ(ToUtf8(GS::UniString()), "");
    EXPECT_EQ(ToUtf8(GS::UniString("Grundri\xC3\x9F 3D")), "Grundri\xC3\x9F 3D");
}

class ModelExportDriver : public ExportTest {};

TEST_F(ModelExportDriver, NamesFromProjectAndWindow) {
    const struct {
        const char* name;
        bool untitled;
        API_WindowTypeID window;
        const char* windowName;
        const char* project;
        const char* view;
        const char* file;
    } rows[] = {
        {"House.PLN", false, APIWind_3DModelID, "3D / All", "House", "3D / All", "House.glb"},
        {"House.pln.bak", false, APIWind_3DModelID, "3D / All", "House.pln.bak", "3D / All",
         "House.pln.bak.glb"},
        {".pln", false, APIWind_FloorPlanID, "1. Ground Floor", ".pln", "", "pln.glb"},
        {"", true, APIWind_3DModelID, "3D / All", "", "3D / All", "3D _ All.glb"},
        {"", true, APIWind_FloorPlanID, "1. Ground Floor", "", "", "archicad-model.glb"},
        {"Old.pln", true, APIWind_3DModelID, "", "", "", "archicad-model.glb"},
        {"...", false, APIWind_3DModelID, " .\t", "...", " .\t", "archicad-model.glb"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        FreshHost();
        Open(WallBox());
        vfsim::ProjectFileInfo info;
        info.untitled = r.untitled;
        info.name = r.name;
        host().SetProjectInfo(info);
        host().SetCurrentWindow(r.window, r.windowName);
        const ModelExportResult res = Export();
        EXPECT_EQ(res.err, NoError);
        EXPECT_EQ(res.projectName, r.project);
        EXPECT_EQ(res.viewName, r.view);
        EXPECT_EQ(res.fileName, r.file);
        EXPECT_EQ(res.appVersion, "Archicad 27.1 build 4010");
    }
}

TEST_F(ModelExportDriver, SuccessLogsTheSummaryLines) {
    Open(WallBox());
    MarkLog();
    const ModelExportResult r = Export();
    ASSERT_EQ(r.err, NoError) << r.message;
    EXPECT_FALSE(r.empty);
    EXPECT_EQ(r.message, "");
    ASSERT_TRUE(ParseGlb(r.glb));
    EXPECT_EQ(r.visibleElements, 1u);
    EXPECT_EQ(r.walkedElements, 1);
    EXPECT_EQ(r.stats.triangles, 12u);
    EXPECT_EQ(r.stats.vertices, 24u);
    EXPECT_DOUBLE_EQ(r.stats.bbox[0], 12.5);
    EXPECT_DOUBLE_EQ(r.stats.bbox[1], 3.0);
    EXPECT_DOUBLE_EQ(r.stats.bbox[2], 8.0);
    const std::vector<std::string> expected = {
        "[INFO ] ModelExport: 3D-capable elements=1, on a visible layer=1",
        "[INFO ] ModelExport: building envelope from anchor elements: 12.5 x 8.0 m",
        "[INFO ] ModelExport:   Wall                      12 tris (100.0%) from     1 elem, span "
        "12.5 x 8.0 x 3.0 m",
        "[INFO ] ModelExport: 0 of 1 materials coloured from their attribute (0 differed from "
        "ModelerAPI)",
        "[INFO ] ModelExport: walked 1 model element(s); 1 contributed geometry; zones skipped=0, "
        "openings skipped=0, "
        "site/terrain skipped=0, vegetation polys skipped=0, outside building skipped=0 (0 tris), "
        "body exc=0, "
        "polygon exc=0",
        "[INFO ] ModelExport: 12 triangles exported (0 degenerate, 0 non-finite dropped), bbox "
        "12.500000 x 3.000000 x "
        "8.000000 m, glb " +
            std::to_string(r.glb.size()) + " bytes, 24 verts, 1 materials, 0 textures (0 KB)",
    };
    EXPECT_EQ(Log(true), expected);
}

// Every failure of the host session: the result, and the previous sight selected again.
TEST_F(ModelExportDriver, FailureTable) {
    const auto code = [](GSErrCode e) { return std::to_string(e); };
    const struct {
        vfsim::Fault fault;
        std::string message;
        GSErrCode err;
        bool exception;
    } rows[] = {
        {{"ACAPI_Sight_CreateSight", APIERR_NOPLAN},
         "could not create a 3D sight (err " + code(APIERR_NOPLAN) + ")",
         APIERR_NOPLAN,
         false},
        {{"ACAPI_Sight_SelectSight", APIERR_BADID},
         "could not select the 3D sight (err " + code(APIERR_BADID) + ")",
         APIERR_BADID,
         false},
        {{"ACAPI_Element_GetElemList", APIERR_NOPLAN},
         "could not list the 3D-visible elements (err " + code(APIERR_NOPLAN) + ")",
         APIERR_NOPLAN,
         false},
        {{"ACAPI_ModelAccess_GenerateModelWithSeparateComponents", APIERR_REFUSEDCMD},
         "could not generate the 3D model (err " + code(APIERR_REFUSEDCMD) + ")",
         APIERR_REFUSEDCMD,
         false},
        {{"ACAPI_Sight_GetSelectedSightModel", APIERR_MEMFULL},
         "could not read the generated 3D model (err " + code(APIERR_MEMFULL) + ")",
         APIERR_MEMFULL,
         false},
        {{"ModelerAPI::Model::GetElementCount", APIERR_GENERAL, 1, false, true},
         "an unexpected error occurred while reading the 3D model",
         APIERR_GENERAL,
         true},
        {{"ModelerAPI::Model::GetElement", APIERR_GENERAL, 1, false, true},
         "an unexpected error occurred while reading the 3D model",
         APIERR_GENERAL,
         true},
        {{"ModelerAPI::Element::GetType", APIERR_GENERAL, 1, false, true},
         "an unexpected error occurred while reading the 3D model",
         APIERR_GENERAL,
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.fault.op);
        FreshHost();
        Open(WallBox());
        host().PlanFault(r.fault);
        MarkLog();
        const ModelExportResult res = Export();
        EXPECT_EQ(res.err, r.err);
        EXPECT_FALSE(res.empty);
        EXPECT_EQ(res.message, r.message);
        EXPECT_TRUE(res.glb.empty());
        EXPECT_EQ(res.fileName, "House.glb");  // what was found before the failure stays
        EXPECT_EQ(Logged("ModelExport: exception during export"), r.exception);
        if (r.exception) {
            EXPECT_EQ(res.visibleElements, 1u);
        }
    }
}

// Host calls whose failure only leaves a name or a log line out (or the version at zero).
TEST_F(ModelExportDriver, FailuresThatOnlyLeaveSomethingOut) {
    const struct {
        vfsim::Fault fault;
        const char* project;
        const char* view;
        const char* app;
        bool countLine;
        bool sightDeleted;
    } rows[] = {
        {{"ACAPI_ProjectOperation_Project"},
         "",
         "3D / All",
         "Archicad 27.1 build 4010",
         true,
         true},
        {{"ACAPI_Window_GetCurrentWindow"}, "House", "", "Archicad 27.1 build 4010", true, true},
        {{"ACAPI_GetReleaseNumber"}, "House", "3D / All", "Archicad 0.0 build 0", true, true},
        {{"ACAPI_Element_GetElemList", APIERR_GENERAL, 2},
         "House",
         "3D / All",
         "Archicad 27.1 build 4010",
         false,
         true},
        {{"ACAPI_Sight_DeleteSight"}, "House", "3D / All", "Archicad 27.1 build 4010", true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.fault.op);
        FreshHost();
        Open(WallBox());
        host().PlanFault(r.fault);
        MarkLog();
        const ModelExportResult res = Export({}, r.sightDeleted);
        EXPECT_EQ(res.err, NoError) << res.message;
        EXPECT_FALSE(res.glb.empty());
        EXPECT_EQ(res.projectName, r.project);
        EXPECT_EQ(res.viewName, r.view);
        EXPECT_EQ(res.appVersion, r.app);
        EXPECT_EQ(LogStartingWith("ModelExport: 3D-capable elements=").size(),
                  r.countLine ? 1u : 0u);
    }
}

TEST_F(ModelExportDriver, NothingToExport) {
    enum Setup { HiddenElement, HiddenLayer, NoModel, OnlyZone, Degenerate };
    const struct {
        Setup setup;
        const char* message;
        const char* countLine;
    } rows[] = {
        {HiddenElement, "nothing is visible in 3D",
         "ModelExport: 3D-capable elements=0, on a visible layer=0"},
        {HiddenLayer, "nothing is visible in 3D",
         "ModelExport: 3D-capable elements=1, on a visible layer=0"},
        {NoModel, "the generated 3D model is empty",
         "ModelExport: 3D-capable elements=1, on a visible layer=1"},
        {OnlyZone, "no triangles were produced",
         "ModelExport: 3D-capable elements=1, on a visible layer=1"},
        {Degenerate, "no triangles were produced",
         "ModelExport: 3D-capable elements=1, on a visible layer=1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.message);
        FreshHost();
        Scene s;
        switch (r.setup) {
            case HiddenElement:
                AddBox(
                    s.pb.AddElement(API_WallID, s.layer).ShownIn3D(false).AddComponent(1).AddBody(),
                    {0, 0, 0}, {1, 1, 1}, s.grey);
                break;
            case HiddenLayer: {
                const UInt32 hidden = s.pb.AddLayer("Hidden", false);
                AddBox(s.pb.AddElement(API_WallID, hidden).AddComponent(1).AddBody(), {0, 0, 0},
                       {1, 1, 1}, s.grey);
                break;
            }
            case NoModel:
                s.pb.AddElement(API_WallID, s.layer);
                break;
            case OnlyZone:
                s.Box(API_ZoneID, 20, {0, 0, 0}, {4, 4, 2.5});
                break;
            case Degenerate:
                s.Body(API_WallID, 1)
                    .AddFace({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, s.grey);  // collinear
                break;
        }
        Open(s.Build());
        MarkLog();
        const ModelExportResult res = Export();
        EXPECT_EQ(res.err, NoError);
        EXPECT_TRUE(res.empty);
        EXPECT_EQ(res.message, r.message);
        EXPECT_TRUE(res.glb.empty());
        EXPECT_TRUE(Logged(r.countLine));
        EXPECT_TRUE(LogStartingWith("ModelExport: walked").size() ==
                    (r.setup >= OnlyZone ? 1u : 0u));
    }
}

}  // namespace
}  // namespace mxtest
