// The export to disk and the export step it shares with the send: the summary and its size
// format, the copy in the log folder, every failure of the step and who hears about it, the shared
// in-flight flag (refusals, exceptions), the trigger file all the way to a valid .glb, the real
// export's copy written while it builds, and the real export refused by the builder's size limit.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Commands/Commands.h"
#include "Export/ModelExportStep.h"
#include "Export/SendModelCommand.h"
#include "Export/SendModelUpload.h"
#include "Project/Project.h"
#include "RecordingPalette.h"
#include "ShellFixture.h"
#include "WebAppPalette/WebAppSink.h"

namespace {

using namespace std::chrono_literals;
using namespace shelltest;
using Vantagefield::Audience;
using Vantagefield::ModelExportOptions;
using Vantagefield::ModelExportResult;

constexpr const char* kNothingToSend =
    "Vantagefield: nothing to send. There is no visible 3D geometry in this project. Show the "
    "layers you want to place, then try again.";
constexpr const char* kCouldNotRead = "Vantagefield: could not read the 3D model. ";
constexpr const char* kAlreadyPrepared = "Vantagefield: a model is already being prepared.";
constexpr const char* kCopyFailed = "SendModel: could not write the .glb copy to the log folder";

// ---- Pure parts ------------------------------------------------------------------------------

TEST(ModelExportSummaryTest, FileSizeFormat) {
    const struct {
        uint64_t bytes;
        const char* text;
    } rows[] = {
        {1048576, "1.0 MB"},   // 1 MiB is the first size in MB
        {1048575, "1024 KB"},  // just below: rounded up by the format, still KB
        {1500, "1 KB"},        // 1.46 KB rounds, not truncates
        {1536, "2 KB"},        // 1.5 KB
        {2621440, "2.5 MB"},
        {209715201, "200.0 MB"},  // the send's too-large text uses the same format
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Vantagefield::FormatModelFileSize(r.bytes), r.text) << r.bytes;
    }
}

TEST(ModelExportSummaryTest, SavedToLineOnlyWithAPath) {
    EXPECT_EQ(Vantagefield::BuildModelExportSummary(12345, 2621440, "/L/last_model.glb"),
              "Vantagefield: model exported. 12345 triangles, 2.5 MB.\nSaved to /L/last_model.glb");
    EXPECT_EQ(Vantagefield::BuildModelExportSummary(12345, 2621440, ""),
              "Vantagefield: model exported. 12345 triangles, 2.5 MB.");
    // A path is text, not a format.
    EXPECT_EQ(
        Vantagefield::BuildModelExportSummary(0, 1500, "/tmp/100%s/last_model.glb"),
        "Vantagefield: model exported. 0 triangles, 1 KB.\nSaved to /tmp/100%s/last_model.glb");
}

TEST(ModelExportSummaryTest, OnlyTheWebAppAudienceWithAPaletteTellsThePage) {
    using Vantagefield::PaletteState;
    const struct {
        const char* what;
        Audience audience;
        bool paletteExists;
        PaletteState state;
        bool tellWebApp;
        bool alert;
    } rows[] = {
        {.what = "report window, open signed-in palette",
         .audience = Audience::ReportWindow,
         .paletteExists = true,
         .state = {.visible = true, .documentReady = true, .hasAuthToken = true},
         .tellWebApp = false,
         .alert = true},
        {.what = "report window, no palette",
         .audience = Audience::ReportWindow,
         .paletteExists = false,
         .state = {},
         .tellWebApp = false,
         .alert = true},
        {.what = "web app, no palette",
         .audience = Audience::WebApp,
         .paletteExists = false,
         .state = {.visible = true, .documentReady = true, .hasAuthToken = true},
         .tellWebApp = false,
         .alert = true},
        {.what = "web app, visible loaded signed in",
         .audience = Audience::WebApp,
         .paletteExists = true,
         .state = {.visible = true, .documentReady = true, .hasAuthToken = true},
         .tellWebApp = true,
         .alert = false},
        {.what = "web app, hidden",
         .audience = Audience::WebApp,
         .paletteExists = true,
         .state = {.visible = false, .documentReady = true, .hasAuthToken = true},
         .tellWebApp = true,
         .alert = true},
        {.what = "web app, page not loaded",
         .audience = Audience::WebApp,
         .paletteExists = true,
         .state = {.visible = true, .documentReady = false, .hasAuthToken = true},
         .tellWebApp = true,
         .alert = true},
        {.what = "web app, no token",
         .audience = Audience::WebApp,
         .paletteExists = true,
         .state = {.visible = true, .documentReady = true, .hasAuthToken = false},
         .tellWebApp = true,
         .alert = true},
    };
    for (const auto& r : rows) {
        const auto notice = Vantagefield::PlanFailureNotice(r.audience, r.paletteExists, r.state);
        EXPECT_EQ(notice.tellWebApp, r.tellWebApp) << r.what;
        EXPECT_EQ(notice.alert, r.alert) << r.what;
    }
}

