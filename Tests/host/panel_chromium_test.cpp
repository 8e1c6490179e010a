// The panel in real Chromium with the web app page served by vfservice: the page's own record of
// the messages it received, its sign-in, a navigation away from the web app, and the input shim
// under trusted input. The browser is the oracle.
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "PanelFixture.h"
#include "ServiceProcess.h"

namespace {

using json = nlohmann::json;
using Vantagefield::ExtractionKind;
using Vantagefield::Settings;
namespace panels = vfsim::panels;

constexpr const char* kToken = "chromium-test-token-5b1e";
constexpr const char* kPassword = "pw-chromium-test";
constexpr const char* kEmail = "demo@vantagefield.test";

class ChromiumPanelTest : public paneltest::PanelTest {
protected:
    static void SetUpTestSuite() {
        store_ =
            std::filesystem::temp_directory_path() / ("vf-panel-store-" + std::to_string(getpid()));
        service_ =
            new vftest::ServiceProcess(VF_VFSERVICE_PATH, kToken, store_,
                                       {"--webapp", std::string(VF_SOURCE_DIR) + "/Service/webapp",
                                        "--password", kPassword, "--email", kEmail});
        // Another origin of the same site (another port): its frames share the web app's
        // renderer process.
        frameService_ = new vftest::ServiceProcess(VF_VFSERVICE_PATH, "unused", store_ / "frame",
                                                   {"--webapp", FrameFolder().string()});
    }
    static void TearDownTestSuite() {
        delete frameService_;
        delete service_;
        std::error_code ec;
        std::filesystem::remove_all(store_, ec);
    }
    void SetUp() override {
        ASSERT_TRUE(service_->ok()) << "vfservice did not start";
        engineKind = "chromium";
        webAppUrl = service_->Base() + "/?embed=archicad";
        paneltest::PanelTest::SetUp();
        ClickPanelItem();
        ASSERT_TRUE(panels::Engine()) << "Chromium did not start (see stderr)";
        ASSERT_TRUE(
            WaitFor([&] { return CountLog("[webapp] probe: input shim v3 installed") >= 1; }));
    }

    bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
        return host().RunUntil(done, std::chrono::milliseconds(ms));
    }
    json Eval(const std::string& js) {
        std::string out, err;
        EXPECT_TRUE(panels::Engine()->Evaluate(js, &out, &err, std::chrono::seconds(15)))
            << js << ": " << err;
        return json::parse(out.empty() ? "null" : out, nullptr, false);
    }
    // The centre of an element in page coordinates.
    std::pair<double, double> Centre(const std::string& id) {
        const json c =
            Eval("(function(){var r=document.getElementById('" + id +
                 "').getBoundingClientRect();return[r.left+r.width/2,r.top+r.height/2];})()");
        return {c.at(0).get<double>(), c.at(1).get<double>()};
    }
    size_t Probes(const std::string& prefix) {
        size_t n = 0;
        for (const auto& m : LogMessages()) n += m.rfind("[webapp] probe: " + prefix, 0) == 0;
        return n;
    }
    void SignIn() {
        Eval(std::string("document.getElementById('signin-email').value='") + kEmail +
             "';document.getElementById('signin-password').value='" + kPassword +
             "';document.getElementById('signin-form').requestSubmit();");
        ASSERT_TRUE(WaitFor([] { return !Settings::Get().AuthToken().empty(); }));
    }

    static std::filesystem::path FrameFolder() {
        return std::filesystem::path(VF_FIXTURES_DIR) / "foreign-frame";
    }
    std::string Port() const { return service_->Base().substr(service_->Base().rfind(':') + 1); }
    // Sends the panel's page to `url` and waits until its load has finished.
    void Navigate(const std::string& url) {
        const size_t loads = CountLog("WebAppPalette: document load-state changed (ready=true)");
        Eval("location.href=" + json(url).dump());
        ASSERT_TRUE(WaitFor([&] {
            return CountLog("WebAppPalette: document load-state changed (ready=true)") > loads;
        }));
    }
    // Frames the probe page (by address, or as a document of the web app's own origin) and
    // returns what it got; the frame stays for Report().
    json Probe(const std::string& attribute, const std::string& value) {
        Eval(
            "window.__frameReplies=[];if(!window.__frameListens){window.__frameListens=true;"
            "addEventListener('message',function(e){if(e.data&&(e.data.probe||e.data.report))"
            "window.__frameReplies.push(e.data);});}var f=document.createElement('iframe');"
            "f.id='probe';f." +
            attribute + "=" + json(value).dump() + ";document.body.appendChild(f);");
        EXPECT_TRUE(WaitFor([&] { return Eval("window.__frameReplies.length") == 1; }));
        return Eval("window.__frameReplies[0]&&window.__frameReplies[0].probe");
    }
    // The messages the probe frame received, then the frame is removed.
    json Report() {
        Eval("document.getElementById('probe').contentWindow.postMessage('report','*')");
        EXPECT_TRUE(WaitFor([&] { return Eval("window.__frameReplies.length") == 2; }));
        const json r = Eval("window.__frameReplies[1].report");
        Eval("document.getElementById('probe').remove()");
        return r;
    }

