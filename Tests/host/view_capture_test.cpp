// The view extractor in the simulated host: the native and the tiled path with the decision
// between them, the safe-frame report, the temporary names, and every failure row, each checked
// against the simulator's journal, its restore point and the add-on's log.
#include <cmath>
#include <functional>
#include <regex>
#include <stdexcept>

#include "Extract/TiledCapture.h"
#include "Seams/Seams.h"
#include "ViewCaptureFixture.h"

namespace {

using Vantagefield::ExtractedView;
using vftest::PutZoom;
using vftest::RgbImage;
using vftest::ZoomOf;

class ViewCaptureTest : public vftest::ViewCaptureTest {};

// The tile factor follows the native long edge and the target; the canvas and the picture grow
// by it and the labels say which path was taken.
TEST_F(ViewCaptureTest, TileFactorTable) {
    struct Case {
        Int16 h, v;
        Int32 target;
        Int32 n;
    };
    const Case cases[] = {
        {400, 250, 500, 2},   // ceil(500 / 400) = 2
        {150, 100, 500, 4},   // ceil(3.33) = 4
        {150, 100, 1000, 4},  // ceil(6.67) = 7, clamped
        {400, 250, 400, 1},   // equal: no tiling
        {400, 250, 0, 1},     // a target of 0 never tiles
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.v) + " -> " +
                     std::to_string(c.target));
        SetWindow(c.h, c.v);
        RgbImage picture;
        const ExtractedView view = Extract(Options(c.target), &picture);
        ASSERT_EQ(view.err, NoError);
        EXPECT_EQ(view.canvasWidth, c.h * c.n);
        EXPECT_EQ(view.canvasHeight, c.v * c.n);
        EXPECT_EQ(view.camera.canvasWidth, view.canvasWidth);
        EXPECT_EQ(view.camera.canvasHeight, view.canvasHeight);
        EXPECT_EQ(picture.width, c.h * c.n);
        EXPECT_EQ(picture.height, c.v * c.n);
        EXPECT_TRUE(view.camera.windowValid);
        EXPECT_EQ(view.camera.window.hSize, c.h);
        const std::string l = std::to_string(c.h);
        if (c.n > 1) {
            EXPECT_TRUE(Logged("ViewExtractor: high-res: native ships " + l + " < target " +
                               std::to_string(c.target) + "; tiling " + std::to_string(c.n) + "x" +
                               std::to_string(c.n)));
            EXPECT_TRUE(
                Logged("ViewExtractor: captured current 3D view to temp JPEG (tiled high-res)"));
        } else {
            EXPECT_TRUE(Logged("ViewExtractor: high-res: native save " + l + "x" +
                               std::to_string(c.v) + " ships long edge " + l + " >= target " +
                               std::to_string(c.target) + "; no tiling needed"));
            EXPECT_TRUE(Logged("ViewExtractor: captured current 3D view to temp JPEG (WYSIWYG)"));
        }
        // Tiles were deleted as they were read: the native capture and one tile at most.
        EXPECT_LE(vfsim::view::PeakTempFiles(), 2u);
    }
}

// The 800 x 500 window with the zoom block (1, 1, 0, 0) at N = 2: four tile blocks in row-major
// order, then the incoming block once more.
TEST_F(ViewCaptureTest, ZoomBlocksOfTheTilesInOrder) {
    SetWindow(800, 500);
    SetZoom({1.0, 1.0, 0.0, 0.0});
    vfsim::view::ClearJournal();
    const ExtractedView view = Extract(Options(1600));
    ASSERT_EQ(view.err, NoError);
    const auto changes = Calls("ACAPI_View_Change3DWindowSets");
    const vfsim::ZoomBlock want[] = {
        {2, 2, 0, 0}, {2, 2, -800, 0}, {2, 2, 0, 500}, {2, 2, -800, 500}, {1, 1, 0, 0}};
    ASSERT_EQ(changes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(changes[i].zoom, want[i]) << i;
        EXPECT_TRUE(changes[i].setWindowSize && changes[i].setZoom) << i;
        EXPECT_EQ(changes[i].hSize, 800);
        EXPECT_EQ(changes[i].vSize, 500);
    }
    // Every change is followed by a rebuild, so the saved tile shows it.
    EXPECT_EQ(Calls("ACAPI_Database_RebuildCurrentDatabase").size(), 5u);
    EXPECT_EQ(Calls("ACAPI_ProjectOperation_Save").size(), 5u);
    EXPECT_EQ(view.canvasWidth, 1600);
}