// ---- The command in the simulated host ----------------------------------------------------------

ModelExportResult Exported(uint32_t triangles, size_t bytes) {
    ModelExportResult r;
    r.stats.triangles = triangles;
    r.glb.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) r.glb[i] = static_cast<uint8_t>(i * 7 + 3);
    return r;
}

class ExportToDiskTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        StartAddOn();
        host().ClearReport();
    }
    void TearDown() override {
        seams.Reset();
        EXPECT_FALSE(Vantagefield::IsSendModelInProgress()) << "the model flag is left set";
        EXPECT_EQ(FreeData(), NoError);
        ShellTest::TearDown();
    }

    // The shared step gets `result` instead of running the export; `during` runs inside it.
    void Supply(ModelExportResult result, std::function<void()> during = {}) {
        seams.Set([&](Vantagefield::Seams& s) {
            s.exportModel = [this, result, during](const ModelExportOptions& options) {
                ++exports;
                seenOptions = options;
                if (during) during();
                return result;
            };
        });
    }

    fs::path LastModel() const { return LogFolder() / "last_model.glb"; }
    // What the log folder holds, sorted: a copy that failed must leave nothing beside it.
    std::vector<std::string> LogFolderNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(LogFolder()))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The step's own log lines; the poller's thread writes its own at any time.
    std::vector<std::string> SendModelLog() const {
        std::vector<std::string> out;
        for (const auto& m : LogMessages())
            if (m.rfind("SendModel: ", 0) == 0) out.push_back(m);
        return out;
    }

    int exports = 0;
    ModelExportOptions seenOptions;
};

TEST_F(ExportToDiskTest, SuccessOverwritesTheCopyAndReportsTheSummary) {
    vftest::WriteFile(LastModel(), std::string(5'000'000, 'x'));  // an older, larger copy
    const ModelExportResult result = Exported(12345, 2621440);
    Supply(result);

    EXPECT_EQ(Vantagefield::RunExportModelToDisk(), NoError);

    const std::string path = LastModel().string();
    const auto report = host().Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].text,
              "Vantagefield: model exported. 12345 triangles, 2.5 MB.\nSaved to " + path);
    EXPECT_FALSE(report[0].alert);
    const std::string file = vftest::ReadFile(LastModel());
    ASSERT_EQ(file.size(), result.glb.size());
    EXPECT_EQ(std::memcmp(file.data(), result.glb.data(), file.size()), 0);
    EXPECT_EQ(CountLog("SendModel: wrote " + path), 1u);
    EXPECT_EQ(exports, 1);
}