    static inline vftest::ServiceProcess* service_ = nullptr;
    static inline vftest::ServiceProcess* frameService_ = nullptr;
    static inline std::filesystem::path store_;
};

TEST_F(ChromiumPanelTest, ThePageReceivesEveryEventAsPosted) {
    Eval(
        "window.Vantagefield_OnEvent=function(e){window.__vfMessages.push({onEvent:e});};"
        "window.Vantagefield_SetAuthToken=function(t){window.__vfMessages.push({token:t});};"
        "window.__vfMessages.length=0;");
    auto progress = [](int p, const char* status, const char* kind) {
        return json{
            {"action", "extractionProgress"},
            {"data",
             {{"progress", p}, {"status", status}, {"kind", kind}, {"source", "ArchiCAD"}}}};
    };
    auto& palette = Palette();
    std::vector<json> expected;
    for (auto [in, out] : {std::pair{0, 1}, {1, 1}, {2, 2}, {99, 99}, {100, 99}, {150, 99}}) {
        palette.PushExtractionProgress(ExtractionKind::View, in, "Capturing 3D view");
        expected.push_back(progress(out, "Capturing 3D view", "view"));
    }
    palette.PushExtractionComplete(ExtractionKind::Model);
    expected.push_back(
        {{"action", "extractionComplete"}, {"data", {{"kind", "model"}, {"source", "ArchiCAD"}}}});
    palette.PushExtractionError(ExtractionKind::View, "the \"service\" said:\nno");
    expected.push_back(
        {{"action", "extractionError"},
         {"data",
          {{"error", "the \"service\" said:\nno"}, {"kind", "view"}, {"source", "ArchiCAD"}}}});
    palette.PushExtractionProgress(ExtractionKind::Model, 40, "unit\x1fsep \\ é");
    expected.push_back(progress(40, "unit\x1fsep \\ é", "model"));
    palette.PushEvent(R"({"type":"custom","n":[1,2]})");
    expected.push_back({{"onEvent", {{"type", "custom"}, {"n", {1, 2}}}}});
    palette.PushAuthToken("pushed\"token");
    expected.push_back({{"token", "pushed\"token"}});

    ASSERT_TRUE(WaitFor(
        [&] { return Eval("window.__vfMessages.length").get<size_t>() >= expected.size(); }));
    // Posted messages arrive in order as tasks of their own; the two direct calls run at once, so
    // each kind is compared in its own order.
    const json got = Eval("window.__vfMessages");
    ASSERT_EQ(got.size(), expected.size());
    auto posted = [](const json& list, bool wantPosted) {
        std::vector<json> out;
        for (const auto& m : list)
            if (m.contains("action") == wantPosted) out.push_back(m);
        return out;
    };
    EXPECT_EQ(posted(got, true), posted(json(expected), true));
    EXPECT_EQ(posted(got, false), posted(json(expected), false));
}

TEST_F(ChromiumPanelTest, SignInThroughThePageAndAReloadPullsTheTokenAgain) {
    EXPECT_EQ(Eval("window.vantagefield.getAuthToken()"), "");  // before any token
    SignIn();
    EXPECT_EQ(Settings::Get().AuthToken(), kToken);
    EXPECT_EQ(Settings::Get().lastLoginEmail, kEmail);
    EXPECT_TRUE(Palette().CurrentState().hasAuthToken);
    EXPECT_EQ(Eval("window.vantagefield.getAuthToken()"), kToken);

    // The page drops the token; a reload finds the user still signed in and hands it over again.
    EXPECT_EQ(Eval("window.vantagefield.onAuthToken('')"), false);
    EXPECT_EQ(Settings::Get().AuthToken(), "");
    Eval("location.reload()");
    ASSERT_TRUE(WaitFor(
        [&] { return CountLog("WebAppPalette: window.vantagefield bridge re-sent") >= 2; }));
    ASSERT_TRUE(WaitFor([] { return Settings::Get().AuthToken() == kToken; }));

    Eval("document.getElementById('signout').click()");
    ASSERT_TRUE(WaitFor([] { return Settings::Get().AuthToken().empty(); }));
    EXPECT_EQ(Eval("window.getFirebaseToken()"), false);
    EXPECT_TRUE(host().ScanForSecret(home, kToken));
    EXPECT_TRUE(host().Violations().empty());
}

