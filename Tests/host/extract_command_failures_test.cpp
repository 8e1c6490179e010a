// Every way an extraction can fail, with and without a signed-in palette: the user's message and
// its dialog, the web app's events, the log line, what reached the service, and the flag clear
// on every path.
#include "ExtractCommandFixture.h"

namespace extracttest {
namespace {

struct Palette {
    const char* what;
    bool exists;
    PaletteState state;
};
const Palette kPalettes[] = {
    {"no palette", false, {}},
    {"signed-in palette", true, kSignedInPalette},
    {"hidden palette", true, {.visible = false, .documentReady = true, .hasAuthToken = true}},
};

void ExpectFailureShown(const std::vector<std::string>& events, const Palette& p,
                        const std::string& message, const std::vector<std::string>& before) {
    if (!p.exists) return;
    std::vector<std::string> expected = before;
    expected.push_back("error " + message);
    EXPECT_EQ(events, expected);
}

// The capture and reading rows: nothing reaches the service.
TEST_F(ExtractCommandTest, CaptureAndReadFailures) {
    struct Row {
        const char* what;
        CaptureAnswer view;
        std::string message;
        std::string log;
    } rows[] = {
        {"no 3D window",
         {.err = APIERR_BADWINDOW},
         "Vantagefield: please open a 3D view before extracting.",
         "ExtractCommand: capture failed, err=-2130313109"},
        {"other capture error",
         {.err = APIERR_GENERAL},
         "Vantagefield: could not capture the 3D view.",
         "ExtractCommand: capture failed, err=-2130313215"},
        {"empty image file",
         {.emptyFile = true},
         "Vantagefield: failed to read the captured image.",
         "ExtractCommand: could not read beauty bytes"},
        {"missing image file",
         {.noFile = true},
         "Vantagefield: failed to read the captured image.",
         "ExtractCommand: could not read beauty bytes"},
    };
    for (const Row& r : rows) {
        for (const Palette& p : kPalettes) {
            SCOPED_TRACE(std::string(r.what) + ", " + p.what);
            seams.Reset();
            std::shared_ptr<RecordingPalette> palette;
            if (p.exists) palette = UsePalette(p.state);
            SupplyView(r.view);
            SupplyMask({});
            masks = 0;
            const size_t logged = CountLog(r.log);
            EXPECT_EQ(ExtractAndWait({}), NoError);  // scheduled; the failure comes later
            EXPECT_FALSE(Vantagefield::IsExtractInProgress());
            EXPECT_EQ(LastReport(), r.message);
            EXPECT_EQ(LastAlert(), !(p.exists && p.state.visible));
            EXPECT_EQ(CountLog(r.log), logged + 1);
            if (palette)
                ExpectFailureShown(palette->events, p, r.message, {"progress 5 Capturing 3D view"});
            EXPECT_EQ(masks, 0);
        }
    }
    EXPECT_TRUE(svc.Requests("/extractions-upload").empty());
}

// The upload rows: the service answers (or does not), and the completion's table decides.
TEST_F(ExtractCommandTest, UploadOutcomes) {
    // Markers up to the frame header, then the end: its size reads, but there is no image.
    const std::string headerOnly = [] {
        const auto jpeg = vftest::EncodeJpeg(320, 200);
        const std::string all(jpeg.begin(), jpeg.end());
        const std::size_t sof = all.find("\xFF\xC0");
        const std::size_t length = (static_cast<unsigned char>(all[sof + 2]) << 8) |
                                   static_cast<unsigned char>(all[sof + 3]);
        return all.substr(0, sof + 2 + length) + "\xFF\xD9";
    }();
    struct Row {
        const char* what;
        json control;
        CaptureAnswer view;
        std::string outcomeLine;
        std::string message;
        bool alwaysAlert = false;
        std::string log;  // a further line, exactly once
    } rows[] = {
        {"401",
         {{"fault", {{"endpoint", "extractions"}, {"status", 401}, {"times", -1}}}},
         {},
         "ExtractCommand: upload outcome=Auth status=401",
         "Vantagefield: upload rejected - you are not signed in. Sign in via the Vantagefield "
         "panel and try again.",
         true},
        {"403",
         {{"fault", {{"endpoint", "extractions"}, {"status", 403}}}},
         {},
         "ExtractCommand: upload outcome=Forbidden status=403",
         "Vantagefield: upload forbidden (403). Please contact support."},
        {"the service's own aspect check",
         json::object(),
         {.jpegWidth = 1000, .jpegHeight = 200},
         "ExtractCommand: upload outcome=AspectRatio status=400",
         "Vantagefield: the captured image aspect ratio is out of range. Try a different 3D "
         "view."},
        {"500",
         {{"fault", {{"endpoint", "extractions"}, {"status", 500}}}},
         {},
         "ExtractCommand: upload outcome=Other status=500",
         "Vantagefield: upload failed (HTTP 500)."},
        {"dropped connection",
         {{"fault", {{"endpoint", "extractions"}, {"status", 200}, {"drop", true}}}},
         {},
         "ExtractCommand: upload outcome=Network status=0",
         "Vantagefield: network error during upload. Check your connection and try again."},
        {"a crop that fails sends the capture uncropped, which the service refuses",
         json::object(),
         {.safeFramePending = true, .renderWidth = 1, .renderHeight = 1, .bytes = headerOnly},
         "ExtractCommand: upload outcome=Other status=400",
         "Vantagefield: upload failed (HTTP 400).",
         false,
         "ExtractCommand: safe-frame crop failed; uploading the uncropped capture (mask stays "
         "uncropped for alignment)"},
    };
    for (const Row& r : rows) {
        for (const Palette& p : kPalettes) {
            SCOPED_TRACE(std::string(r.what) + ", " + p.what);
            svc.Control({{"reset", true}});
            if (!r.control.empty()) svc.Control(r.control);
            seams.Reset();
            std::shared_ptr<RecordingPalette> palette;
            if (p.exists) palette = UsePalette(p.state);
            SupplyView(r.view);
            SupplyMask({});
            const size_t outcomes = CountLog(r.outcomeLine);
            const size_t logs = r.log.empty() ? 0 : CountLog(r.log);
            EXPECT_EQ(ExtractAndWait({}), NoError);
            EXPECT_EQ(LastReport(), r.message);
            EXPECT_EQ(LastAlert(), r.alwaysAlert || !(p.exists && p.state.visible));
            EXPECT_EQ(CountLog(r.outcomeLine), outcomes + 1);
            if (!r.log.empty()) {
                EXPECT_EQ(CountLog(r.log), logs + 1);
            }
            if (palette)
                ExpectFailureShown(
                    palette->events, p, r.message,
                    {"progress 5 Capturing 3D view", "progress 25 Building selection mask",
                     "progress 60 Uploading"});
            EXPECT_TRUE(Stored().empty());
        }
    }
}

TEST_F(ExtractCommandTest, NetworkFailureWhenTheServiceIsGone) {
    const auto palette = UsePalette(kSignedInPalette);
    Vantagefield::Settings::Get().apiBaseUrl = "http://127.0.0.1:9";  // discard: nobody listens
    SupplyView({});
    SupplyMask({});
    EXPECT_EQ(ExtractAndWait({}), NoError);
    EXPECT_EQ(LastReport(),
              "Vantagefield: network error during upload. Check your connection and try again.");
    EXPECT_FALSE(LastAlert());
    EXPECT_EQ(CountLog("ExtractCommand: upload outcome=Network status=0"), 1u);
}

// The service sends the scene on to a server of another origin (another port) that would take it
// with a 200: nothing goes there, and the user hears of a failed upload, not of a complete one.
TEST_F(ExtractCommandTest, ARedirectToAnotherOriginIsAFailedUpload) {
    const auto palette = UsePalette(kSignedInPalette);
    vftest::RawCapture elsewhere(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\n{}",
        3000);
    char* to = curl_easy_escape(nullptr, elsewhere.Url("").c_str(), 0);
    Vantagefield::Settings::Get().apiBaseUrl =
        svc.Url(std::string("/__redirect?code=307&to=") + to);
    curl_free(to);
    SupplyView({});
    SupplyMask({});
    EXPECT_EQ(ExtractAndWait({}), NoError);
    EXPECT_EQ(LastReport(), "Vantagefield: upload failed (HTTP 307).");
    EXPECT_EQ(CountLog("ExtractCommand: upload outcome=Other status=307"), 1u);
    EXPECT_EQ(CountLog("Uploader: POST answered 307, redirect to another origin not followed: " +
                       elsewhere.Url("/extractions-upload")),
              1u);
    const std::string reached = elsewhere.Request();
    EXPECT_TRUE(reached.empty()) << reached.substr(0, reached.find("\r\n\r\n"));
}

// A JPEG over the base64 cap: the uploader refuses it on the main thread and the completion runs
// at once, so the flag is clear as soon as the capture closure has run.
TEST_F(ExtractCommandTest, APayloadOverTheCapEndsAtOnce) {
    auto jpeg = vftest::EncodeJpeg(64, 48);
    std::string bytes(jpeg.begin(), jpeg.end());
    bytes.resize(7864321, '\0');  // trailing bytes after the image: the size is still readable
    SupplyView({.jpegWidth = 64, .jpegHeight = 48, .bytes = bytes});
    SupplyMask({});
    bool flagAfterCapture = true;
    seams.Set([&](Vantagefield::Seams& s) {
        auto inner = s.extractView;
        s.extractView = [&, inner](const ExtractOptions& o) {
            // Runs inside the capture closure; the check is queued behind it.
            Vantagefield::MainThreadDispatcher::Post(
                [&] { flagAfterCapture = Vantagefield::IsExtractInProgress(); });
            return inner(o);
        };
    });
    EXPECT_EQ(ExtractAndWait({}), NoError);
    EXPECT_FALSE(flagAfterCapture);
    EXPECT_EQ(LastReport(), "Vantagefield: upload failed (HTTP 0).");
    EXPECT_EQ(CountLog("ExtractCommand: upload outcome=Other status=0"), 1u);
    EXPECT_EQ(CountLog("Uploader: payload exceeds 10 MB base64 cap; aborting upload"), 1u);
    EXPECT_TRUE(svc.Requests("/extractions-upload").empty());
}

// A 401 whose refresh brings a new token: the page hands it over, the request is sent once more
// and the scene arrives.
TEST_F(ExtractCommandTest, A401IsRetriedOnceWithAFreshToken) {
    svc.Control({{"token", kFreshToken}});  // the service no longer takes the run's token
    struct RefreshingPalette : RecordingPalette {
        using RecordingPalette::RecordingPalette;
        void RequestAuthTokenRefresh() override {
            RecordingPalette::RequestAuthTokenRefresh();
            Vantagefield::Settings::Get().SetAuthToken(kFreshToken);
        }
    };
    const auto palette = std::make_shared<RefreshingPalette>(kSignedInPalette);
    seams.Set([&](Vantagefield::Seams& s) { s.extractWebApp = palette; });
    SupplyView({});
    SupplyMask({});
    EXPECT_EQ(ExtractAndWait({}), NoError);
    EXPECT_EQ(LastReport(), kComplete);
    EXPECT_EQ(palette->refreshRequests, 1);
    EXPECT_EQ(CountLog("ExtractCommand: 401 retry picked up a freshly pulled auth token"), 1u);
    EXPECT_EQ(CountLog("Uploader: 401 received, retrying once with refreshed token"), 1u);
    const auto requests = svc.Requests("/extractions-upload");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["status"], 401);
    EXPECT_EQ(vftest::RecordedHeader(requests[1], "Authorization"),
              vftest::RecordedBearer(kFreshToken));
    EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(ExtractCommandTest, RefusalsAreShownWithTheirDialogs) {
    // Not signed in: refused at once, with the page told when the palette exists.
    for (const Palette& p : kPalettes) {
        SCOPED_TRACE(p.what);
        seams.Reset();
        SupplyView({});
        std::shared_ptr<RecordingPalette> palette;
        if (p.exists) palette = UsePalette(p.state);
        Vantagefield::Settings::Get().ClearAuthToken();
        const size_t warned = CountLog("ExtractCommand: no auth token; aborting extract");
        EXPECT_EQ(Vantagefield::RunExtractAndUpload({}), APIERR_GENERAL);
        EXPECT_FALSE(Vantagefield::IsExtractInProgress());
        EXPECT_EQ(LastReport(), kNotSignedIn);
        EXPECT_TRUE(LastAlert());
        EXPECT_EQ(CountLog("ExtractCommand: no auth token; aborting extract"), warned + 1);
        if (palette) {
            EXPECT_EQ(palette->events,
                      std::vector<std::string>{std::string("error ") + kNotSignedIn});
        }
        host().RunUntilIdle();
        EXPECT_EQ(captures, 0);
    }

    // Already running: the second start is refused, the first goes on to its end.
    Vantagefield::Settings::Get().SetAuthToken(kToken);
    seams.Reset();
    SupplyView({});
    SupplyMask({});
    ASSERT_EQ(Vantagefield::RunExtractAndUpload({}), NoError);
    EXPECT_TRUE(Vantagefield::IsExtractInProgress());
    EXPECT_EQ(Vantagefield::RunExtractAndUpload({}), APIERR_GENERAL);
    EXPECT_EQ(LastReport(), kAlreadyRunning);
    EXPECT_TRUE(LastAlert());
    // The flag clears on the upload's thread before the outcome is posted: wait for the report.
    const size_t reported = host().Report().size();
    EXPECT_TRUE(host().RunUntil(
        [&] { return !Vantagefield::IsExtractInProgress() && host().Report().size() > reported; },
        30s));
    host().RunUntilIdle();
    EXPECT_EQ(LastReport(), kComplete);
    EXPECT_EQ(captures, 1);
}

// An exception out of the capture ends the run: the flag is clear and the user is told.
TEST_F(ExtractCommandTest, AnExceptionInTheCaptureClearsTheFlag) {
    const auto palette = UsePalette(kSignedInPalette);
    seams.Set([](Vantagefield::Seams& s) {
        s.extractView = [](const ExtractOptions&) -> ExtractedView {
            throw std::runtime_error("capture stops");
        };
    });
    EXPECT_EQ(ExtractAndWait({}), NoError);
    EXPECT_FALSE(Vantagefield::IsExtractInProgress());
    EXPECT_EQ(LastReport(), "Vantagefield: could not capture the 3D view.");
    EXPECT_EQ(CountLog("ExtractCommand: extraction stopped: capture stops"), 1u);
    EXPECT_EQ(palette->events.back(), "error Vantagefield: could not capture the 3D view.");
}

}  // namespace
}  // namespace extracttest