TEST_F(ExportToDiskTest, TheSharedStepHandsOverTheResultAndThePath) {
    Vantagefield::Settings::Get().modelExport = {true, false, false};
    ModelExportResult supplied = Exported(3, 1500);
    supplied.projectName = "Demo House";
    Supply(supplied);

    for (Audience audience : {Audience::ReportWindow, Audience::WebApp}) {
        ModelExportResult result;
        std::string saved;
        EXPECT_TRUE(Vantagefield::ExportAndReport(result, saved, audience));
        EXPECT_EQ(saved, LastModel().string());
        EXPECT_EQ(result.glb, supplied.glb);
        EXPECT_EQ(result.projectName, "Demo House");
        EXPECT_EQ(result.stats.triangles, 3u);
    }
    // The options come from the current settings; the step reports nothing on success.
    EXPECT_TRUE(seenOptions.includeSiteMesh);
    EXPECT_FALSE(seenOptions.buildingOnly);
    EXPECT_FALSE(seenOptions.excludeVegetation);
    EXPECT_TRUE(host().Report().empty());
    EXPECT_FALSE(Vantagefield::IsSendModelInProgress());  // the step itself never takes the flag
}

TEST_F(ExportToDiskTest, FailuresOfTheSharedStep) {
    struct Row {
        const char* what;
        bool empty;
        GSErrCode err;
        const char* message;
        size_t bytes;
        std::string report;
        std::string log;  // the message part of the one log line
    };
    const Row rows[] = {
        {"empty", true, NoError, "no triangles were produced", 0, kNothingToSend,
         "SendModel: empty model (no triangles were produced)"},
        {"empty and failed", true, APIERR_GENERAL, "the 3D model could not be generated", 0,
         kNothingToSend, "SendModel: empty model (the 3D model could not be generated)"},
        {"failed", false, APIERR_GENERAL, "the 3D model could not be generated", 0,
         std::string(kCouldNotRead) + "the 3D model could not be generated",
         "SendModel: export failed: the 3D model could not be generated"},
        {"failed with bytes", false, APIERR_MEMFULL, "out of memory", 4096,
         std::string(kCouldNotRead) + "out of memory", "SendModel: export failed: out of memory"},
        {"no error but no bytes", false, NoError, "", 0, kCouldNotRead,
         "SendModel: export failed: "},
        {"percent signs", false, APIERR_GENERAL, "100% of %s %d %n", 0,
         std::string(kCouldNotRead) + "100% of %s %d %n",
         "SendModel: export failed: 100% of %s %d %n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ModelExportResult supplied = Exported(9, r.bytes);
        supplied.empty = r.empty;
        supplied.err = r.err;
        supplied.message = r.message;
        Supply(supplied);
        fs::remove(LastModel());

        // The command: told once, with the dialog, and it still answers 0.
        host().ClearReport();
        const size_t logBefore = SendModelLog().size();
        EXPECT_EQ(Vantagefield::RunExportModelToDisk(), NoError);
        auto report = host().Report();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].text, r.report);
        EXPECT_TRUE(report[0].alert);
        const auto log = SendModelLog();
        ASSERT_EQ(log.size(), logBefore + 1);
        EXPECT_EQ(log.back(), r.log);
        EXPECT_FALSE(fs::exists(LastModel()));
        EXPECT_FALSE(Vantagefield::IsSendModelInProgress());

        // The step for both audiences, with no palette and with an open, signed-in one: only the
        // web app audience tells the page, which then spares the dialog.
        for (const bool withPalette : {false, true}) {
            for (Audience audience : {Audience::ReportWindow, Audience::WebApp}) {
                SCOPED_TRACE(std::string(withPalette ? "palette, " : "no palette, ") +
                             (audience == Audience::WebApp ? "web app" : "report window"));
                auto palette = std::make_shared<vftest::RecordingPalette>(vftest::kSignedInPalette);
                if (withPalette)
                    seams.Set([&](Vantagefield::Seams& s) { s.modelWebApp = palette; });
                host().ClearReport();
                ModelExportResult result;
                std::string saved = "untouched";
                EXPECT_FALSE(Vantagefield::ExportAndReport(result, saved, audience));
                seams.Set([&](Vantagefield::Seams& s) { s.modelWebApp = {}; });
                EXPECT_EQ(saved, "untouched");
                EXPECT_EQ(result.message, r.message);
                EXPECT_EQ(result.err, r.err);
                const bool told = withPalette && audience == Audience::WebApp;
                report = host().Report();
                ASSERT_EQ(report.size(), 1u);
                EXPECT_EQ(report[0].text, r.report);
                EXPECT_EQ(report[0].alert, !told);
                EXPECT_EQ(palette->events, told ? std::vector<std::string>{"error " + r.report}
                                                : std::vector<std::string>{});
            }
        }
    }
}