TEST_F(ViewCaptureTest, ConsecutiveCapturesAndMaskFilesShareTheNumbering) {
    SetWindow(320, 200);
    ASSERT_EQ(Extract(Options(256)).err, NoError);
    const int first = SceneNumber(lastName);
    EXPECT_EQ(lastName, "VFD_scene_" + std::to_string(first) + ".jpg");
    ASSERT_EQ(Extract(Options(256)).err, NoError);
    EXPECT_EQ(lastName, "VFD_scene_" + std::to_string(first + 1) + ".jpg");
    IO::Location location;
    GS::UniString path;
    ASSERT_EQ(Vantagefield::ve_detail::ResolveTempPngLocation("", location, path), NoError);
    EXPECT_EQ(std::filesystem::path(path.ToUtf8()),
              host().TempFolder() / ("VFD_scene_" + std::to_string(first + 2) + ".png"));
    EXPECT_TRUE(TempFiles().empty()) << "resolving creates nothing";
    // A tiled capture uses one number per tile and one for the stitched file.
    ASSERT_EQ(Extract(Options(400)).err, NoError);
    EXPECT_EQ(lastName, "VFD_scene_" + std::to_string(first + 3 + 4 + 1) + ".jpg");
    // A folder of the caller's takes the files.
    Vantagefield::ExtractOptions o = Options(256);
    o.outputFolder = GS::UniString((root / "out").string());
    std::filesystem::create_directories(root / "out");
    const ExtractedView view = Extract(o);
    EXPECT_EQ(std::filesystem::path(view.imagePath.ToUtf8()).parent_path(), root / "out");
}

TEST_F(ViewCaptureTest, PlanWindowAndSwitchingTo3D) {
    host().SetCurrentWindow(APIWind_FloorPlanID, "1. Ground Floor");
    ExtractedView view = Extract(Options(256));
    EXPECT_EQ(view.err, APIERR_BADWINDOW);
    EXPECT_TRUE(view.imagePath.IsEmpty());
    EXPECT_TRUE(Calls("ACAPI_ProjectOperation_Save").empty());
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_TRUE(Logged("ViewExtractor: current window is not 3D; aborting"));
    EXPECT_FALSE(Vantagefield::IsCurrent3DWindow());

    Vantagefield::ExtractOptions o = Options(256);
    o.switchTo3D = true;
    vfsim::view::SetShowAllLeavesWindow(true);
    view = Extract(o);
    EXPECT_EQ(view.err, APIERR_BADWINDOW);
    EXPECT_TRUE(TempFiles().empty());
    vfsim::view::SetShowAllLeavesWindow(false);

    host().PlanFault({"ACAPI_View_ShowAllIn3D", APIERR_REFUSEDCMD});
    view = Extract(o);
    EXPECT_EQ(view.err, APIERR_REFUSEDCMD);
    EXPECT_TRUE(Logged("ViewExtractor: ACAPI_View_ShowAllIn3D failed"));

    view = Extract(o);
    EXPECT_EQ(view.err, NoError);
    EXPECT_TRUE(Logged("ViewExtractor: switching to 3D window (ShowAllIn3D)"));
    EXPECT_TRUE(Vantagefield::IsCurrent3DWindow());
}

