// The mask renderer's steps in the simulated host: the colours per category and per element, the
// element lists, the engine switch and its restore, the canvas alignment and the safe frame, and
// every failure of its table by fault injection. The host's style, highlight and temporary folder
// are checked after every call.
#include <algorithm>

#include "RatioMaskFixture.h"

namespace rmtest {
namespace {

using Vantagefield::ColorForIndex;
using Vantagefield::SafeFrameRect;

constexpr int32_t kWindowW = 800, kWindowH = 600;

// Boxes in a row along x, one per type; returns their identifiers in that order.
std::vector<API_Guid> AddRow(mxtest::Scene& s, const std::vector<API_ElemTypeID>& types) {
    std::vector<API_Guid> ids;
    double x = 0;
    for (API_ElemTypeID t : types) {
        auto& e = s.pb.AddElement(t, s.layer);
        mxtest::AddBox(e.AddComponent(1).AddBody(), {x, 0, 0}, {x + 2, 2, 2 + x / 4}, s.grey);
        ids.push_back(e.Guid());
        x += 3;
    }
    return ids;
}

class RatioMaskTest : public MaskTest {
protected:
    void OpenScene(mxtest::Scene& s) {
        Open(s.Build());
        std::string error;
        ASSERT_TRUE(vfsim::view::SetWindowSize(kWindowW, kWindowH, &error)) << error;
    }
    void OpenTypes(const std::vector<API_ElemTypeID>& types) {
        mxtest::Scene s;
        ids_ = AddRow(s, types);
        OpenScene(s);
    }
    // The colours the mask shows on the pixels where the truth shows `element`, away from its
    // edges, with how many pixels each.
    std::map<uint32_t, size_t> ColoursOf(const Image& mask, const vfsim::TruthRender& t,
                                         const API_Guid& element) {
        std::map<uint32_t, size_t> out;
        for (int32_t y = 1; y + 1 < t.height; ++y)
            for (int32_t x = 1; x + 1 < t.width; ++x) {
                const UInt32 e = t.pixels[static_cast<size_t>(y) * t.width + x];
                if (e == 0 || t.entries[e].guid != element) continue;
                bool inner = true;
                for (int d : {-1, 1})
                    inner = inner && t.pixels[static_cast<size_t>(y + d) * t.width + x] == e &&
                            t.pixels[static_cast<size_t>(y) * t.width + x + d] == e;
                if (inner) ++out[Packed(mask.At(x, y))];
            }
        return out;
    }
    uint32_t MainColourOf(const Image& mask, const vfsim::TruthRender& t, const API_Guid& id) {
        const auto colours = ColoursOf(mask, t, id);
        EXPECT_FALSE(colours.empty()) << "the element is seen";
        uint32_t best = 0;
        size_t n = 0;
        for (const auto& [c, count] : colours)
            if (count > n) best = c, n = count;
        return best;
    }
    std::vector<API_Guid> ids_;
};

TEST_F(RatioMaskTest, PerCategoryColours) {
    OpenTypes({API_WallID, API_SlabID, API_ObjectID, API_LampID, API_SkylightID, API_ZoneID});
    const vfsim::TruthRender truth = Truth();
    const Rendered r = Render({});
    ASSERT_EQ(r.result.err, NoError);
    EXPECT_EQ(r.result.categoryCount, 3);  // walls, slabs, objects with the lamp
    ASSERT_EQ(r.mask.width, truth.width);
    ASSERT_EQ(r.mask.height, truth.height);
    const struct {
        size_t element;
        int32_t index;
    } kRows[] = {{0, 0}, {1, 1}, {2, 9}, {3, 9}, {4, kOtherIndex}, {5, kOtherIndex}};
    for (const auto& row : kRows) {
        EXPECT_EQ(MainColourOf(r.mask, truth, ids_[row.element]), Packed(ColorForIndex(row.index)))
            << "element " << row.element;
    }
    EXPECT_EQ(ColorForIndex(0), (Rgb8{15, 15, 15}));
    EXPECT_EQ(ColorForIndex(1), (Rgb8{146, 221, 34}));
    EXPECT_EQ(ColorForIndex(kOtherIndex), (Rgb8{109, 240, 34}));

    size_t foreground = 0;
    for (int32_t y = 0; y < r.mask.height; ++y)
        for (int32_t x = 0; x < r.mask.width; ++x)
            foreground += r.mask.At(x, y) != Rgb8{255, 255, 255};
    EXPECT_DOUBLE_EQ(r.result.foregroundFraction,
                     static_cast<double>(foreground) / (r.mask.width * r.mask.height));
    char ready[96];
    std::snprintf(ready, sizeof ready, "INFO RatioMask: mask ready %dx%d (foreground %f)",
                  r.mask.width, r.mask.height, r.result.foregroundFraction);
    EXPECT_EQ(MaskLog(), (std::vector<std::string>{
                             "INFO RatioMask: switched the current style's contour lines off for "
                             "the capture pair (restored afterwards)",
                             "INFO RatioMask: highlighting 4 elements across 3 categories "
                             "(per-category colours)",
                             ready}));
}

// 2183 elements, one more than the instance colours: the last one wraps to index 15, the colour
// of the first, and the wrap is told once.
TEST_F(RatioMaskTest, PerElementColoursWrapAfter2182) {
    mxtest::Scene s;
    std::vector<API_Guid> walls, slabs;
    // Small boxes on a 47 x 47 grid; the last two slabs are the two halves of the plate they stand
    // on, so they are well seen.
    for (int i = 0; i < 2183; ++i) {
        const double x = (i % 47) * 1.0, y = (i / 47) * 1.0;
        auto& e = s.pb.AddElement(i < 2000 ? API_WallID : API_SlabID, s.layer);
        auto& body = e.AddComponent(1).AddBody();
        if (i < 2181)
            mxtest::AddBox(body, {x, y, 0}, {x + 0.8, y + 0.8, 0.5}, s.grey);
        else if (i == 2181)
            mxtest::AddBox(body, {-2, -2, -0.3}, {23.5, 49, 0}, s.grey);
        else
            mxtest::AddBox(body, {23.5, -2, -0.3}, {49, 49, 0}, s.grey);
        (i < 2000 ? walls : slabs).push_back(e.Guid());
    }
    OpenScene(s);
    const vfsim::TruthRender truth = Truth();
    MaskOptions options;
    options.splitInstances = true;
    const Rendered r = Render(options);
    ASSERT_EQ(r.result.err, NoError);
    EXPECT_EQ(r.result.categoryCount, 2);
    const std::vector<std::string> log = MaskLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[1],
              "WARN RatioMask: more than 2182 elements - instance colours wrapped and now repeat");
    EXPECT_EQ(log[2],
              "INFO RatioMask: highlighting 2183 elements across 2 categories (per-instance "
              "colours)");
    EXPECT_EQ(std::count(log.begin(), log.end(), log[1]), 1);
    EXPECT_EQ(MainColourOf(r.mask, truth, walls.front()), Packed(ColorForIndex(15)));
    EXPECT_EQ(MainColourOf(r.mask, truth, walls[1]), Packed(ColorForIndex(16)));
    EXPECT_EQ(MainColourOf(r.mask, truth, slabs[181]), Packed(ColorForIndex(2196)));
    EXPECT_EQ(MainColourOf(r.mask, truth, slabs.back()), Packed(ColorForIndex(15)));
}

TEST_F(RatioMaskTest, OnlyMeshesAreListedOfMeshesAndZones) {
    OpenTypes({API_ZoneID, API_MeshID, API_ZoneID});
    const vfsim::TruthRender truth = Truth();
    const Rendered r = Render({});
    ASSERT_EQ(r.result.err, NoError);
    EXPECT_EQ(r.result.categoryCount, 1);
    EXPECT_EQ(MainColourOf(r.mask, truth, ids_[1]), Packed(ColorForIndex(11)));
    EXPECT_EQ(MainColourOf(r.mask, truth, ids_[0]), Packed(ColorForIndex(kOtherIndex)));
    const std::vector<std::string> log = MaskLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "INFO RatioMask: highlighting 1 elements across 1 categories "
                        "(per-category colours)"),
              log.end());
}