TEST_F(ChromiumPanelTest, APageOfAnotherOriginGetsNoAnswer) {
    SignIn();
    const std::string other =
        "http://localhost:" + service_->Base().substr(service_->Base().rfind(':') + 1);
    Eval("location.href='" + other + "/?embed=archicad'");
    const std::string warn =
        "WebAppPalette: bridge refused for origin " + other + " (not the web app's origin)";
    ASSERT_TRUE(WaitFor([&] { return CountLog(warn) == 1; }));
    ASSERT_TRUE(WaitFor([&] { return Eval("!!window.vantagefield") == true; }));
    EXPECT_EQ(Eval("window.vantagefield.getAuthToken()"), "");
    EXPECT_EQ(Eval("window.vantagefield.onAuthToken('stolen')"), false);
    EXPECT_EQ(Eval("window.vantagefield.requestExtract('{}')"), false);
    EXPECT_EQ(Settings::Get().AuthToken(), kToken);
    EXPECT_EQ(CountLog(warn), 1u);
    EXPECT_EQ(CountLog("WebAppPalette: requestExtract invoked"), 0u);
}

// From a fresh panel's first load to its end, window.vantagefield is either missing or answers.
TEST_F(ChromiumPanelTest, TheBridgeIsNotVisibleBeforeItAnswers) {
    host().SendProjectEvent(APINotify_Quit);  // the next panel starts a new browser
    const size_t loads = CountLog("WebAppPalette: document load-state changed (ready=true)");
    ClickPanelItem();
    std::set<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CountLog("WebAppPalette: document load-state changed (ready=true)") == loads) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page never finished loading";
        std::string out, err;
        // Between documents the page has no context to evaluate in; that is not an answer.
        if (panels::Engine()->Evaluate("window.vantagefield?window.vantagefield.getAuthToken()"
                                       ".then(function(){return 'answered';},function(e){"
                                       "return e.message;}):'missing'",
                                       &out, &err, std::chrono::seconds(15)))
            seen.insert(json::parse(out).get<std::string>());
    }
    seen.insert(Eval("window.vantagefield.getAuthToken().then(function(){return 'answered';})"));
    for (const auto& s : seen) EXPECT_TRUE(s == "missing" || s == "answered") << s;
}

// A page framed inside the web app reaches nothing of the add-on, before and after the panel has
// been to another site and back (the new renderer process numbers its contexts from 1 again). A
// frame of the web app's own origin has no object of its own either; as same-origin script it
// may use the top page's.
TEST_F(ChromiumPanelTest, AFramedPageGetsNothingBeforeAndAfterACrossSiteRoundTrip) {
    ASSERT_TRUE(frameService_->ok()) << "the frame's vfservice did not start";
    SignIn();
    const std::string webApp = service_->Base() + "/?embed=archicad";
    const std::string rejected = "rejected: window.vantagefield is not registered for this page";
    const json noObject = {{"getAuthToken", "no object"},
                           {"onAuthToken", "no object"},
                           {"requestExtract", "no object"},
                           {"log", "no object"}};
    const json refused = {{"getAuthToken", rejected},
                          {"onAuthToken", rejected},
                          {"requestExtract", rejected},
                          {"log", rejected}};
    struct Row {
        const char* what;
        std::string attribute, value;
        json top;  // what the frame gets from the top page's object
    } rows[] = {
        {"another origin", "src", frameService_->Base() + "/", "no access"},
        {"the web app's origin", "srcdoc", vftest::ReadFile(FrameFolder() / "index.html"), kToken},
    };
    for (const bool roundTrip : {false, true}) {
        if (roundTrip) {
            Navigate("http://localhost:" + Port() + "/?embed=archicad");
            Navigate(webApp);
            ASSERT_TRUE(WaitFor([&] { return Eval("!!window.vantagefield") == true; }));
        }
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (roundTrip ? ", after a round trip" : ""));
            const json probe = Probe(r.attribute, r.value);
            EXPECT_EQ(probe.value("object", ""), "undefined");
            EXPECT_EQ(probe.value("own", json()), noObject);
            EXPECT_EQ(probe.value("raw", json()), refused);
            EXPECT_EQ(probe.value("top", json()), r.top);
            Palette().PushExtractionProgress(ExtractionKind::View, 40, "Uploading");
            Palette().PushExtractionComplete(ExtractionKind::View);
            EXPECT_EQ(Report(), json::array());
            // The web app took neither the frame's forged event nor its report.
            EXPECT_EQ(Eval("window.__vfMessages.filter(function(m){return !(m&&m.action&&"
                           "m.data&&m.data.source==='ArchiCAD'&&!m.data.forgedBy);}).length"),
                      0);
        }
    }
    EXPECT_EQ(Settings::Get().AuthToken(), kToken);
    EXPECT_EQ(CountLog("WebAppPalette: requestExtract invoked"), 0u);
    for (const auto& m : LogMessages()) EXPECT_EQ(m.find("frame-probe"), std::string::npos) << m;
    for (const char* canary : {kToken, "stolen-by-frame", "\n2099-01-01T00:00:00.000Z [ERROR]"})
        EXPECT_TRUE(host().ScanForSecret(home, canary)) << canary;
}