// Failures of a host call before the picture exists end the capture with that call's code and
// leave no file.
TEST_F(ViewCaptureTest, HostFailuresBeforeThePicture) {
    struct Case {
        const char* op;
        const char* message;  // empty: none
    };
    const Case cases[] = {
        {"ACAPI_Window_GetCurrentWindow", "ViewExtractor: GetCurrentWindow failed"},
        {"ACAPI_View_Get3DProjectionSets", "ViewExtractor: Get3DProjectionSets failed"},
        {"ACAPI_ProjectSettings_GetSpecFolder", "ViewExtractor: cannot resolve temp folder"},
        {"ACAPI_ProjectOperation_Save", "ViewExtractor: ProjectOperation_Save (picture) failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        host().PlanFault({c.op, APIERR_MEMFULL});
        const ExtractedView view = Extract(Options(256));
        EXPECT_EQ(view.err, APIERR_MEMFULL);
        EXPECT_TRUE(view.imagePath.IsEmpty());
        EXPECT_TRUE(TempFiles().empty());
        EXPECT_TRUE(Logged(c.message));
        host().ClearFaults();
    }
}

TEST_F(ViewCaptureTest, WithoutWindowSettingsTheNativeCaptureShipsUncropped) {
    SetWindow(400, 300);
    std::string error;
    ASSERT_TRUE(vfsim::view::SetSafeFrame(1920, 1080, true, &error)) << error;
    host().PlanFault({"ACAPI_View_Get3DWindowSets", APIERR_GENERAL});
    RgbImage picture;
    const ExtractedView view = Extract(Options(2048), &picture);
    ASSERT_EQ(view.err, NoError);
    EXPECT_FALSE(view.camera.windowValid);
    EXPECT_EQ(view.canvasWidth, 0);
    EXPECT_EQ(view.canvasHeight, 0);
    EXPECT_FALSE(view.safeFramePending);
    EXPECT_EQ(picture.width, 400);
    EXPECT_TRUE(Calls("ACAPI_View_Change3DWindowSets").empty());
    EXPECT_TRUE(Logged("ViewExtractor: captured current 3D view to temp JPEG (WYSIWYG)"));
}

TEST_F(ViewCaptureTest, SafeFrameProbeAndPendingCrop) {
    SetWindow(1600, 1200);
    std::string error;
    ASSERT_TRUE(vfsim::view::SetSafeFrame(1920, 1080, true, &error)) << error;
    // The crop of the native picture ships 1600 wide: at the target, so nothing is tiled.
    ExtractedView view = Extract(Options(1600));
    ASSERT_EQ(view.err, NoError);
    EXPECT_TRUE(view.safeFramePending);
    EXPECT_EQ(view.safeFrame.x, 0);
    EXPECT_EQ(view.safeFrame.y, 150);
    EXPECT_EQ(view.safeFrame.width, 1600);
    EXPECT_EQ(view.safeFrame.height, 900);
    EXPECT_EQ(view.renderWidth, 1920);
    EXPECT_EQ(view.renderHeight, 1080);
    EXPECT_TRUE(
        Logged("ViewExtractor: high-res: native save 1600x1200 ships long edge 1600 >= "
               "target 1600; no tiling needed"));
    EXPECT_TRUE(
        Logged("ViewExtractor: safe-frame crop pending: capture 1600x1200 -> 1600x900 at "
               "(0,150), render aspect 1920:1080"));
    const auto probes = LogWith("ViewExtractor: RendImage probe:");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        probes[0],
        std::regex(R"(\[INFO \] ViewExtractor: RendImage probe: hSize=1920 vSize=1080 )"
                   R"(outResolution=-?\d+ proportional=[01] scaleType=1 bkgScaleType=-?\d+ )"
                   R"(partialRendering=[01] partialRect=\[t=-?\d+,l=-?\d+,b=-?\d+,r=-?\d+\] )"
                   R"(bkgPict=[01] bkgSkyRGB=\(\d+\.\d{6},\d+\.\d{6},\d+\.\d{6}\) )"
                   R"(bkgEarthRGB=\(\d+\.\d{6},\d+\.\d{6},\d+\.\d{6}\) )"
                   R"(bkgPictRect=\[t=-?\d+,l=-?\d+,b=-?\d+,r=-?\d+\] bkgResolution=-?\d+ )"
                   R"(bkgPictFile=(set|null))")))
        << probes[0];

    // The same aspect as the window: nothing to crop.
    ASSERT_TRUE(vfsim::view::SetSafeFrame(800, 600, true, &error)) << error;
    view = Extract(Options(1600));
    EXPECT_FALSE(view.safeFramePending);
    // Off: no crop whatever the size.
    ASSERT_TRUE(vfsim::view::SetSafeFrame(1000, 1000, false, &error)) << error;
    view = Extract(Options(1600));
    EXPECT_FALSE(view.safeFramePending);
    // Render 0 x 0 with the safe frame on: never cropped.
    ASSERT_TRUE(vfsim::view::SetSafeFrame(0, 0, true, &error)) << error;
    view = Extract(Options(1600));
    EXPECT_FALSE(view.safeFramePending);
    EXPECT_EQ(view.err, NoError);
}

