// The send-model command from its start to its last message: the demo house through the trigger
// file into vfservice as a valid GLB, the progress steps and their pacing, the refusals (already
// sending, not signed in), the export step's failures, the 200 MiB limit, a 401 whose token
// refresh brings a new token, the worker's exception path, and a progress step that cannot be
// handed over.
#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "Project/ProjectFile.h"
#include "SendModelFixture.h"

namespace sendtest {
namespace {

constexpr const char* kNothingToSend =
    "Vantagefield: nothing to send. There is no visible 3D geometry in this project. Show the "
    "layers you want to place, then try again.";

std::string Uploaded(std::uint64_t triangles) {
    return "Vantagefield: model uploaded. " + std::to_string(triangles) +
           " triangles. You can now place it in the Location widget.";
}

// The signature of a signed upload address, which must never be written anywhere.
std::string SignatureOf(const std::string& uploadUrl) {
    const size_t at = uploadUrl.find("signature=");
    return at == std::string::npos ? std::string() : uploadUrl.substr(at + 10);
}

TEST_F(SendModelTest, TheDemoHouseLandsInTheServiceAsAValidGlb) {
    std::string error;
    std::shared_ptr<vfsim::Project> project =
        vfsim::LoadProject(fs::path(VF_SOURCE_DIR) / "Samples" / "demo-house.json", &error);
    ASSERT_TRUE(project) << error;
    host().OpenProject(project);
    auto palette = UsePalette(kSignedInPalette);
    // The command re-reads settings.cfg first: the service's address comes from there.
    Vantagefield::Settings::Get().apiBaseUrl = Vantagefield::kDefaultApiBaseUrl;
    vftest::WriteFile(SettingsFile(), "apiBaseUrl=" + svc.Base() + "\n");

    const vfsim::Host::RestorePoint restore = host().TakeRestorePoint();
    vftest::WriteFile(SettingsFolder() / "trigger_send_model", "");
    ASSERT_TRUE(
        host().RunUntil([&] { return ReportContains("Vantagefield: model uploaded."); }, 60s))
        << (ReportTexts().empty() ? std::string("(no report)") : ReportTexts().back());
    ASSERT_TRUE(host().RunUntil([] { return !Vantagefield::IsSendModelInProgress(); }, 10s));
    host().RunUntilIdle();
    EXPECT_TRUE(host().VerifyRestored(restore, "send model"));

    // The service holds one confirmed model: the very bytes of the log folder's copy.
    const json status = svc.Status();
    ASSERT_EQ(status.at("models").size(), 1u);
    const json& model = status.at("models")[0];
    EXPECT_TRUE(model.at("stored").get<bool>());
    EXPECT_TRUE(model.at("confirmed").get<bool>());
    EXPECT_EQ(model.at("file_name"), "Demo House.glb");
    const std::string stored = vftest::ReadFile(model.at("path").get<std::string>());
    const std::string copy = vftest::ReadFile(LastModel());
    ASSERT_GT(stored.size(), 1000u);
    EXPECT_EQ(stored, copy);
    const vftest::ProcResult v =
        vftest::RunProgram({"node", std::string(VF_SOURCE_DIR) + "/Tools/gltf/validate.mjs",
                            model.at("path").get<std::string>()});
    EXPECT_EQ(v.exitCode, 0) << v.out;

    const std::uint64_t triangles = model.at("triangle_count").get<std::uint64_t>();
    EXPECT_GT(triangles, 0u);
    const auto report = host().Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].text, Uploaded(triangles));
    EXPECT_FALSE(report[0].alert);