TEST_F(ChromiumPanelTest, TheShimInstallsOnceAndCapsItsProbes) {
    Eval(Vantagefield::kInputShimScript);
    Eval(
        "for(var i=0;i<60;i++)document.body.dispatchEvent(new "
        "WheelEvent('wheel',{bubbles:true,deltaY:1}));");
    ASSERT_TRUE(WaitFor([&] { return Probes("wheel ") >= 50; }));
    Eval("new Promise(function(r){setTimeout(r,200);})");
    EXPECT_EQ(Probes("wheel ctrl=0 dy=1 trust=0"), 50u);
    EXPECT_EQ(CountLog("[webapp] probe: input shim v3 installed"), 1u);
    // The cap holds for probes, not for errors.
    Eval("window.__vfdSyntheticCtrlWheel({valueOf:function(){throw new Error('boom');}})");
    ASSERT_TRUE(WaitFor([&] { return Probes("synthWheel err ") == 1; }));
}

TEST_F(ChromiumPanelTest, ASyntheticWheelRightAfterARealControlWheelIsIgnored) {
    const auto [x, y] = Centre("view");
    ASSERT_TRUE(panels::Engine()->MouseMove(x, y));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(panels::Engine()->Wheel(x, y, -100, true));  // real and trusted
    Palette().DispatchSyntheticCtrlWheel(120);
    Eval("0");  // the page has run the script
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(250))
        GTEST_SKIP() << "the page was too slow to tell the 300 ms guard apart";
    EXPECT_EQ(Probes("wheel ctrl=1 dy=-100 trust=1"), 1u);
    EXPECT_EQ(Probes("synth wheel"), 0u);
    Eval("new Promise(function(r){setTimeout(r,350);})");
    Palette().DispatchSyntheticCtrlWheel(120);
    ASSERT_TRUE(WaitFor([&] { return Probes("synth wheel dy=-100 @") == 1; }));
}

TEST_F(ChromiumPanelTest, ADoubleClickIsReFiredOnceOnlyWhenTheCanvasStayedAsItWas) {
    const auto [x, y] = Centre("view");
    ASSERT_TRUE(panels::Engine()->Click(x, y, 2));  // the canvas is at rest: unchanged
    ASSERT_TRUE(WaitFor([&] { return Probes("dbl re-fire (guard dodge) @") == 1; }));
    Eval("new Promise(function(r){setTimeout(r,400);})");
    EXPECT_EQ(Probes("dblclick trust=1"), 1u);
    EXPECT_EQ(Probes("dblclick trust=0"), 1u);
    EXPECT_EQ(Probes("dbl re-fire"), 1u);
    EXPECT_EQ(Eval("window.__vfDblClicks"), 2);

    // Zoomed: the page's double-click resets the view, the signature changes, no re-fire.
    ASSERT_TRUE(panels::Engine()->Wheel(x, y, -300, true));
    ASSERT_NE(Eval("getComputedStyle(document.getElementById('stage')).transform"),
              "matrix(1, 0, 0, 1, 0, 0)");
    ASSERT_TRUE(panels::Engine()->Click(x, y, 2));
    Eval("new Promise(function(r){setTimeout(r,500);})");
    EXPECT_EQ(Probes("dblclick trust=1"), 2u);
    EXPECT_EQ(Probes("dbl re-fire"), 1u);
    EXPECT_EQ(Eval("window.__vfDblClicks"), 3);
}

TEST_F(ChromiumPanelTest, TheNativeWheelZoomsTheCanvasThroughTheShim) {
    const auto [x, y] = Centre("view");
    ASSERT_TRUE(panels::Engine()->MouseMove(x, y));
    Eval("new Promise(function(r){setTimeout(r,50);})");
    ASSERT_TRUE(panels::Wheel(120, true));  // swallowed by the control, handed to the hook
    ASSERT_TRUE(WaitFor([&] { return Probes("synth wheel dy=-100 @") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return Probes("wheel ctrl=1 dy=-100 trust=0") == 1; }));
    EXPECT_EQ(Probes("wheel ctrl=1 dy=-100 trust=1"), 0u);
    const json t = Eval("getComputedStyle(document.getElementById('stage')).transform");
    EXPECT_NE(t, "matrix(1, 0, 0, 1, 0, 0)");
}

}  // namespace