TEST_F(ViewCaptureTest, SafeFrameDecidesTheLongEdgeAndCropsTheTiledCanvas) {
    SetWindow(300, 300);
    std::string error;
    ASSERT_TRUE(vfsim::view::SetSafeFrame(1920, 1080, true, &error)) << error;
    // The crop of 300 x 300 at 16:9 is 300 x 169: long edge 300, ceil(700 / 300) = 3.
    const ExtractedView view = Extract(Options(700));
    ASSERT_EQ(view.err, NoError);
    EXPECT_EQ(view.canvasWidth, 900);
    EXPECT_TRUE(view.safeFramePending);
    EXPECT_EQ(view.safeFrame.width, 900);
    EXPECT_EQ(view.safeFrame.height, 506);
    EXPECT_EQ(view.safeFrame.y, 197);
}

TEST_F(ViewCaptureTest, RenderSettingsUnreadable) {
    host().PlanFault({"ACAPI_Rendering_GetRenderingSets", APIERR_BADPARS});
    bool on = true;
    Int32 w = 5;
    Int32 h = 5;
    Vantagefield::ReadSafeFrameSettings(on, w, h);
    EXPECT_FALSE(on);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(Logged("ViewExtractor: RendImage probe: GetRenderingSets failed, err=" +
                       std::to_string(APIERR_BADPARS)));
    EXPECT_TRUE(LogWith("ViewExtractor: RendImage probe: hSize").empty());
}

// A failing tile save: tile (0,0)'s file is already gone, the error names (1,0), the window is
// back as it was and the native capture ships.
TEST_F(ViewCaptureTest, TileSaveFailsHalfway) {
    SetWindow(400, 250);
    const API_3DWindowInfo before = Window();
    // Saves: the native picture, tile (0,0), tile (1,0).
    host().PlanFault({"ACAPI_ProjectOperation_Save", APIERR_GENERAL, 3});
    const auto restorePoint = host().TakeRestorePoint();
    const ExtractedView view = Vantagefield::ExtractCurrentView(Options(800));
    ASSERT_EQ(view.err, NoError);
    EXPECT_EQ(view.canvasWidth, 400);
    EXPECT_EQ(host().CallCount("ACAPI_ProjectOperation_Save"), 3);
    // The journal holds the saves that ran: the native picture and tile (0,0), then one file.
    const auto saves = Calls("ACAPI_ProjectOperation_Save");
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[1].tempFilesAlive, 2u);
    EXPECT_EQ(TempFiles(), std::vector<std::filesystem::path>{view.imagePath.ToUtf8()})
        << "tile (0,0) was deleted as soon as it was read";
    std::filesystem::remove(view.imagePath.ToUtf8());
    EXPECT_TRUE(host().VerifyRestored(restorePoint, "ExtractCurrentView"));
    const std::string code = std::to_string(APIERR_GENERAL);
    EXPECT_TRUE(Logged("TiledCapture: tile (1,0): save failed, err=" + code));
    EXPECT_TRUE(Logged("ViewExtractor: tiled capture failed (err=" + code +
                       "); shipping the native capture (window restored)"));
    EXPECT_TRUE(Logged("ViewExtractor: captured current 3D view to temp JPEG (WYSIWYG)"));
    const auto changes = Calls("ACAPI_View_Change3DWindowSets");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().zoom, ZoomOf(before));
}