TEST_F(ExportToDiskTest, ACopyThatCannotBeWrittenStillSucceedsWithoutSavedTo) {
    fs::create_directories(LastModel());  // a folder where the file should go
    Supply(Exported(12, 684));

    EXPECT_EQ(Vantagefield::RunExportModelToDisk(), NoError);

    const auto report = host().Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].text, "Vantagefield: model exported. 12 triangles, 1 KB.");
    EXPECT_FALSE(report[0].alert);
    EXPECT_EQ(CountLog(kCopyFailed), 1u);
    EXPECT_TRUE(fs::is_directory(LastModel()));
}

TEST_F(ExportToDiskTest, ACopyThatFailsHalfwayKeepsThePreviousOne) {
    const std::string previous(300'000, 'p');
    vftest::WriteFile(LastModel(), previous);
    std::optional<vftest::ScopedFileSizeLimit> fullDisk;
    // The disk fills up while the copy is written: well past the log's end, well short of 1 MiB.
    Supply(Exported(40, 1048576),
           [&] { fullDisk.emplace(fs::file_size(LogFolder() / "vantagefield.log") + 65536); });

    EXPECT_EQ(Vantagefield::RunExportModelToDisk(), NoError);
    fullDisk.reset();

    const auto report = host().Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].text, "Vantagefield: model exported. 40 triangles, 1.0 MB.");
    EXPECT_FALSE(report[0].alert);
    EXPECT_EQ(CountLog(kCopyFailed), 1u);
    EXPECT_EQ(vftest::ReadFile(LastModel()), previous);
    EXPECT_EQ(LogFolderNames(), (std::vector<std::string>{"last_model.glb", "vantagefield.log"}));
}

TEST_F(ExportToDiskTest, ACopyThatThrowsKeepsThePreviousOneAndTheExport) {
    const struct {
        const char* what;
        std::function<void()> raise;
    } rows[] = {
        {"out of memory", [] { throw std::bad_alloc(); }},
        {"filesystem error",
         [] { throw fs::filesystem_error("rename", std::make_error_code(std::errc::io_error)); }},
    };
    const std::string previous(300'000, 'p');
    const ModelExportResult supplied = Exported(40, 70'000);
    Supply(supplied);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        vftest::WriteFile(LastModel(), previous);
        int raised = 0;
        // The copy throws once its new bytes lie complete beside the old file.
        seams.Set([&](Vantagefield::Seams& s) {
            s.replacingFile = [&](const std::string& path) {
                if (fs::path(path).filename() != "last_model.glb") return;
                ++raised;
                r.raise();
            };
        });
        host().ClearReport();
        const size_t failedBefore = CountLog(kCopyFailed);

        EXPECT_EQ(Vantagefield::RunExportModelToDisk(), NoError);
        const auto report = host().Report();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].text, "Vantagefield: model exported. 40 triangles, 68 KB.");
        EXPECT_FALSE(report[0].alert);

        // The shared step keeps the export's own result for the send.
        ModelExportResult result;
        std::string saved = "untouched";
        EXPECT_TRUE(Vantagefield::ExportAndReport(result, saved, Audience::WebApp));
        EXPECT_EQ(saved, "");
        EXPECT_EQ(result.glb, supplied.glb);
        EXPECT_EQ(result.stats.triangles, 40u);

        EXPECT_EQ(raised, 2);
        EXPECT_EQ(CountLog(kCopyFailed), failedBefore + 2);
        EXPECT_EQ(vftest::ReadFile(LastModel()), previous);
        EXPECT_EQ(LogFolderNames(),
                  (std::vector<std::string>{"last_model.glb", "vantagefield.log"}));
    }
}

