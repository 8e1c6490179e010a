// The extract command on the demo house with the real capture and mask in the simulated 3D
// window: per category and per element, native and tiled, with a safe frame and on a display
// scaled by 2. What vfservice stored is checked against the window's own truth: the beauty has
// the safe frame's aspect, the mask is the beauty's size and agrees with the element under each
// pixel off element edges; the host is as before and the temporary files are gone.
#include "ExtractCommandFixture.h"
#include "Project/ProjectFile.h"
#include "RatioMaskFixture.h"

namespace extracttest {
namespace {

class ExtractViewTest : public ExtractCommandTest {
protected:
    void SetUp() override {
        ExtractCommandTest::SetUp();
        std::string error;
        project =
            vfsim::LoadProject(fs::path(VF_SOURCE_DIR) / "Samples" / "demo-house.json", &error);
        ASSERT_TRUE(project) << error;
        host().SetProject(project);
        host().SetCurrentWindow(APIWind_3DModelID, project->Window3DName());
    }
    std::shared_ptr<vfsim::Project> project;
};

struct Row {
    const char* what;
    Int16 width, height;  // the 3D window, in window units
    int scale;            // display scale
    Int32 longEdge;       // highResLongEdge
    bool perElement;
    int tiles;             // the tile factor the capture must choose
    Int16 renderW = 1920;  // the safe frame
    Int16 renderH = 1080;
};

TEST_F(ExtractViewTest, TheDemoHouseArrivesAsAnAlignedBeautyAndMask) {
    const Row rows[] = {
        {"native, per category", 1600, 1000, 1, 1600, false, 1},
        {"native, per element", 1600, 1000, 1, 1600, true, 1},
        {"tiled 2x2, per category", 800, 500, 1, 1600, false, 2},
        {"tiled 2x2, per element", 800, 500, 1, 1600, true, 2},
        {"display scale 2", 720, 450, 2, 1440, false, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        svc.Control({{"reset", true}});
        std::string error;
        ASSERT_TRUE(vfsim::view::SetDisplayScale(r.scale));
        ASSERT_TRUE(vfsim::view::SetWindowSize(r.width, r.height, &error)) << error;
        ASSERT_TRUE(vfsim::view::SetSafeFrame(r.renderW, r.renderH, true, &error)) << error;
        // What the window shows, per pixel.
        const maskcheck::Truth truth = maskcheck::TruthOf(rmtest::Truth(), r.perElement);
        const size_t logged = LogMessages().size();

        ExtractOptions options;
        options.highResLongEdge = r.longEdge;
        options.maskSplitInstances = r.perElement;
        EXPECT_EQ(ExtractAndWait(options), NoError);
        EXPECT_EQ(LastReport(), kComplete);

        const json stored = Stored();
        ASSERT_EQ(stored.size(), 1u);
        const json& scene = stored[0];
        ASSERT_FALSE(scene["mask"].is_null());
        // The picture the beauty was cut from: the window's pixels times the tile factor.
        const int canvasW = r.width * r.scale * r.tiles;
        const int canvasH = r.height * r.scale * r.tiles;
        const Vantagefield::SafeFrameRect crop =
            Vantagefield::ComputeSafeFrameCrop(canvasW, canvasH, r.renderW, r.renderH);
        ASSERT_TRUE(crop.active);
        EXPECT_EQ(scene["viewport"]["width"], crop.width);
        EXPECT_EQ(scene["viewport"]["height"], crop.height);
        EXPECT_EQ(scene["mask"]["width"], crop.width);
        EXPECT_EQ(scene["mask"]["height"], crop.height);
        const double aspect = static_cast<double>(crop.width) / crop.height;
        EXPECT_NEAR(aspect, static_cast<double>(r.renderW) / r.renderH, 1.0 / crop.height);

        const fs::path folder = scene["folder"].get<std::string>();
        const rmtest::Image mask = rmtest::ReadPng(folder / "mask.png");
        ASSERT_EQ(mask.width, crop.width);
        const maskcheck::Agreement a = rmtest::Agree(mask, truth, r.tiles, crop);
        EXPECT_EQ(a.foreign, 0u);
        EXPECT_GE(a.offEdge.Share(), 0.99) << maskcheck::TableRow(r.what, a);

        const auto messages = LogMessages();
        const std::vector<std::string> since(messages.begin() + static_cast<long>(logged),
                                             messages.end());
        const bool scaled = r.scale != 1;
        EXPECT_EQ(std::count_if(since.begin(), since.end(),
                                [](const std::string& m) {
                                    return m.rfind("ExtractCommand: capture canvas ", 0) == 0;
                                }),
                  scaled ? 1 : 0);
    }
}

// Faults of the host on the way: the capture's answer decides, the flag is clear, the window is
// as before and no temporary file stays.
TEST_F(ExtractViewTest, HostFaultsOnTheWay) {
    struct FaultRow {
        const char* what;
        std::function<void()> plan;
        std::string message;
        bool stored;
    } rows[] = {
        {"plan window current",
         [this] { host().SetCurrentWindow(APIWind_FloorPlanID, "Floor Plan"); },
         "Vantagefield: please open a 3D view before extracting.", false},
        {"projection cannot be read",
         [this] {
             host().PlanFault({"ACAPI_View_Get3DProjectionSets", APIERR_GENERAL});
         },
         "Vantagefield: could not capture the 3D view.", false},
        {"the saved picture is empty",
         [] { vfsim::view::PlanPictureFault(vfsim::PictureFault::EmptyFile); },
         "Vantagefield: failed to read the captured image.", false},
        {"the mask's BMP cannot be saved: beauty only",
         [this] {
             host().PlanFault({"ACAPI_ProjectOperation_Save", APIERR_GENERAL, 2});
         },
         kComplete, true},
    };
    for (const FaultRow& r : rows) {
        SCOPED_TRACE(r.what);
        svc.Control({{"reset", true}});
        host().SetCurrentWindow(APIWind_3DModelID, project->Window3DName());
        host().ClearFaults();
        r.plan();
        ExtractOptions options;
        options.highResLongEdge = 0;  // the native capture: one save before the mask's
        EXPECT_EQ(ExtractAndWait(options), NoError);
        EXPECT_EQ(LastReport(), r.message);
        const json stored = Stored();
        ASSERT_EQ(stored.size(), r.stored ? 1u : 0u);
        if (r.stored) {
            EXPECT_TRUE(stored[0]["mask"].is_null());
        }
    }
    host().ClearFaults();
}

// The host refuses to put the 3D window back, twice: the scene still goes to the service, and the
// user hears in a dialog what is left changed.
TEST_F(ExtractViewTest, AWindowTheHostWillNotRestoreIsNamedToTheUser) {
    const struct {
        const char* what;
        Int32 longEdge;  // 1600 on the 800 x 500 window: 2 x 2 tiles
        vfsim::Fault fault;
        std::string line;  // the ERROR line
        std::string left;  // what the dialog names
        bool mask;         // a mask still goes with the scene
    } rows[] = {
        {"the highlight is not cleared",
         0,
         {"ACAPI_UserInput_ClearElementHighlight", APIERR_GENERAL, 1, true},
         "RatioMask: could not clear the element highlight (err=" + std::to_string(APIERR_GENERAL) +
             ")",
         "its elements are still highlighted in the mask's colours",
         true},
        // Four tiles, then the restore; a mask of the magnified window would not match the image.
        {"the tiles' zoom is not taken back",
         1600,
         {"ACAPI_View_Change3DWindowSets", APIERR_GENERAL, 5, true},
         "TiledCapture: could not restore the 3D window settings (err=" +
             std::to_string(APIERR_GENERAL) + ")",
         "it still shows the last tile of the capture, magnified 2 times",
         false},
    };
    std::string error;
    ASSERT_TRUE(vfsim::view::SetWindowSize(800, 500, &error)) << error;
    API_3DWindowInfo window;
    ASSERT_EQ(ACAPI_View_Get3DWindowSets(&window), NoError);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        svc.Control({{"reset", true}});
        host().ClearReport();
        host().PlanFault(r.fault);
        ExtractOptions options;
        options.highResLongEdge = r.longEdge;
        expectViolations = true;  // the window stays changed: nobody can help that but the user
        ASSERT_EQ(Vantagefield::RunExtractAndUpload(options), NoError);
        ASSERT_TRUE(host().RunUntil(
            [&] { return !Vantagefield::IsExtractInProgress() && LastReport() == kComplete; },
            60s));
        host().ClearFaults();
        const json stored = Stored();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["mask"].is_null(), !r.mask);
        const auto report = host().Report();
        ASSERT_EQ(report.size(), 2u);
        EXPECT_EQ(report[0].text,
                  "Vantagefield: the 3D window could not be restored: " + r.left + ".");
        EXPECT_TRUE(report[0].alert);
        EXPECT_EQ(CountLog(r.line), 1u);
        // Put right for the next row, as the user would.
        ASSERT_EQ(ACAPI_UserInput_ClearElementHighlight(), NoError);
        ASSERT_EQ(Vantagefield::ve_detail::ApplyWindowInfo(window), NoError);
        host().ClearViolations();
    }
}

}  // namespace
}  // namespace extracttest