// The failure rows of the tiled capture, each with the window restored and the native capture
// shipped.
TEST_F(ViewCaptureTest, TiledCaptureFailureTable) {
    struct Case {
        std::string name;
        std::function<void()> plan;
        std::string message;
    };
    const std::string general = std::to_string(APIERR_GENERAL);
    const Case cases[] = {
        {"applying tile (1,1) fails",
         [&] {
             host().PlanFault({"ACAPI_View_Change3DWindowSets", APIERR_BADPARS, 4});
         },
         "TiledCapture: tile (1,1): ApplyWindowInfo failed, err=" + std::to_string(APIERR_BADPARS)},
        {"the rebuild of tile (0,0) fails",
         [&] {
             host().PlanFault({"ACAPI_Database_RebuildCurrentDatabase", APIERR_NOPLAN, 1});
         },
         "TiledCapture: tile (0,0): ApplyWindowInfo failed, err=" + std::to_string(APIERR_NOPLAN)},
        {"tile (0,1) written empty",
         [&] { vfsim::view::PlanPictureFault(vfsim::PictureFault::EmptyFile, 4); },
         "TiledCapture: tile (0,1): could not read the saved PNG back"},
        {"tile (1,1) not a picture",
         [&] { vfsim::view::PlanPictureFault(vfsim::PictureFault::TruncatedFile, 5); },
         "TiledCapture: stitch failed (2x2 tiles); shipping the native capture"},
        {"tile (1,0) one pixel narrower",
         [&] { vfsim::view::PlanPictureFault(vfsim::PictureFault::NarrowerByOne, 3); },
         "TiledCapture: stitch failed (2x2 tiles); shipping the native capture"},
        // All alike, but not the size asked of the host: never stitched into a canvas.
        {"every tile one pixel narrower than the window",
         [&] { vfsim::view::PlanPictureFault(vfsim::PictureFault::NarrowerByOne, 2, true); },
         "TiledCapture: stitch failed (2x2 tiles); shipping the native capture"},
    };
    SetWindow(400, 250);
    const API_3DWindowInfo before = Window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vfsim::view::ClearJournal();
        c.plan();
        RgbImage picture;
        const ExtractedView view = Extract(Options(800), &picture);
        host().ClearFaults();
        ASSERT_EQ(view.err, NoError);
        EXPECT_EQ(view.canvasWidth, 400);
        EXPECT_EQ(picture.width, 400);
        EXPECT_TRUE(Logged(c.message));
        const auto changes = Calls("ACAPI_View_Change3DWindowSets");
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back().zoom, ZoomOf(before));
    }
}

// The host refuses to take the tiles' settings back: once, and the capture tries again and leaves
// the window as it was; for good, the stitched picture still ships, the ERROR line has the code
// and the view names what is left changed.
TEST_F(ViewCaptureTest, ARefusedWindowRestoreIsTriedAgainAndOtherwiseReported) {
    SetWindow(400, 250);
    const API_3DWindowInfo before = Window();
    const std::string line = "TiledCapture: could not restore the 3D window settings (err=" +
                             std::to_string(APIERR_BADPARS) + ")";
    for (const bool forGood : {false, true}) {
        SCOPED_TRACE(forGood ? "refused for good" : "refused once");
        // Four tiles, then the restore: the fifth call.
        host().PlanFault({"ACAPI_View_Change3DWindowSets", APIERR_BADPARS, 5, forGood});
        expectViolations = forGood;
        const size_t logged = LogWith(line).size();
        const auto restore = host().TakeRestorePoint();
        const ExtractedView view = Vantagefield::ExtractCurrentView(Options(800));
        host().ClearFaults();
        EXPECT_EQ(view.err, NoError);
        EXPECT_EQ(view.canvasWidth, 800);  // stitched
        std::filesystem::remove(view.imagePath.ToUtf8());
        EXPECT_EQ(host().VerifyRestored(restore, "tiled capture"), !forGood);
        EXPECT_EQ(LogWith(line).size() - logged, forGood ? 1u : 0u);
        EXPECT_EQ(view.notRestored,
                  forGood ? std::vector<std::string>{"it still shows the last tile of the "
                                                     "capture, magnified 2 times"}
                          : std::vector<std::string>{});
        if (forGood) {
            // As the user would put it back.
            API_3DWindowInfo back = before;
            ASSERT_EQ(Vantagefield::ve_detail::ApplyWindowInfo(back), NoError);
            host().ClearViolations();
        }
    }
}