TEST_F(ExportToDiskTest, ModelCommandsStartedWhileOneRunsAreRefused) {
    const ModelExportResult result = Exported(100, 2048);
    Supply(result, [&] {
        EXPECT_TRUE(Vantagefield::IsSendModelInProgress());
        EXPECT_EQ(Vantagefield::RunExportModelToDisk(), APIERR_GENERAL);
        EXPECT_EQ(Vantagefield::DoExportModel(), NoError);  // what the trigger file runs
        EXPECT_EQ(Vantagefield::RunSendModelToVantagefield(), APIERR_GENERAL);
        EXPECT_TRUE(Vantagefield::IsSendModelInProgress()) << "a refusal leaves the flag alone";
    });

    EXPECT_EQ(Vantagefield::RunExportModelToDisk(), NoError);

    const std::string summary =
        "Vantagefield: model exported. 100 triangles, 2 KB.\nSaved to " + LastModel().string();
    const auto report = host().Report();
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0].text, kAlreadyPrepared);
    EXPECT_TRUE(report[0].alert);
    EXPECT_EQ(report[1].text, kAlreadyPrepared);
    EXPECT_TRUE(report[1].alert);
    EXPECT_EQ(report[2].text, "Vantagefield: a model is already being sent.");
    EXPECT_TRUE(report[2].alert);
    EXPECT_EQ(report[3].text, summary);  // the running export went on undisturbed
    EXPECT_FALSE(report[3].alert);
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(vftest::ReadFile(LastModel()).size(), result.glb.size());
    EXPECT_FALSE(Vantagefield::IsSendModelInProgress());

    // Idle again: the next export starts normally.
    Supply(result);
    host().ClearReport();
    EXPECT_EQ(Vantagefield::RunExportModelToDisk(), NoError);
    ASSERT_EQ(host().Report().size(), 1u);
    EXPECT_EQ(host().Report()[0].text, summary);
}

TEST_F(ExportToDiskTest, AnExceptionClearsTheFlagAndPropagates) {
    seams.Set([&](Vantagefield::Seams& s) {
        s.exportModel = [](const ModelExportOptions&) -> ModelExportResult {
            EXPECT_TRUE(Vantagefield::IsSendModelInProgress());
            throw std::runtime_error("out of memory while building strings");
        };
    });
    EXPECT_THROW(Vantagefield::RunExportModelToDisk(), std::runtime_error);
    EXPECT_FALSE(Vantagefield::IsSendModelInProgress());
    EXPECT_TRUE(host().Report().empty());

    // From the trigger file, the main-thread dispatch catches it; the flag is idle again.
    vftest::WriteFile(SettingsFolder() / "trigger_export_model", "");
    ASSERT_TRUE(host().RunUntil(
        [&] {
            return CountLog(
                       "MainThreadDispatcher: posted closure failed: out of memory while "
                       "building strings") == 1;
        },
        8s));
    EXPECT_FALSE(Vantagefield::IsSendModelInProgress());

    Supply(Exported(1, 100));
    EXPECT_EQ(Vantagefield::RunExportModelToDisk(), NoError);
    ASSERT_EQ(host().Report().size(), 1u);
    EXPECT_EQ(host().Report()[0].text,
              "Vantagefield: model exported. 1 triangles, 0 KB.\nSaved to " + LastModel().string());
}

TEST_F(ExportToDiskTest, TheTriggerReadsSettingsCfgBeforeExporting) {
    vftest::WriteFile(SettingsFile(),
                      "includeSiteMesh=true\nbuildingOnly=false\nexcludeVegetation=false\n");
    Supply(Exported(5, 3000));
    vftest::WriteFile(SettingsFolder() / "trigger_export_model", "");
    ASSERT_TRUE(host().RunUntil([&] { return ReportContains("model exported"); }, 8s));
    EXPECT_EQ(exports, 1);
    EXPECT_TRUE(seenOptions.includeSiteMesh);
    EXPECT_FALSE(seenOptions.buildingOnly);
    EXPECT_FALSE(seenOptions.excludeVegetation);
}