TEST_F(RatioMaskTest, NothingToMask) {
    const struct {
        const char* name;
        std::vector<API_ElemTypeID> types;
        bool hideAll;
    } kRows[] = {
        {"zones only", {API_ZoneID, API_ZoneID}, false},
        {"no element shown in 3D", {API_WallID, API_SlabID}, true},
        {"empty project", {}, false},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        OpenTypes(row.types);
        if (row.hideAll)
            for (const API_Guid& g : ids_) project_->SetShownIn3D(g, false);
        vfsim::view::ClearJournal();
        const Rendered r = Render({});
        EXPECT_EQ(r.result.err, NoError);
        EXPECT_TRUE(r.result.maskPath.IsEmpty());
        EXPECT_EQ(r.result.categoryCount, 0);
        EXPECT_EQ(r.result.foregroundFraction, -1.0);
        EXPECT_EQ(MaskLog().back(), "WARN RatioMask: no 3D-visible elements; skipping mask");
        for (const auto& call : vfsim::view::Journal())
            EXPECT_NE(call.op, "ACAPI_ProjectOperation_Save") << "nothing is captured";
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST_F(RatioMaskTest, NeedsThe3DWindow) {
    OpenTypes({API_WallID});
    host().SetCurrentWindow(APIWind_FloorPlanID, "1. Ground Floor");
    const Rendered r = Render({});
    EXPECT_EQ(r.result.err, APIERR_BADWINDOW);
    EXPECT_EQ(
        MaskLog(),
        (std::vector<std::string>{"WARN RatioMask: current window is not 3D; skipping mask"}));
}

// The style changes of a run, in order: the engine and whether contour lines are drawn.
std::vector<std::pair<int, bool>> StyleChanges() {
    std::vector<std::pair<int, bool>> out;
    for (const auto& call : vfsim::view::Journal())
        if (call.op == "ACAPI_View_Change3DStyle" && call.result == NoError)
            out.emplace_back(call.engine, call.contours);
    return out;
}

// The capture pair is taken with the OpenGL engine and without contour lines, in one change of
// the style, which comes back afterwards on every path; a style that cannot be read stays as it
// is, a refused contour change leaves the lines in the pair, a refused engine switch ends the
// mask. The host's style and highlight are checked after every run (Render).
TEST_F(RatioMaskTest, CaptureStyleIsSwitchedForThePairAndRestored) {
    const std::string kEngine =
        "INFO RatioMask: switched the current style to the OpenGL engine for the capture pair "
        "(restored afterwards)";
    const std::string kContours =
        "INFO RatioMask: switched the current style's contour lines off for the capture pair "
        "(restored afterwards)";
    const auto contoursRefused = [](GSErrCode err) {
        return "WARN RatioMask: the current style's contour lines could not be switched off (err=" +
               std::to_string(err) + "); capturing the pair with them";
    };
    const std::string kContoursRefused = contoursRefused(APIERR_BADPARS);
    const std::string kEngineRefused =
        "WARN RatioMask: vectorial engine active and the OpenGL switch failed; skipping mask "
        "(highlights would not render)";
    const vfsim::Fault kRefuseFirst{"ACAPI_View_Change3DStyle", APIERR_BADPARS, 1};
    const vfsim::Fault kRefuseAll{"ACAPI_View_Change3DStyle", APIERR_BADPARS, 1, true};
    const struct {
        const char* name;
        Int32 engine;
        bool contours;
        std::vector<vfsim::Fault> faults;
        GSErrCode err;
        std::vector<std::pair<int, bool>> changes;
        std::vector<std::string> lines;     // the style's lines of the log, in order
        bool teamworkWithoutRight = false;  // the host refuses to modify the style
    } kRows[] = {
        {"OpenGL, contours",
         APIEngine_OpenGL,
         true,
         {},
         NoError,
         {{1, false}, {1, true}},
         {kContours}},
        {"OpenGL, no contours", APIEngine_OpenGL, false, {}, NoError, {}, {}},
        {"vectorial, contours",
         APIEngine_Vectorial,
         true,
         {},
         NoError,
         {{1, false}, {0, true}},
         {kEngine, kContours}},
        {"vectorial, no contours",
         APIEngine_Vectorial,
         false,
         {},
         NoError,
         {{1, false}, {0, false}},
         {kEngine}},
        {"vectorial, the second save fails",
         APIEngine_Vectorial,
         true,
         {{"ACAPI_ProjectOperation_Save", APIERR_GENERAL, 2}},
         APIERR_GENERAL,
         {{1, false}, {0, true}},
         {kEngine, kContours}},
        {"the style cannot be read",
         APIEngine_Vectorial,
         true,
         {{"ACAPI_View_Get3DStyle", APIERR_GENERAL, 1}},
         NoError,
         {},
         {}},
        {"OpenGL, the contour change refused",
         APIEngine_OpenGL,
         true,
         {kRefuseFirst},
         NoError,
         {},
         {kContoursRefused}},
        {"vectorial, the contour change refused",
         APIEngine_Vectorial,
         true,
         {kRefuseFirst},
         NoError,
         {{1, true}, {0, true}},
         {kEngine, kContoursRefused}},
        {"vectorial, every change refused",
         APIEngine_Vectorial,
         true,
         {kRefuseAll},
         APIERR_GENERAL,
         {},
         {kEngineRefused}},
        {"OpenGL, contours, Teamwork without the right to modify styles",
         APIEngine_OpenGL,
         true,
         {},
         NoError,
         {},
         {contoursRefused(APIERR_NOACCESSRIGHT)},
         true},
        {"vectorial, every change refused by Teamwork",
         APIEngine_Vectorial,
         true,
         {},
         APIERR_GENERAL,
         {},
         {kEngineRefused},
         true},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        OpenTypes({API_WallID, API_SlabID});
        std::string error;
        ASSERT_TRUE(vfsim::view::SetEngine(row.engine, &error)) << error;
        API_3DStyle style;
        ASSERT_EQ(ACAPI_View_Get3DStyle(&style), NoError);
        style.shadCont = row.contours ? APIShadContours_Best : APIShadContours_Off;
        ASSERT_EQ(ACAPI_View_Change3DStyle(&style), NoError);
        ASSERT_EQ(ACAPI_View_Redraw(), NoError);
        if (row.teamworkWithoutRight) {
            vfsim::ProjectFileInfo info = host().ProjectInfo();
            info.teamwork = true;
            host().SetProjectInfo(info);
            vfsim::view::SetStyleModifyRight(false);
        }
        vfsim::view::ClearJournal();
        for (const auto& f : row.faults) host().PlanFault(f);
        const Rendered r = Render({});
        host().ClearFaults();
        EXPECT_EQ(r.result.err, row.err);
        EXPECT_EQ(StyleChanges(), row.changes);
        std::vector<std::string> lines;
        for (const std::string& l : MaskLog())
            if (l.find("style") != std::string::npos || l.find("OpenGL") != std::string::npos)
                lines.push_back(l);
        EXPECT_EQ(lines, row.lines);
        if (row.err == NoError || !row.changes.empty()) continue;
        for (const auto& call : vfsim::view::Journal())
            EXPECT_NE(call.op, "ACAPI_UserInput_SetElementHighlight") << "nothing is captured";
    }
}

// The style switched is the current one, whichever the user chose: its definition is what the
// guard puts back, and the project's other styles are never touched.
TEST_F(RatioMaskTest, TheGuardRestoresTheDefinitionItChanged) {
    OpenTypes({API_WallID});
    std::string error;
    ASSERT_TRUE(vfsim::view::AddStyle({"Hidden lines", APIEngine_Vectorial, true}, &error));
    ASSERT_TRUE(vfsim::view::SetCurrentStyle("Hidden lines", &error)) << error;
    vfsim::view::ClearJournal();
    const Rendered r = Render({});  // checks every definition and the current style
    ASSERT_EQ(r.result.err, NoError);
    std::vector<std::string> changed;
    for (const auto& call : vfsim::view::Journal())
        if (call.op == "ACAPI_View_Change3DStyle") changed.push_back(call.style);
    EXPECT_EQ(changed, (std::vector<std::string>{"Hidden lines", "Hidden lines"}));
    API_3DStyle current;
    ASSERT_EQ(ACAPI_View_Get3DStyle(&current), NoError);
    EXPECT_EQ(current.engineId, APIEngine_Vectorial);
    EXPECT_NE(current.shadCont, APIShadContours_Off);
}

// The style and the highlight are put back even when the host refuses once; when it refuses again
// the mask still ships, the ERROR line says so and the result names what is left changed.
TEST_F(RatioMaskTest, ARefusedRestoreIsTriedAgainAndOtherwiseReported) {
    const std::string styleLine =
        "ERROR RatioMask: could NOT restore the original 3D style - restore it manually via the "
        "3D Styles dialog";
    const std::string highlightLine =
        "ERROR RatioMask: could not clear the element highlight (err=" +
        std::to_string(APIERR_GENERAL) + ")";
    const struct {
        const char* what;
        vfsim::Fault fault;  // counted from the start of the render
        vfsim::Check left;   // the restore check that fires, when the state stays changed
        std::string line;
        std::vector<std::string> notRestored;
    } rows[] = {
        {"the style's restore refused once",
         {"ACAPI_View_Change3DStyle", APIERR_GENERAL, 2},
         vfsim::Check::MainThread,
         "",
         {}},
        {"the style's restore refused for good",
         {"ACAPI_View_Change3DStyle", APIERR_GENERAL, 2, true},
         vfsim::Check::Restore3DStyle,
         styleLine,
         {"its 3D style still uses the OpenGL engine of the mask"}},
        {"clearing the highlight refused once",
         {"ACAPI_UserInput_ClearElementHighlight", APIERR_GENERAL, 1},
         vfsim::Check::MainThread,
         "",
         {}},
        {"clearing the highlight refused for good",
         {"ACAPI_UserInput_ClearElementHighlight", APIERR_GENERAL, 1, true},
         vfsim::Check::RestoreHighlight,
         highlightLine,
         {"its elements are still highlighted in the mask's colours"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        OpenTypes({API_WallID});
        std::string error;
        ASSERT_TRUE(vfsim::view::SetEngine(APIEngine_Vectorial, &error)) << error;
        const bool leftChanged = !r.notRestored.empty();
        expectViolations = leftChanged;
        host().ClearViolations();
        host().PlanFault(r.fault);
        MarkLog();
        const auto before = host().TakeRestorePoint();
        const MaskResult result = Vantagefield::RatioMaskRenderer::RenderMask({}, {});
        host().ClearFaults();
        EXPECT_EQ(result.err, NoError);
        EXPECT_FALSE(result.maskPath.IsEmpty());
        fs::remove(result.maskPath.ToUtf8());
        EXPECT_EQ(result.notRestored, r.notRestored);
        EXPECT_EQ(host().VerifyRestored(before, "RenderMask"), !leftChanged);
        for (const auto& v : host().Violations()) EXPECT_EQ(v.check, r.left) << v.detail;
        const auto log = MaskLog();
        EXPECT_EQ(std::count(log.begin(), log.end(), r.line), leftChanged ? 1 : 0) << r.line;
        host().ClearViolations();
    }
}

TEST_F(RatioMaskTest, CanvasAlignment) {
    OpenTypes({API_WallID, API_SlabID, API_RoofID});
    const Rendered native = Render({});
    ASSERT_EQ(native.result.err, NoError);
    ASSERT_EQ(native.mask.width, kWindowW);
    ASSERT_EQ(native.mask.height, kWindowH);
    const struct {
        const char* name;
        int32_t canvasW, canvasH;
        int32_t k;  // 0: refused
        std::string line;
    } kRows[] = {
        {"no canvas", 0, 0, 1, ""},
        {"no canvas height", 800, 0, 1, ""},
        {"same size", 800, 600, 1, ""},
        {"3 x 3 tiles", 2400, 1800, 3,
         "INFO RatioMask: NN-upscaled x3 onto the stitched beauty canvas (2400x1800)"},
        {"2 x 2 tiles", 1600, 1200, 2,
         "INFO RatioMask: NN-upscaled x2 onto the stitched beauty canvas (1600x1200)"},
        {"height off by 100", 2400, 1700, 0,
         "ERROR RatioMask: capture raster 800x600 != beauty canvas 2400x1700 (deferred-restore "
         "invariant broken?); skipping mask"},
        {"smaller canvas", 400, 300, 0,
         "ERROR RatioMask: capture raster 800x600 != beauty canvas 400x300 (deferred-restore "
         "invariant broken?); skipping mask"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        const Rendered r = Render({}, row.canvasW, row.canvasH);
        const std::vector<std::string> log = MaskLog();
        if (!row.line.empty()) {
            EXPECT_NE(std::find(log.begin(), log.end(), row.line), log.end());
        }
        if (row.k == 0) {
            EXPECT_EQ(r.result.err, APIERR_GENERAL);
            EXPECT_TRUE(r.result.maskPath.IsEmpty());
            continue;
        }
        ASSERT_EQ(r.result.err, NoError);
        ASSERT_EQ(r.mask.width, kWindowW * row.k);
        ASSERT_EQ(r.mask.height, kWindowH * row.k);
        size_t differ = 0;
        for (int32_t y = 0; y < r.mask.height; ++y)
            for (int32_t x = 0; x < r.mask.width; ++x)
                differ += r.mask.At(x, y) != native.mask.At(x / row.k, y / row.k);
        EXPECT_EQ(differ, 0u) << "each pixel becomes a k x k block of itself";
    }
}

TEST_F(RatioMaskTest, SafeFrame) {
    OpenTypes({API_WallID, API_SlabID, API_RoofID});
    const Rendered full = Render({}, 1600, 1200);
    ASSERT_EQ(full.result.err, NoError);
    const struct {
        const char* name;
        SafeFrameRect frame;
        bool fits;
    } kRows[] = {
        {"16:9 band", {0, 150, 1600, 900, true}, true},
        {"square", {200, 0, 1200, 1200, true}, true},
        {"inactive", {5, 5, 10, 10, false}, true},
        {"one column past the right", {1, 0, 1600, 1200, true}, false},
        {"below the bottom", {0, 1100, 1600, 200, true}, false},
        {"negative origin", {-1, 0, 100, 100, true}, false},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        MaskOptions options;
        options.safeFrame = row.frame;
        const Rendered r = Render(options, 1600, 1200);
        if (!row.fits) {
            EXPECT_EQ(r.result.err, APIERR_GENERAL);
            EXPECT_TRUE(r.result.maskPath.IsEmpty());
            EXPECT_EQ(
                MaskLog().back(),
                "ERROR RatioMask: safe-frame crop does not fit the mask canvas; skipping mask "
                "(never ship unaligned)");
            continue;
        }
        ASSERT_EQ(r.result.err, NoError);
        const SafeFrameRect f =
            row.frame.active ? row.frame : SafeFrameRect{0, 0, 1600, 1200, false};
        ASSERT_EQ(r.mask.width, f.width);
        ASSERT_EQ(r.mask.height, f.height);
        size_t differ = 0;
        for (int32_t y = 0; y < f.height; ++y)
            for (int32_t x = 0; x < f.width; ++x)
                differ += r.mask.At(x, y) != full.mask.At(x + f.x, y + f.y);
        EXPECT_EQ(differ, 0u);
    }
}

TEST_F(RatioMaskTest, Failures) {
    const std::string saveFailed =
        "ERROR RatioMask: BMP window save failed (err=" + std::to_string(APIERR_GENERAL) + ")";
    const struct {
        const char* name;
        std::vector<vfsim::Fault> faults;
        std::vector<std::pair<vfsim::PictureFault, int>> pictureFaults;
        std::string line;  // the renderer's last line; empty: none
    } kRows[] = {
        {"first save fails", {{"ACAPI_ProjectOperation_Save", APIERR_GENERAL, 1}}, {}, saveFailed},
        {"second save fails", {{"ACAPI_ProjectOperation_Save", APIERR_GENERAL, 2}}, {}, saveFailed},
        {"capture written empty", {}, {{vfsim::PictureFault::EmptyFile, 1}}, ""},
        {"reference written empty", {}, {{vfsim::PictureFault::EmptyFile, 2}}, ""},
        {"highlight refused",
         {{"ACAPI_UserInput_SetElementHighlight", APIERR_BADPARS, 1}},
         {},
         "ERROR RatioMask: element highlight failed (err=" + std::to_string(APIERR_BADPARS) + ")"},
        {"redraw refused",
         {{"ACAPI_View_Redraw", APIERR_GENERAL, 2}},
         {},
         "ERROR RatioMask: redraw failed (err=" + std::to_string(APIERR_GENERAL) + ")"},
        {"pair sizes diverge",
         {},
         {{vfsim::PictureFault::NarrowerByOne, 2}},
         "ERROR RatioMask: capture pair sizes diverge (800x600 vs 799x600); skipping mask"},
        {"no folder for the PNG",
         {{"ACAPI_ProjectSettings_GetSpecFolder", APIERR_GENERAL, 3}},
         {},
         "ERROR RatioMask: could not write the mask PNG"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        OpenTypes({API_WallID, API_SlabID});
        for (const auto& f : row.faults) host().PlanFault(f);
        for (const auto& [kind, nth] : row.pictureFaults) vfsim::view::PlanPictureFault(kind, nth);
        const Rendered r = Render({});
        host().ClearFaults();
        EXPECT_EQ(r.result.err, APIERR_GENERAL);
        EXPECT_TRUE(r.result.maskPath.IsEmpty());
        EXPECT_TRUE(TempFiles().empty());
        const std::vector<std::string> log = MaskLog();
        if (row.line.empty()) {
            EXPECT_EQ(log.size(), 2u) << "only the contour and highlighting lines";
        } else {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), row.line);
        }
    }
}

// A capture that is not a BMP: the header of the colour capture is logged and its bytes kept in
// the log folder.
TEST_F(RatioMaskTest, UndecodableCaptureIsDescribedAndKept) {
    const struct {
        const char* name;
        vfsim::PictureFault fault;
        int nth;
        std::string headerStart;
    } kRows[] = {
        // A PNG: signature 89 'P' 'N' 'G' ..., then the IHDR chunk's length and type.
        {"colour capture is a PNG", vfsim::PictureFault::WrongFormat, 1,
         "magic=?P dataOff=1212747008 hdrSize=21060 "},
        {"colour capture truncated", vfsim::PictureFault::TruncatedFile, 1, "magic=BM dataOff="},
        {"reference capture is a PNG", vfsim::PictureFault::WrongFormat, 2, "magic=BM dataOff="},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        OpenTypes({API_WallID});
        fs::remove(LogFolder() / "ratio_fail_a.bmp");
        vfsim::view::PlanPictureFault(row.fault, row.nth);
        const Rendered r = Render({});
        EXPECT_EQ(r.result.err, APIERR_GENERAL);
        EXPECT_TRUE(r.result.maskPath.IsEmpty());
        const std::string dump = vftest::ReadFile(LogFolder() / "ratio_fail_a.bmp");
        ASSERT_FALSE(dump.empty());
        const std::string expect =
            "ERROR RatioMask: BMP decode failed; header: size=" + std::to_string(dump.size()) +
            " " + row.headerStart;
        ASSERT_FALSE(MaskLog().empty());
        EXPECT_EQ(MaskLog().back().substr(0, expect.size()), expect);
    }
}

// A railing two pixels thick in front of a wall, with the contour lines the project saves: it
// shows in the mask where the truth shows it, with the window's anti-aliasing off and on.
TEST_F(RatioMaskTest, TwoPixelRailingShows) {
    for (const bool antiAlias : {false, true}) {
        SCOPED_TRACE(antiAlias ? "anti-aliased" : "sharp");
        mxtest::Scene s;
        s.Box(API_WallID, 1, {0, 0, 0}, {8, 0.3, 3});
        auto& railing = s.pb.AddElement(API_RailingID, s.layer);
        mxtest::AddBox(railing.AddComponent(1).AddBody(), {0, -0.6, 1.5}, {8, -0.58, 1.53}, s.grey);
        const API_Guid railingId = railing.Guid();
        OpenScene(s);
        vfsim::view::SetAntiAlias(antiAlias);
        API_3DStyle style;
        ASSERT_EQ(ACAPI_View_Get3DStyle(&style), NoError);
        ASSERT_NE(style.shadCont, APIShadContours_Off) << "the project saves its contour lines";

        const vfsim::TruthRender truth = Truth();
        // The fixture is what it says: the railing's columns are two pixels tall.
        std::map<int32_t, int32_t> rowsPerColumn;
        size_t railingPixels = 0;
        for (int32_t y = 0; y < truth.height; ++y)
            for (int32_t x = 0; x < truth.width; ++x) {
                const UInt32 e = truth.pixels[static_cast<size_t>(y) * truth.width + x];
                if (e == 0 || truth.entries[e].guid != railingId) continue;
                ++rowsPerColumn[x];
                ++railingPixels;
            }
        ASSERT_GT(rowsPerColumn.size(), 300u);
        size_t twoTall = 0;
        for (const auto& [x, rows] : rowsPerColumn) twoTall += rows == 2;
        EXPECT_GT(twoTall, rowsPerColumn.size() * 3 / 4);

        const Rendered r = Render({});
        ASSERT_EQ(r.result.err, NoError);
        size_t shown = 0;
        for (int32_t y = 0; y < truth.height; ++y)
            for (int32_t x = 0; x < truth.width; ++x) {
                const UInt32 e = truth.pixels[static_cast<size_t>(y) * truth.width + x];
                if (e != 0 && truth.entries[e].guid == railingId)
                    shown += r.mask.At(x, y) == ColorForIndex(8);
            }
        EXPECT_GE(shown, railingPixels * 95 / 100) << shown << " of " << railingPixels;
    }
}

}  // namespace
}  // namespace rmtest