    // The three requests as the service saw them.
    const auto begins = ModelRequests("begin");
    const auto confirms = ModelRequests("confirm");
    const auto puts = PutRequests();
    ASSERT_EQ(begins.size(), 1u);
    ASSERT_EQ(puts.size(), 1u);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(vftest::RecordedHeader(begins[0], "Authorization"), vftest::RecordedBearer(kToken));
    EXPECT_EQ(vftest::RecordedHeader(begins[0], "Content-Type"), "application/json");
    EXPECT_EQ(vftest::RecordedHeader(puts[0], "Authorization"), std::nullopt);
    EXPECT_EQ(vftest::RecordedHeader(puts[0], "Content-Type"), "model/gltf-binary");
    EXPECT_EQ(puts[0].at("body_bytes").get<std::uint64_t>(), copy.size());
    EXPECT_EQ(
        confirms[0].at("body").get<std::string>(),
        "{\"phase\":\"confirm\",\"model_id\":\"" + model.at("model_id").get<std::string>() + "\"}");
    const json beginBody = json::parse(begins[0].at("body").get<std::string>());
    EXPECT_EQ(beginBody.at("source"), "archicad");
    EXPECT_EQ(beginBody.at("plugin_version"), "0.2.0");
    EXPECT_EQ(beginBody.at("project_name"), "Demo House");
    EXPECT_EQ(beginBody.at("triangle_count").get<std::uint64_t>(), triangles);

    // Every log line of a successful send, in order.
    const std::string id = model.at("model_id").get<std::string>();
    const std::string key = model.at("key").get<std::string>();
    const std::vector<std::string> expected = {
        "SendModel: wrote " + LastModel().string(),
        "SendModel: begin " + begins[0].at("body").get<std::string>(),
        "SendModel: uploading " + std::to_string(copy.size()) + " bytes via " + svc.ModelsUrl(),
        "SendModel: begin OK, model_id=" + id + " key=" + key,
        "SendModel: PUT OK (" + std::to_string(copy.size()) + " bytes)",
        "SendModel: confirm OK, model_id=" + id + " key=" + key,
    };
    std::vector<std::string> sendLines;
    for (const auto& m : LogMessages())
        if (m.rfind("SendModel: ", 0) == 0) sendLines.push_back(m);
    EXPECT_EQ(sendLines, expected);

    // What the web app was told: accepted, uploading, checking, done.
    ASSERT_GE(palette->events.size(), 4u);
    EXPECT_EQ(palette->events.front(), "progress 5 Exporting");
    EXPECT_EQ(palette->events[1], "progress 30 Uploading");
    EXPECT_EQ(palette->events[palette->events.size() - 2], "progress 95 Checking");
    EXPECT_EQ(palette->events.back(), "complete");

    // Neither the signed address nor the token is written anywhere.
    const std::string uploadUrl = json::parse(begins[0].at("response").get<std::string>())
                                      .at("upload_url")
                                      .get<std::string>();
    const std::string signature = SignatureOf(uploadUrl);
    ASSERT_GE(signature.size(), 16u);
    const std::string log = vftest::ReadFile(LogFolder() / "vantagefield.log");
    EXPECT_EQ(log.find(signature), std::string::npos);
    EXPECT_EQ(log.find(kToken), std::string::npos);
    for (const auto& e : palette->events) EXPECT_EQ(e.find(signature), std::string::npos);
    EXPECT_TRUE(host().ScanForSecret(home, signature));
}

TEST_F(SendModelTest, ProgressRisesThroughTheStepsAtMostOnceEvery250ms) {
    SlowUplink uplink(svc.port, 6u * 1024 * 1024);
    ASSERT_NO_FATAL_FAILURE(RouteUploadThrough(uplink));

    const std::size_t bytes = 16u * 1024 * 1024;
    Supply(Exported(4321, GlbOfSize(bytes)));
    auto palette = UsePalette(kSignedInPalette);
    EXPECT_EQ(SendAndWait(), NoError);

    ASSERT_EQ(host().Report().size(), 1u);
    EXPECT_EQ(host().Report()[0].text, Uploaded(4321));
    const json status = svc.Status();
    ASSERT_EQ(status.at("models").size(), 1u);
    EXPECT_TRUE(status.at("models")[0].at("confirmed").get<bool>());
    EXPECT_EQ(status.at("models")[0].at("bytes").get<std::uint64_t>(), bytes);

    // The page: 5 directly, then 30, a rising run within 31..90, 95, and the completion.
    const auto& ev = palette->events;
    ASSERT_GE(ev.size(), 6u) << "too few upload steps";
    EXPECT_EQ(ev[0], "progress 5 Exporting");
    EXPECT_EQ(ev[1], "progress 30 Uploading");
    EXPECT_EQ(ev[ev.size() - 2], "progress 95 Checking");
    EXPECT_EQ(ev.back(), "complete");

    // The steps as PostStep made them, with when: the same order as the page saw them.
    const std::vector<Step> madeSteps = Steps();
    ASSERT_EQ(madeSteps.size(), ev.size() - 2);  // 5 and the completion are not PostStep's
    for (size_t i = 0; i < madeSteps.size(); ++i) {
        EXPECT_EQ("progress " + std::to_string(madeSteps[i].percent) + " " + madeSteps[i].text,
                  ev[i + 1]);
    }
    // The throttle reads its clock just before it calls PostStep, which reads the test's clock;
    // the margin allows for the time in between, even on a loaded machine. Unpaced steps would
    // come milliseconds apart.
    const auto margin = 50ms;
    for (size_t i = 1; i + 1 < madeSteps.size(); ++i) {
        const Step& s = madeSteps[i];
        EXPECT_EQ(s.text, "Uploading");
        EXPECT_GE(s.percent, 31);
        EXPECT_LE(s.percent, 90);
        EXPECT_GT(s.percent, madeSteps[i - 1].percent);
        EXPECT_GE(s.at - madeSteps[i - 1].at, 250ms - margin) << "step " << s.percent;
    }
}

