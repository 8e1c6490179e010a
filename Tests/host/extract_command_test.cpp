// The extract command from its start to the stored scene: how the beauty is framed, when the mask
// goes with it, what the request carries and what the web app hears, checked on what vfservice
// decoded and stored.
#include "ExtractCommandFixture.h"

namespace extracttest {
namespace {

// The tests compare whole log lines, so a change to the command's wording has to be made here too.
// The numbers are those of the first row, where a 1440x900 canvas yields a JPEG of twice that
// size.
const std::string kCanvasWarning =
    "ExtractCommand: capture canvas 1440x900 but saved JPEG is 2880x1800 (window-units vs raster "
    "mismatch - display scaling?); safe-frame crop recomputed on the JPEG size";
const std::string kCannotRecompute =
    "ExtractCommand: cannot recompute the safe-frame rect (JPEG size unparseable or render aspect "
    "missing); skipping the crop - uploading uncropped, mask stays uncropped";
const std::string kAlreadyMatches =
    "ExtractCommand: safe-frame: saved JPEG already matches the render aspect; no beauty crop "
    "needed";
// Logged for every mask that was asked for but not sent. A blank or throwing mask logs its own
// line as well, so those rows expect two lines.
const std::string kMaskSkipped =
    "ExtractCommand: mask render skipped/failed (ratio mask); uploading beauty only";
// The row for this feeds a value of 0.003, which the message shows as 0%.
const std::string kMaskBlank = "ExtractCommand: mask effectively blank (0%); uploading beauty only";
const std::string kMaskThrew = "ExtractCommand: mask render threw; uploading beauty only";

// Also the sequence for a mask that fails, throws or is dropped: 25 is told before the mask is
// rendered and 60 follows whatever came of it. Only a run with the mask off differs.
const std::vector<std::string> kWithMask = {"progress 5 Capturing 3D view",
                                            "progress 25 Building selection mask",
                                            "progress 60 Uploading", "complete"};

struct Size {
    int w = 0;
    int h = 0;
};

// The rows below fill this by position, so a field added in the middle shifts the values of every
// row. New fields belong at the end, with a default.
struct Row {
    const char* what;
    CaptureAnswer view;
    MaskAnswer mask;
    bool includeMask = true;
    bool debugDump = false;
    // The size after any crop: a 2880x1800 capture framed for 1920x1080 is stored as 2880x1620.
    Size viewport;                                        // stored
    std::optional<Size> sent;                             // the stored mask; nullopt: "mask" null
    // Given in JPEG pixels, not canvas or render pixels. For the first row the height is 2880 *
    // 1080 / 1920 = 1620, and the 180 rows left over are split evenly, which puts y at 90.
    std::optional<Vantagefield::SafeFrameRect> maskCrop;  // asked of the renderer; nullopt: none
    // Matched as complete lines and counted only from the start of the row. Lines not listed here
    // are not checked.
    std::vector<std::string> logs;                        // each exactly once
    std::vector<std::string> events = kWithMask;
};

// Each row runs one whole extraction against the same service, then compares four views of it:
// what the web app heard, what the service stored, what the mask renderer was asked for, and what
// was logged or dumped. Rows share the log and its folder, so each one first clears or counts what
// the earlier ones left.
TEST_F(ExtractCommandTest, FramingMaskAndEventsEndToTheStoredScene) {
    const Row rows[] = {
        {"display scale 2: the crop is recomputed on the JPEG's own size",
         {2880, 1800, 1440, 900, true, 1920, 1080},
         {},
         true,
         false,
         {2880, 1620},
         Size{2880, 1620},
         Vantagefield::SafeFrameRect{0, 90, 2880, 1620, true},
         {kCanvasWarning,
          "ExtractCommand: safe-frame crop applied: 2880x1800 -> 2880x1620 at (0,90)",
          "ExtractCommand: Vantagefield DIAG: expected=2880x1620 (safe-frame crop), uploaded "
          "JPEG=2880x1620",
          "ExtractCommand: starting upload (hasMask=true)"}},
        {"render width 0: uncropped, and no crop for the mask",
         {400, 300, 0, 0, true, 0, 1080},
         {},
         true,
         false,
         {400, 300},
         Size{400, 300},
         std::nullopt,
         {kCannotRecompute,
          "ExtractCommand: Vantagefield DIAG: expected=400x300 (3D window), uploaded "
          "JPEG=400x300"}},
        {"render aspect already that of the JPEG",
         {320, 200, 0, 0, true, 1600, 1000},
         {},
         true,
         false,
         {320, 200},
         Size{320, 200},
         std::nullopt,
         {kAlreadyMatches,
          "ExtractCommand: Vantagefield DIAG: expected=320x200 (safe-frame crop), "
          "uploaded JPEG=320x200"}},
        {"a blank mask is dropped, with both warnings",
         {},
         {NoError, 0.003},
         true,
         true,
         {320, 200},
         std::nullopt,
         std::nullopt,
         {kMaskBlank, kMaskSkipped, "ExtractCommand: starting upload (hasMask=false)"}},
        {"mask off: no mask, no 25, and 35",
         {},
         {},
         false,
         false,
         {320, 200},
         std::nullopt,
         std::nullopt,
         {"ExtractCommand: starting upload (hasMask=false)"},
         {"progress 5 Capturing 3D view", "progress 35 Uploading", "complete"}},
        {"a failed mask still says 60",
         {},
         {APIERR_GENERAL},
         true,
         false,
         {320, 200},
         std::nullopt,
         std::nullopt,
         {kMaskSkipped}},
        {"a mask that throws",
         {},
         {NoError, 0.25, true},
         true,
         false,
         {320, 200},
         std::nullopt,
         std::nullopt,
         {kMaskThrew, kMaskSkipped}},
        {"a mask without a file",
         {},
         {NoError, 0.25, false, true},
         true,
         false,
         {320, 200},
         std::nullopt,
         std::nullopt,
         {kMaskSkipped}},
        {"debug dump with a mask",
         {},
         {},
         true,
         true,
         {320, 200},
         Size{320, 200},
         std::nullopt,
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Drops the scenes of earlier rows; the check for exactly one stored scene depends on it.
        svc.Control({{"reset", true}});
        // Has to come before the palette, view and mask are supplied, since those are put in place
        // for this row only.
        seams.Reset();
        // Copies left by an earlier row would pass for this row's. The blank-mask row dumps its
        // beauty, for example, and the mask-off row after it expects no file. Removing a path that
        // does not exist is not an error.
        fs::remove_all(LogFolder() / "last_extract.jpg");
        fs::remove_all(LogFolder() / "last_mask.png");
        // The log keeps growing over the rows, and kMaskSkipped is expected in several of them, so
        // only lines past this point are counted.
        const size_t logged = LogMessages().size();
        const auto palette = UsePalette(kSignedInPalette);
        SupplyView(r.view);
        SupplyMask(r.mask);
        // Counts calls to the mask renderer, including those that fail or throw, so it has to
        // start from zero in each row.
        masks = 0;
        ExtractOptions options;
        options.includeMask = r.includeMask;
        options.debugDump = r.debugDump;
        // NoError says only that the run was scheduled. How it ended shows in the report, the
        // events and the stored scene.
        EXPECT_EQ(ExtractAndWait(options), NoError);

        EXPECT_EQ(LastReport(), kComplete);
        EXPECT_FALSE(LastAlert());
        EXPECT_EQ(palette->events, r.events);
        const json stored = Stored();
        // ASSERT leaves the whole test, so later rows do not run. It guards the index below, which
        // is not valid on an empty array.
        ASSERT_EQ(stored.size(), 1u);
        const json& scene = stored[0];
        EXPECT_EQ(scene["viewport"]["width"], r.viewport.w);
        EXPECT_EQ(scene["viewport"]["height"], r.viewport.h);
        EXPECT_EQ(scene["metadata"]["hasMask"], r.sent.has_value());
        if (r.sent) {
            EXPECT_EQ(scene["mask"]["width"], r.sent->w);
            EXPECT_EQ(scene["mask"]["height"], r.sent->h);
        } else {
            EXPECT_TRUE(scene["mask"].is_null());
        }
        EXPECT_EQ(masks, r.includeMask ? 1 : 0);
        // With the mask off the renderer is never called, so there is no request of this row to
        // look at.
        if (r.includeMask) {
            // The mask is asked for the uncropped JPEG's pixel size, and the beauty's crop.
            EXPECT_EQ(askedCamera.canvasWidth, r.view.jpegWidth);
            EXPECT_EQ(askedCamera.canvasHeight, r.view.jpegHeight);
            EXPECT_EQ(askedMask.safeFrame.active, r.maskCrop.has_value());
            if (r.maskCrop) {
                EXPECT_EQ(askedMask.safeFrame.x, r.maskCrop->x);
                EXPECT_EQ(askedMask.safeFrame.y, r.maskCrop->y);
                EXPECT_EQ(askedMask.safeFrame.width, r.maskCrop->width);
                EXPECT_EQ(askedMask.safeFrame.height, r.maskCrop->height);
            }
            EXPECT_FALSE(askedMask.splitInstances);
        }
        // Held in one variable so that both iterators below come from the same vector.
        const auto messages = LogMessages();
        const std::vector<std::string> since(messages.begin() + static_cast<long>(logged),
                                             messages.end());
        for (const std::string& line : r.logs)
            EXPECT_EQ(std::count(since.begin(), since.end(), line), 1) << line;

        // The debug copies are what was sent; a dropped mask leaves no copy.
        const fs::path beautyCopy = LogFolder() / "last_extract.jpg";
        const fs::path maskCopy = LogFolder() / "last_mask.png";
        EXPECT_EQ(fs::exists(beautyCopy), r.debugDump);
        EXPECT_EQ(fs::exists(maskCopy), r.debugDump && r.sent.has_value());
        if (r.debugDump) {
            // The service reports the folder it stored the scene in, and the test reads the files
            // there directly to compare them byte for byte with the copies.
            const fs::path folder = scene["folder"].get<std::string>();
            EXPECT_EQ(vftest::ReadFile(beautyCopy), vftest::ReadFile(folder / "viewport.jpg"));
            if (r.sent) {
                EXPECT_EQ(vftest::ReadFile(maskCopy), vftest::ReadFile(folder / "mask.png"));
            }
        }
    }
}

// The second style holds quotation marks, which must survive being written into the request and
// parsed again. The first is empty and has to arrive as "CurrentView".
TEST_F(ExtractCommandTest, TheRequestCarriesTheOptionsAsTheServiceReadsThem) {
    struct Row {
        std::string displayStyle;
        bool useCurrentViewSettings;
        bool split;
        std::string sentStyle;
    } rows[] = {
        {.displayStyle = "",
         .useCurrentViewSettings = true,
         .split = false,
         .sentStyle = "CurrentView"},
        {.displayStyle = "Hidden \"Line\"",
         .useCurrentViewSettings = false,
         .split = true,
         .sentStyle = "Hidden \"Line\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sentStyle);
        svc.Control({{"reset", true}});
        seams.Reset();
        SupplyView({});
        SupplyMask({});
        ExtractOptions options;
        options.displayStyle = r.displayStyle;
        options.useCurrentViewSettings = r.useCurrentViewSettings;
        options.maskSplitInstances = r.split;
        EXPECT_EQ(ExtractAndWait(options), NoError);
        const json stored = Stored();
        ASSERT_EQ(stored.size(), 1u);
        const json& meta = stored[0]["metadata"];
        EXPECT_EQ(meta["viewName"], "Unnamed View");
        EXPECT_EQ(meta["displayStyle"], r.sentStyle);
        EXPECT_EQ(meta["useCurrentViewSettings"], r.useCurrentViewSettings);
        EXPECT_EQ(meta["pluginVersion"], "0.1.0");
        EXPECT_EQ(askedMask.splitInstances, r.split);
        // One request, with the token of the run, to the extraction address.
        const auto requests = svc.Requests("/extractions-upload");
        // The reset also clears the recorded requests, so one means this row sent its scene once,
        // without a retry.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(vftest::RecordedHeader(requests[0], "Authorization"),
                  vftest::RecordedBearer(kToken));
    }
}

// The menu item, the trigger file and a direct call all reach the same command, and an
// extraction may run while a model is being sent.
TEST_F(ExtractCommandTest, MenuAndTriggerReachTheCommand) {
    // Supplied once for both starts, as nothing resets the seams between the rows.
    SupplyView({});
    SupplyMask({});
    struct Row {
        const char* what;
        std::function<void()> start;
    } rows[] = {
        {"menu 32500/2", [this] { EXPECT_EQ(host().InvokeMenu(32500, 2), NoError); }},
        {"trigger_extract",
         [this] { vftest::WriteFile(SettingsFolder() / "trigger_extract", ""); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The service is not reset here either, so each row compares with the counts taken just
        // before its start.
        const size_t stored = Stored().size();
        const size_t reported = host().Report().size();
        r.start();
        EXPECT_TRUE(host().RunUntil(
            [&] {
                // The flag alone is not enough: after the trigger file is written the command has
                // not started yet, and the flag is still clear. A new report shows that the run
                // took place.
                return !Vantagefield::IsExtractInProgress() && host().Report().size() > reported;
            },
            30s));
        // Runs whatever is still queued on the main thread before the results are read.
        host().RunUntilIdle();
        EXPECT_EQ(LastReport(), kComplete);
        EXPECT_EQ(Stored().size(), stored + 1);
    }
}

TEST_F(ExtractCommandTest, AnExtractionRunsBesideAModelSend) {
    SupplyView({});
    SupplyMask({});
    // Replaces the model export with a ready result of 12 triangles and 4096 bytes; the 12 comes
    // back in the upload message below.
    seams.Set([](Vantagefield::Seams& s) {
        s.exportModel = [](const Vantagefield::ModelExportOptions&) {
            return sendtest::Exported(12, sendtest::GlbOfSize(4096));
        };
    });
    EXPECT_EQ(Vantagefield::RunSendModelToVantagefield(), NoError);
    // Shows that the send is still under way when the extraction starts; otherwise the two would
    // merely follow each other.
    EXPECT_TRUE(Vantagefield::IsSendModelInProgress());
    EXPECT_EQ(ExtractAndWait({}), NoError);
    EXPECT_TRUE(host().RunUntil([] { return !Vantagefield::IsSendModelInProgress(); }, 30s));
    host().RunUntilIdle();
    // Only the extraction counts as a stored scene; the model does not add one.
    EXPECT_EQ(Stored().size(), 1u);
    // The two runs may finish in either order, so the whole report is searched instead of its last
    // entry.
    EXPECT_TRUE(ReportContains(kComplete));
    EXPECT_TRUE(ReportContains("Vantagefield: model uploaded. 12 triangles."));
}

}  // namespace
}  // namespace extracttest