// ---- The real export ---------------------------------------------------------------------------

// A closed box of six faces: twelve triangles.
void AddBox(vfsim::BodyBuilder& b, const vfsim::Vec3& lo, const vfsim::Vec3& hi, UInt32 material) {
    const double x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
    b.AddFace({{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}}, material);
    b.AddFace({{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}, material);
    b.AddFace({{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}, material);
    b.AddFace({{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}, material);
    b.AddFace({{x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}}, material);
    b.AddFace({{x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}}, material);
}

// Opens a project of one wall box (twelve triangles) in the 3D window.
void OpenBoxHouse(vfsim::Host& host) {
    vfsim::ProjectBuilder pb;
    pb.SetInfo("Box House", false);
    const UInt32 layer = pb.AddLayer("Walls");
    const UInt32 grey = pb.AddModelMaterial("Plaster", {0.8, 0.8, 0.75});
    AddBox(pb.AddElement(API_WallID, layer).AddComponent(1).AddBody(), {0, 0, 0}, {6, 4, 3}, grey);
    host.OpenProject(pb.Build());
}

// Opens a project of one wall body of `boxes` boxes in a row, twelve triangles each.
void OpenBoxRow(vfsim::Host& host, int boxes) {
    vfsim::ProjectBuilder pb;
    pb.SetInfo("Box Row", false);
    const UInt32 layer = pb.AddLayer("Walls");
    const UInt32 grey = pb.AddModelMaterial("Plaster", {0.8, 0.8, 0.75});
    vfsim::BodyBuilder& body = pb.AddElement(API_WallID, layer).AddComponent(1).AddBody();
    for (int i = 0; i < boxes; ++i) AddBox(body, {2.0 * i, 0, 0}, {2.0 * i + 1, 1, 3}, grey);
    host.OpenProject(pb.Build());
}

// The real export writes its copy while it builds the .glb: the result's very bytes, reported
// after the export's summary. A copy that fails on the way (the disk fills up, or the last step
// before the rename throws) keeps the previous one and leaves nothing beside it, and the export
// still succeeds.
TEST_F(ExportToDiskTest, TheRealExportWritesItsCopyAsItBuilds) {
    OpenBoxRow(host(), 2000);
    enum class Fault { None, FullDisk, Throws };
    const struct {
        const char* what;
        Fault fault;
    } rows[] = {{"written", Fault::None},
                {"the disk fills up", Fault::FullDisk},
                {"the rename is not reached", Fault::Throws}};
    const std::string previous(300'000, 'p');
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        vftest::WriteFile(LastModel(), previous);
        seams.Set([&](Vantagefield::Seams& s) {
            s.replacingFile = [&](const std::string&) {
                if (r.fault == Fault::Throws) throw std::bad_alloc();
            };
        });
        const size_t failedBefore = CountLog(kCopyFailed);
        std::optional<vftest::ScopedFileSizeLimit> fullDisk;
        // Well past the log's end, well short of the copy.
        if (r.fault == Fault::FullDisk)
            fullDisk.emplace(fs::file_size(LogFolder() / "vantagefield.log") + 65536);

        ModelExportResult result;
        std::string saved = "untouched";
        EXPECT_TRUE(Vantagefield::ExportAndReport(result, saved, Audience::ReportWindow));
        fullDisk.reset();

        EXPECT_EQ(result.stats.triangles, 24000u);
        ASSERT_GT(result.glb.size(), size_t{1} << 20);
        if (r.fault == Fault::None) {
            EXPECT_EQ(saved, LastModel().string());
            const std::string file = vftest::ReadFile(LastModel());
            ASSERT_EQ(file.size(), result.glb.size());
            EXPECT_EQ(std::memcmp(file.data(), result.glb.data(), file.size()), 0);
            const auto log = LogMessages();
            const auto summary = std::find_if(log.rbegin(), log.rend(), [](const std::string& m) {
                return m.find(" triangles exported (") != std::string::npos;
            });
            const auto wrote = std::find(log.rbegin(), log.rend(), "SendModel: wrote " + saved);
            ASSERT_NE(wrote, log.rend());
            EXPECT_LT(wrote, summary);  // later in the log
        } else {
            EXPECT_EQ(saved, "");
            EXPECT_EQ(CountLog(kCopyFailed), failedBefore + 1);
            EXPECT_EQ(vftest::ReadFile(LastModel()), previous);
        }
        EXPECT_EQ(LogFolderNames(),
                  (std::vector<std::string>{"last_model.glb", "vantagefield.log"}));
    }
}

TEST_F(ExportToDiskTest, TheTriggerFileWritesAValidGlb) {
    OpenBoxHouse(host());

    vftest::WriteFile(SettingsFolder() / "trigger_export_model", "");
    ASSERT_TRUE(
        host().RunUntil([&] { return ReportContains("Vantagefield: model exported. "); }, 8s))
        << (ReportTexts().empty() ? std::string("(no report)") : ReportTexts().back());

    const std::string glb = vftest::ReadFile(LastModel());
    ASSERT_GE(glb.size(), 12u);
    EXPECT_EQ(glb.substr(0, 4), "glTF");
    const auto report = host().Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].text, "Vantagefield: model exported. 12 triangles, " +
                                  Vantagefield::FormatModelFileSize(glb.size()) + ".\nSaved to " +
                                  LastModel().string());
    EXPECT_FALSE(report[0].alert);

    const vftest::ProcResult v = vftest::RunProgram(
        {"node", std::string(VF_SOURCE_DIR) + "/Tools/gltf/validate.mjs", LastModel().string()});
    EXPECT_EQ(v.exitCode, 0) << v.out;
}

TEST_F(ExportToDiskTest, AModelTheBuilderRefusesAsTooLargeIsReportedAndNotSaved) {
    OpenBoxHouse(host());
    EXPECT_EQ(Vantagefield::RunExportModelToDisk(), NoError);
    const uint64_t size = fs::file_size(LastModel());
    const auto exportedLines = [&] {
        size_t n = 0;
        for (const auto& m : LogMessages()) n += m.find(" triangles exported (") != m.npos;
        return n;
    };
    ASSERT_EQ(exportedLines(), 1u);

    const std::string refused = "exported model exceeds the 4 GB glb size limit";
    const struct {
        uint64_t limit;
        bool built;
    } rows[] = {{size, false}, {size + 1, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.limit);
        seams.Set([&](Vantagefield::Seams& s) { s.glbSizeLimit = r.limit; });
        fs::remove(LastModel());
        host().ClearReport();
        const size_t linesBefore = exportedLines();

        EXPECT_EQ(Vantagefield::RunExportModelToDisk(), NoError);

        const auto report = host().Report();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_FALSE(Vantagefield::IsSendModelInProgress());
        if (r.built) {
            EXPECT_EQ(fs::file_size(LastModel()), size);
            EXPECT_FALSE(report[0].alert);
            continue;
        }
        EXPECT_EQ(report[0].text, kCouldNotRead + refused);
        EXPECT_TRUE(report[0].alert);
        EXPECT_EQ(SendModelLog().back(), "SendModel: export failed: " + refused);
        EXPECT_EQ(exportedLines(), linesBefore);
        // The refusal comes with the host's general error and the counts of what was walked.
        ModelExportResult result;
        std::string saved;
        EXPECT_FALSE(Vantagefield::ExportAndReport(result, saved, Audience::ReportWindow));
        EXPECT_EQ(result.err, APIERR_GENERAL);
        EXPECT_EQ(result.message, refused);
        EXPECT_EQ(result.stats.triangles, 12u);
        EXPECT_TRUE(result.glb.empty());
        EXPECT_EQ(LogFolderNames(), std::vector<std::string>{"vantagefield.log"});
    }
}

}  // namespace