TEST_F(SendModelTest, WithoutATokenTheCommandRefusesAtOnce) {
    Vantagefield::Settings::Get().ClearAuthToken();
    Supply(Exported(12, GlbOfSize(1024)));
    struct Row {
        const char* what;
        bool palette;
    } rows[] = {{"palette closed", false}, {"palette open and loaded", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        host().ClearReport();
        std::shared_ptr<RecordingPalette> palette;
        if (r.palette) palette = UsePalette(kSignedInPalette);
        const size_t warnings = CountLog("SendModel: no auth token; aborting");

        EXPECT_EQ(Vantagefield::DoSendModel(), NoError);  // the menu's and the trigger's way in
        EXPECT_EQ(Vantagefield::RunSendModelToVantagefield(), APIERR_GENERAL);

        EXPECT_FALSE(Vantagefield::IsSendModelInProgress());
        const auto report = host().Report();
        ASSERT_EQ(report.size(), 2u);
        for (const auto& line : report) {
            EXPECT_EQ(line.text, kNotSignedIn);
            EXPECT_TRUE(line.alert);  // always, even for a signed-in looking palette
        }
        EXPECT_EQ(CountLog("SendModel: no auth token; aborting"), warnings + 2);
        EXPECT_TRUE(HasLogLine("WARN ", "SendModel: no auth token; aborting"));
        if (palette) {
            EXPECT_EQ(palette->events,
                      (std::vector<std::string>{std::string("error ") + kNotSignedIn,
                                                std::string("error ") + kNotSignedIn}));
        }
        seams.Set([&](Vantagefield::Seams& s) { s.modelWebApp = {}; });
    }
    host().RunFor(400ms);  // nothing was scheduled either
    EXPECT_EQ(exports, 0);
    EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(SendModelTest, ModelCommandsStartedDuringASendAreRefused) {
    // The begin waits at the service, so the run is certainly still going.
    svc.Fault({{"endpoint", "begin"}, {"delay_ms", 1500}});
    Supply(Exported(77, GlbOfSize(4096)), [] {
        // During the export itself.
        EXPECT_EQ(Vantagefield::RunSendModelToVantagefield(), APIERR_GENERAL);
    });
    EXPECT_EQ(Vantagefield::RunSendModelToVantagefield(), NoError);
    ASSERT_TRUE(host().RunUntil([&] { return !Steps().empty(); }, 10s));  // the worker runs
    EXPECT_EQ(Vantagefield::RunSendModelToVantagefield(), APIERR_GENERAL);
    EXPECT_EQ(Vantagefield::RunExportModelToDisk(), APIERR_GENERAL);
    EXPECT_EQ(Vantagefield::DoExportModel(), NoError);  // the trigger file's way in
    EXPECT_TRUE(Vantagefield::IsSendModelInProgress()) << "a refusal leaves the flag alone";
    ASSERT_TRUE(host().RunUntil([] { return !Vantagefield::IsSendModelInProgress(); }, 30s));
    host().RunUntilIdle();

    const auto report = host().Report();
    ASSERT_EQ(report.size(), 5u);
    EXPECT_EQ(report[0].text, kAlreadySent);
    EXPECT_EQ(report[1].text, kAlreadySent);
    EXPECT_EQ(report[2].text, kAlreadyPrepared);
    EXPECT_EQ(report[3].text, kAlreadyPrepared);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(report[i].alert);
    EXPECT_EQ(report[4].text, Uploaded(77));  // the running send went on undisturbed
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(ModelRequests("begin").size(), 1u);
    EXPECT_EQ(ModelRequests("confirm").size(), 1u);

    // Idle again: the next send starts normally.
    Supply(Exported(78, GlbOfSize(4096)));
    host().ClearReport();
    EXPECT_EQ(SendAndWait(), NoError);
    ASSERT_EQ(host().Report().size(), 1u);
    EXPECT_EQ(host().Report()[0].text, Uploaded(78));
}

TEST_F(SendModelTest, ExportFailuresEndTheRunBeforeAnyRequest) {
    struct Row {
        const char* what;
        bool empty;
        GSErrCode err;
        const char* message;
        bool palette;
        PaletteState state;
        std::string report;
        bool alert;
        std::string log;  // with its level tag
    } rows[] = {
        {"empty, no palette",
         true,
         NoError,
         "no triangles were produced",
         false,
         {},
         kNothingToSend,
         true,
         "[WARN ] SendModel: empty model (no triangles were produced)"},
        {"empty, signed-in palette", true, NoError, "no triangles were produced", true,
         kSignedInPalette, kNothingToSend, false,
         "[WARN ] SendModel: empty model (no triangles were produced)"},
        {"failed, no palette",
         false,
         APIERR_GENERAL,
         "the 3D model could not be generated",
         false,
         {},
         "Vantagefield: could not read the 3D model. the 3D model could not be generated",
         true,
         "[ERROR] SendModel: export failed: the 3D model could not be generated"},
        {"failed, palette hidden",
         false,
         APIERR_GENERAL,
         "the 3D model could not be generated",
         true,
         {false, true, true},
         "Vantagefield: could not read the 3D model. the 3D model could not be generated",
         true,
         "[ERROR] SendModel: export failed: the 3D model could not be generated"},
        {"failed, signed-in palette", false, APIERR_MEMFULL, "out of memory", true,
         kSignedInPalette, "Vantagefield: could not read the 3D model. out of memory", false,
         "[ERROR] SendModel: export failed: out of memory"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ModelExportResult result = Exported(3, {});
        result.empty = r.empty;
        result.err = r.err;
        result.message = r.message;
        Supply(std::move(result));
        std::shared_ptr<RecordingPalette> palette;
        if (r.palette) palette = UsePalette(r.state);
        host().ClearReport();

        EXPECT_EQ(SendAndWait(), NoError);

        const auto report = host().Report();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].text, r.report);
        EXPECT_EQ(report[0].alert, r.alert);
        EXPECT_EQ(LogLines().back().substr(LogLines().back().find(" [") + 1), r.log);
        if (palette) {
            EXPECT_EQ(palette->events,
                      (std::vector<std::string>{"progress 5 Exporting", "error " + r.report}));
        }
        EXPECT_FALSE(Vantagefield::IsSendModelInProgress());
        seams.Set([&](Vantagefield::Seams& s) { s.modelWebApp = {}; });
    }
    EXPECT_TRUE(Steps().empty());  // no worker ever started
    EXPECT_TRUE(svc.Requests().empty());

    // An exception out of the export: the flag is idle again and the dispatcher logs it.
    seams.Set([&](Vantagefield::Seams& s) {
        s.exportModel = [](const ModelExportOptions&) -> ModelExportResult {
            throw std::runtime_error("out of memory while building strings");
        };
    });
    EXPECT_EQ(Vantagefield::RunSendModelToVantagefield(), NoError);
    ASSERT_TRUE(host().RunUntil(
        [&] {
            return CountLog(
                       "MainThreadDispatcher: posted closure failed: out of memory while "
                       "building strings") == 1;
        },
        10s));
    EXPECT_FALSE(Vantagefield::IsSendModelInProgress());
}

TEST_F(SendModelTest, AnUploadThreadThatCannotStart) {
    seams.Set([](Vantagefield::Seams& s) {
        s.startThread = [](std::function<void()>) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        };
    });
    for (const bool withPalette : {false, true}) {
        SCOPED_TRACE(withPalette ? "signed-in palette" : "no palette");
        Supply(Exported(12, GlbOfSize(4096)));
        std::shared_ptr<RecordingPalette> palette;
        if (withPalette) palette = UsePalette(kSignedInPalette);
        host().ClearReport();

        EXPECT_EQ(SendAndWait(), NoError);

        const auto report = host().Report();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].text, "Vantagefield: could not start the upload.");
        EXPECT_EQ(report[0].alert, !withPalette);
        if (palette) {
            EXPECT_EQ(palette->events, (std::vector<std::string>{
                                           "progress 5 Exporting",
                                           "error Vantagefield: could not start the upload."}));
        }
        const std::string last = LogLines().back();
        EXPECT_NE(last.find("[ERROR] SendModel: could not start the upload thread: "),
                  std::string::npos)
            << last;
        EXPECT_FALSE(Vantagefield::IsSendModelInProgress());
        seams.Set([&](Vantagefield::Seams& s) { s.modelWebApp = {}; });
    }
    EXPECT_TRUE(Steps().empty());
    EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(SendModelTest, A200MiBModelIsSentAndOneByteMoreIsRefused) {
    constexpr std::size_t kLimit = 209715200;
    {
        std::vector<std::uint8_t> glb = GlbOfSize(kLimit);
        ASSERT_EQ(glb.size(), kLimit);
        Supply(Exported(99, std::move(glb)));
    }
    EXPECT_EQ(SendAndWait(120s), NoError);
    ASSERT_EQ(host().Report().size(), 1u);
    EXPECT_EQ(host().Report()[0].text, Uploaded(99));
    json status = svc.Status();
    ASSERT_EQ(status.at("models").size(), 1u);
    EXPECT_EQ(status.at("models")[0].at("bytes").get<std::uint64_t>(), kLimit);
    EXPECT_TRUE(status.at("models")[0].at("confirmed").get<bool>());
    fs::remove(status.at("models")[0].at("path").get<std::string>());
    EXPECT_TRUE(HasLogLine("INFO ", "SendModel: PUT OK (209715200 bytes)"));

    const std::string tooLarge =
        "Vantagefield: this model is too large to send (200.0 MB, the limit is 200 MB). Hide some "
        "layers and try again.";
    struct Row {
        const char* what;
        bool palette;
        PaletteState state;
        bool alert;
    } rows[] = {{"no palette", false, {}, true},
                {"signed-in palette", true, kSignedInPalette, false},
                {"palette without a token", true, {true, true, false}, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        {
            // Only the size matters here: the bytes are refused before anything is sent.
            std::vector<std::uint8_t> glb(kLimit + 1, 0x20);
            Supply(Exported(99, std::move(glb)));
        }
        std::shared_ptr<RecordingPalette> palette;
        if (r.palette) palette = UsePalette(r.state);
        host().ClearReport();
        const size_t requests = svc.Requests().size();
        const size_t stepsBefore = Steps().size();

        EXPECT_EQ(SendAndWait(), NoError);

        const auto report = host().Report();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].text, tooLarge);
        EXPECT_EQ(report[0].alert, r.alert);
        EXPECT_TRUE(HasLogLine("ERROR", "SendModel: glb 209715201 bytes exceeds the 200 MB cap"));
        if (palette) {
            EXPECT_EQ(palette->events,
                      (std::vector<std::string>{"progress 5 Exporting", "error " + tooLarge}));
        }
        EXPECT_EQ(svc.Requests().size(), requests);
        EXPECT_EQ(Steps().size(), stepsBefore);
        EXPECT_FALSE(Vantagefield::IsSendModelInProgress());
        seams.Set([&](Vantagefield::Seams& s) { s.modelWebApp = {}; });
    }
}