// An exception between two tiles: the window is restored on its way out, no tile file is left and
// the native capture ships.
TEST_F(ViewCaptureTest, AnExceptionBetweenTilesRestoresTheWindow) {
    SetWindow(400, 250);
    const API_3DWindowInfo before = Window();
    Vantagefield::Seams seams;
    seams.tileCaptured = [](Int32 column, Int32 row) {
        if (column == 1 && row == 0) throw std::runtime_error("between tiles");
    };
    const Vantagefield::ScopedSeams scoped(std::move(seams));
    RgbImage picture;
    const ExtractedView view = Extract(Options(800), &picture);
    ASSERT_EQ(view.err, NoError);
    EXPECT_EQ(picture.width, 400);
    EXPECT_EQ(view.canvasWidth, 400);
    const auto changes = Calls("ACAPI_View_Change3DWindowSets");
    ASSERT_EQ(changes.size(), 3u) << "tiles (0,0) and (1,0), then the restore";
    EXPECT_EQ(changes.back().zoom, ZoomOf(before));
    EXPECT_TRUE(
        Logged("ViewExtractor: tiled capture failed (err=" + std::to_string(APIERR_GENERAL) +
               "); shipping the native capture (window restored)"));
}

TEST_F(ViewCaptureTest, WritingTheStitchedFileFails) {
    SetWindow(400, 250);
    ASSERT_EQ(Extract(Options(256)).err, NoError);
    // The next capture: native k + 1, four tiles, the stitched file k + 6 (made unwritable).
    const int k = SceneNumber(lastName);
    const auto blocked = host().TempFolder() / ("VFD_scene_" + std::to_string(k + 6) + ".jpg");
    const auto before = host().TakeRestorePoint();
    std::filesystem::create_directories(blocked);
    const ExtractedView view = Vantagefield::ExtractCurrentView(Options(800));
    ASSERT_EQ(view.err, NoError);
    EXPECT_EQ(std::filesystem::path(view.imagePath.ToUtf8()).filename(),
              "VFD_scene_" + std::to_string(k + 1) + ".jpg");
    EXPECT_EQ(view.canvasWidth, 400);
    EXPECT_FALSE(std::filesystem::exists(blocked)) << "the partial file is removed";
    size_t warnings = 0;
    for (const auto& m : LogMessages())
        warnings +=
            m == "ViewExtractor: could not persist the stitched JPEG; shipping the native capture";
    EXPECT_EQ(warnings, 1u);
    std::filesystem::remove(std::filesystem::path(view.imagePath.ToUtf8()));
    EXPECT_TRUE(host().VerifyRestored(before, "ExtractCurrentView"));
}

TEST_F(ViewCaptureTest, CaptureTiledJpegRefusesWithoutTouchingTheWindow) {
    API_3DWindowInfo w = Window();
    struct Case {
        std::string name;
        Int32 n;
        Int16 h, v;
        vfsim::ZoomBlock zoom;
        bool warns;
    };
    const Case cases[] = {
        {"N = 1", 1, w.hSize, w.vSize, ZoomOf(w), false},
        {"width 0", 2, 0, w.vSize, ZoomOf(w), false},
        {"height -1", 2, w.hSize, -1, ZoomOf(w), false},
        {"z0 = 0", 2, w.hSize, w.vSize, {0.0, 1.0, 0.0, 0.0}, true},
        {"z1 negative", 2, w.hSize, w.vSize, {1.0, -1.0, 0.0, 0.0}, true},
        {"z0 NaN", 2, w.hSize, w.vSize, {std::nan(""), 1.0, 0.0, 0.0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vfsim::view::ClearJournal();
        const size_t warnedBefore = LogWith("TiledCapture: no usable zoom block").size();
        API_3DWindowInfo info = w;
        info.hSize = c.h;
        info.vSize = c.v;
        PutZoom(info, c.zoom);
        std::vector<uint8_t> jpeg = {1};
        Int32 width = 3;
        Int32 height = 3;
        std::vector<std::string> notRestored;
        EXPECT_EQ(Vantagefield::CaptureTiledJpeg(info, c.n, "", jpeg, width, height, notRestored),
                  APIERR_GENERAL);
        EXPECT_TRUE(notRestored.empty());
        EXPECT_TRUE(jpeg.empty());
        EXPECT_EQ(width, 0);
        EXPECT_TRUE(vfsim::view::Journal().empty());
        const size_t warned = LogWith("TiledCapture: no usable zoom block").size() - warnedBefore;
        EXPECT_EQ(warned, c.warns ? 1u : 0u);
    }
}

}  // namespace