TEST_F(SendModelTest, A401WhoseRefreshBringsANewTokenIsRetriedOnce) {
    // The service now wants a token the add-on does not hold yet.
    svc.Control({{"token", "vf-test-token-2"}});
    Supply(Exported(31, GlbOfSize(8192)));
    auto palette = UsePalette(kSignedInPalette);

    EXPECT_EQ(Vantagefield::RunSendModelToVantagefield(), NoError);
    // The refresher asked the page and waits; the page hands over the new token.
    ASSERT_TRUE(host().RunUntil([&] { return palette->refreshRequests == 1; }, 20s));
    Vantagefield::Settings::Get().SetAuthToken("vf-test-token-2");
    ASSERT_TRUE(host().RunUntil([] { return !Vantagefield::IsSendModelInProgress(); }, 30s));
    host().RunUntilIdle();

    ASSERT_EQ(host().Report().size(), 1u);
    EXPECT_EQ(host().Report()[0].text, Uploaded(31));
    EXPECT_FALSE(host().Report()[0].alert);
    const auto begins = ModelRequests("begin");
    ASSERT_EQ(begins.size(), 2u);
    EXPECT_EQ(begins[0].at("status"), 401);
    EXPECT_EQ(vftest::RecordedHeader(begins[0], "Authorization"),
              vftest::RecordedBearer("vf-test-token-1"));
    EXPECT_EQ(begins[1].at("status"), 200);
    EXPECT_EQ(vftest::RecordedHeader(begins[1], "Authorization"),
              vftest::RecordedBearer("vf-test-token-2"));
    EXPECT_EQ(begins[0].at("body"), begins[1].at("body"));
    const auto confirms = ModelRequests("confirm");
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].at("status"), 200);
    EXPECT_EQ(vftest::RecordedHeader(confirms[0], "Authorization"),
              vftest::RecordedBearer("vf-test-token-2"));
    EXPECT_TRUE(HasLogLine("INFO ", "SendModel: 401 retry picked up a freshly pulled auth token"));
    EXPECT_TRUE(HasLogLine("INFO ", "Uploader: 401 received, retrying once with refreshed token"));
    EXPECT_EQ(palette->refreshRequests, 1);
    EXPECT_EQ(palette->events.back(), "complete");
}

TEST_F(SendModelTest, AnExceptionInTheWorkerEndsTheRunAndSaysSo) {
    {
        std::lock_guard<std::mutex> lock(stepsMutex);
        throwFrom = throwTo = 95;  // after the PUT, before the confirm
    }
    Supply(Exported(5, GlbOfSize(2048)));
    auto palette = UsePalette(kSignedInPalette);
    EXPECT_EQ(SendAndWait(), NoError);

    EXPECT_FALSE(Vantagefield::IsSendModelInProgress());
    const auto report = host().Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].text, "Vantagefield: could not upload the model file.");
    EXPECT_FALSE(report[0].alert);  // the signed-in page shows it
    EXPECT_TRUE(HasLogLine("ERROR", "SendModel: upload stopped: observer stops the run"));
    EXPECT_TRUE(HasLogLine(
        "ERROR", "SendModel: could not upload the model file (outcome=5, status=0, body=)"));
    EXPECT_EQ(palette->events.back(), "error Vantagefield: could not upload the model file.");
    EXPECT_EQ(PutRequests().size(), 1u);
    EXPECT_TRUE(ModelRequests("confirm").empty());
}

TEST_F(SendModelTest, AProgressStepThatCannotBeHandedOverIsDroppedAndTheUploadGoesOn) {
    // The PUT's steps come from inside the transport, which an exception must not cross.
    SlowUplink uplink(svc.port, 4u * 1024 * 1024);
    ASSERT_NO_FATAL_FAILURE(RouteUploadThrough(uplink));
    {
        std::lock_guard<std::mutex> lock(stepsMutex);
        throwFrom = 31;
        throwTo = 90;
    }
    Supply(Exported(21, GlbOfSize(8u * 1024 * 1024)));
    auto palette = UsePalette(kSignedInPalette);
    EXPECT_EQ(SendAndWait(), NoError);

    {
        std::lock_guard<std::mutex> lock(stepsMutex);
        EXPECT_GE(thrown, 1) << "no upload step was made";
    }
    ASSERT_EQ(host().Report().size(), 1u);
    EXPECT_EQ(host().Report()[0].text, Uploaded(21));
    EXPECT_EQ(palette->events,
              (std::vector<std::string>{"progress 5 Exporting", "progress 30 Uploading",
                                        "progress 95 Checking", "complete"}));
    EXPECT_EQ(ModelRequests("confirm").size(), 1u);
}

}  // namespace
}  // namespace sendtest
