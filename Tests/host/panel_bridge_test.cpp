// window.vantagefield, the sign-in token and the events to the page, on the recording engine: the
// page's calls are played by the test, the scripts the add-on runs are read back exactly.
#include "PanelFixture.h"
#include "Seams/Seams.h"
#include "WebAppPalette/WebAppJson.h"
#include "Wire/WireText.h"

namespace {

using paneltest::RecordedPanelTest;
using Vantagefield::ExtractionKind;
using Vantagefield::Settings;

class BridgeTest : public RecordedPanelTest {
protected:
    void SetUp() override {
        RecordedPanelTest::SetUp();
        seams.Set([this](Vantagefield::Seams& s) {
            s.runExtract = [this](const Vantagefield::ExtractOptions& o) {
                extracts.push_back(o);
                return extractRc;
            };
        });
    }
    std::vector<Vantagefield::ExtractOptions> extracts;
    GSErrCode extractRc = NoError;
};

TEST_F(BridgeTest, OnAuthTokenStoresClearsOrIgnoresByItsArgument) {
    struct Row {
        const char* arg;
        bool result;
        const char* token;  // held afterwards, in the palette and the settings
        const char* email;  // lastLoginEmail afterwards
        bool cfgWritten;
    } rows[] = {
        {"plain-token-1", true, "plain-token-1", "", false},
        {"", false, "", "", false},
        {R"({"token":"tok-2","email":"ann@example.test"})", true, "tok-2", "ann@example.test",
         true},
        {R"({"token":"tok-3"})", true, "tok-3", "", false},
        {R"({"email":"bob@example.test"})", false, "before", "", false},
        {R"( {"token":"tok-4"})", true, R"( {"token":"tok-4"})", "", false},
        {R"({"token":"a\"b\\c\nd"})", true, "a\"b\\c\nd", "", false},
        {"{\"token\":\"x\\u0041y\"}", true, "xu0041y", "", false},
    };
    ShowLoaded();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.arg);
        Settings& settings = Settings::Get();
        settings.lastLoginEmail.clear();
        std::filesystem::remove(SettingsFile());
        Call("onAuthToken", Str("before"));
        const auto out = Call("onAuthToken", Str(r.arg));
        EXPECT_EQ(out.kind, vfsim::BridgeValue::Bool);
        EXPECT_EQ(out.b, r.result);
        EXPECT_EQ(settings.AuthToken(), r.token);
        EXPECT_EQ(Palette().CurrentState().hasAuthToken, *r.token != '\0');
        EXPECT_EQ(settings.lastLoginEmail, r.email);
        EXPECT_EQ(std::filesystem::exists(SettingsFile()), r.cfgWritten);
        if (r.cfgWritten) {
            EXPECT_NE(
                vftest::ReadFile(SettingsFile()).find(std::string("lastLoginEmail=") + r.email),
                std::string::npos);
        }
    }
    for (const char* secret : {"plain-token-1", "tok-2", "tok-3"})
        EXPECT_TRUE(host().ScanForSecret(home, secret)) << secret;
}

TEST_F(BridgeTest, ANonStringArgumentSignsOut) {
    ShowLoaded();
    Call("onAuthToken", Str("t"));
    vfsim::BridgeValue number;
    number.kind = vfsim::BridgeValue::Number;
    number.number = 42;
    EXPECT_FALSE(Call("onAuthToken", number).b);
    EXPECT_EQ(Settings::Get().AuthToken(), "");
}

TEST_F(BridgeTest, JsonExtractStringReadsOneField) {
    struct Row {
        const char* json;
        const char* key;
        const char* value;
    } rows[] = {
        {R"({"token":"abc"})", "token", "abc"},
        {R"({"token" : "a\"b\\c\nd\re\tf\/g\bh"})", "token", "a\"b\\c\nd\re\tf/gbh"},
        {R"({"token":"\u0041"})", "token", "u0041"},
        {R"({"email":"x"})", "token", ""},
        {R"({"token" 1})", "token", ""},
        {R"({"token":1})", "token", ""},
        {R"({"token":"open)", "token", "open"},
        {"{\"token\":\"end\\", "token", "end\\"},
        {R"({"tokens":"no","token":"yes"})", "token", "yes"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Vantagefield::JsonExtractString(r.json, r.key).ToUtf8(), r.value) << r.json;
}

TEST_F(BridgeTest, RequestExtractReadsOnlyTheExactMaskOption) {
    struct Row {
        const char* arg;
        bool setting;
        bool mask;  // what the extraction is started with
    } rows[] = {
        {.arg = R"({"includeMask":false})", .setting = true, .mask = false},
        {.arg = R"({"includeMask":true})", .setting = false, .mask = true},
        {.arg = R"({ "includeMask" : false })", .setting = true, .mask = true},
        {.arg = "", .setting = false, .mask = false},
        {.arg = R"({"other":1})", .setting = true, .mask = true},
    };
    ShowLoaded();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.arg);
        Settings::Get().extract.includeMask = r.setting;
        Settings::Get().SaveLocalFile();
        extracts.clear();
        EXPECT_TRUE(Call("requestExtract", Str(r.arg)).b);
        ASSERT_EQ(extracts.size(), 1u);
        EXPECT_EQ(extracts[0].includeMask, r.mask);
        EXPECT_EQ(Settings::Get().extract.includeMask, r.setting);  // the setting stays
    }
    extractRc = APIERR_GENERAL;
    EXPECT_FALSE(Call("requestExtract", Str("")).b);
    EXPECT_EQ(CountLog("WebAppPalette: requestExtract invoked"), 6u);
}

TEST_F(BridgeTest, GetAuthTokenBeforeAnyTokenPullsAndAnswersEmpty) {
    ShowLoaded();
    const size_t pulls = CountScript(Vantagefield::kTokenPullScript);
    EXPECT_EQ(Call("getAuthToken").text, "");
    EXPECT_EQ(CountScript(Vantagefield::kTokenPullScript), pulls + 1);
    Call("onAuthToken", Str("tok-5"));
    EXPECT_EQ(Call("getAuthToken").text, "tok-5");
    EXPECT_EQ(CountScript(Vantagefield::kTokenPullScript), pulls + 1);
    EXPECT_EQ(Call("log", Str("hello")).b, true);
    EXPECT_EQ(CountLog("[webapp] hello"), 1u);
}

TEST_F(BridgeTest, EveryLoadReRegistersAndPullsTheToken) {
    ShowLoaded();
    EXPECT_EQ(CountLog("WebAppPalette: window.vantagefield bridge re-sent"), 1u);
    EXPECT_EQ(CountScript(Vantagefield::kTokenPullScript), 1u);
    EXPECT_EQ(CountScript(Vantagefield::kInputShimScript), 1u);
    EXPECT_EQ(Engine().zoomLevels, std::vector<double>{0.0});
    Engine().FireLoad(paneltest::kWebApp);  // a reload
    EXPECT_EQ(CountLog("WebAppPalette: window.vantagefield bridge re-sent"), 2u);
    EXPECT_EQ(CountScript(Vantagefield::kTokenPullScript), 2u);
    EXPECT_TRUE(Engine().HasObject("vantagefield"));
    EXPECT_TRUE(host().Violations().empty());
}

TEST_F(BridgeTest, PagesOfAnotherOriginGetNothing) {
    ShowLoaded();
    Call("onAuthToken", Str("tok-6"));
    struct Row {
        const char* url;
        bool webApp;
    } rows[] = {
        {"https://evil.example/?embed=archicad", false},
        {"http://app.vantagefield.test/?embed=archicad", false},
        {"https://app.vantagefield.test:8443/", false},
        {"https://APP.vantagefield.test/other/page#x", true},
        {"https://app.vantagefield.test:443/", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        const size_t scripts = Engine().scripts.size();
        const size_t warns =
            CountLog(std::string("WebAppPalette: bridge refused for origin ") +
                     Vantagefield::OriginOf(r.url) + " (not the web app's origin)");
        Engine().FireLoad(r.url);
        const auto since = ScriptsSince(scripts);
        EXPECT_EQ(std::count(since.begin(), since.end(), Vantagefield::kTokenPullScript),
                  r.webApp ? 1 : 0);
        EXPECT_EQ(Call("getAuthToken").text, r.webApp ? "tok-6" : "");
        EXPECT_FALSE(Call("onAuthToken", Str(r.webApp ? "tok-6" : "stolen")).b && !r.webApp);
        extracts.clear();
        EXPECT_EQ(Call("requestExtract", Str("")).b, r.webApp);
        EXPECT_EQ(extracts.size(), r.webApp ? 1u : 0u);
        Palette().PushExtractionComplete(ExtractionKind::View);
        Palette().PushAuthToken("tok-6");
        EXPECT_EQ(ScriptsSince(scripts).size(), since.size() + (r.webApp ? 2 : 0));
        EXPECT_EQ(Settings::Get().AuthToken(), "tok-6");
        EXPECT_EQ(CountLog(std::string("WebAppPalette: bridge refused for origin ") +
                           Vantagefield::OriginOf(r.url) + " (not the web app's origin)"),
                  warns + (r.webApp ? 0 : 1));
    }
}

// What a page hands over reaches the log as one line of its own, and a page's address at a length
// a reader can take in.
TEST_F(BridgeTest, APageForgesNoLogLineAndItsAddressIsCut) {
    ShowLoaded();
    const std::string forged = "\n2099-01-01T00:00:00.000Z [ERROR] Vantagefield: forged";
    EXPECT_TRUE(Call("log", Str("probe: ok" + forged + "\r\x1b[2K")).b);
    EXPECT_EQ(CountLog("[webapp] probe: ok\\n2099-01-01T00:00:00.000Z [ERROR] Vantagefield: "
                       "forged\\r\\x1b[2K"),
              1u);
    const std::string page = "data:text/html," + std::string(300108, 'A');
    Engine().FireLoad(page);
    EXPECT_FALSE(Call("onAuthToken", Str("stolen")).b);
    EXPECT_EQ(CountLog("WebAppPalette: bridge refused for the address " + page.substr(0, 200) +
                       "... (300123 characters) (not the web app's origin)"),
              1u);
    for (const auto& line : LogLines()) EXPECT_LT(line.size(), 400u) << line.substr(0, 80);
    EXPECT_TRUE(host().ScanForSecret(home, forged));
}

TEST_F(BridgeTest, EventsAreTheExactScripts) {
    const std::string pre = "window.postMessage({\"action\":";
    struct Row {
        std::function<void(Vantagefield::WebAppPalette&)> push;
        std::string script;
    } rows[] = {
        {[](auto& p) { p.PushExtractionProgress(ExtractionKind::View, 0, "Capturing 3D view"); },
         pre +
             R"("extractionProgress","data":{"progress":1,"status":"Capturing 3D view","kind":"view","source":"ArchiCAD"}},"*");)"},
        {[](auto& p) { p.PushExtractionProgress(ExtractionKind::View, 1, "a"); },
         pre +
             R"("extractionProgress","data":{"progress":1,"status":"a","kind":"view","source":"ArchiCAD"}},"*");)"},
        {[](auto& p) { p.PushExtractionProgress(ExtractionKind::Model, 2, "b"); },
         pre +
             R"("extractionProgress","data":{"progress":2,"status":"b","kind":"model","source":"ArchiCAD"}},"*");)"},
        {[](auto& p) { p.PushExtractionProgress(ExtractionKind::View, 99, "c"); },
         pre +
             R"("extractionProgress","data":{"progress":99,"status":"c","kind":"view","source":"ArchiCAD"}},"*");)"},
        {[](auto& p) { p.PushExtractionProgress(ExtractionKind::View, 100, "d"); },
         pre +
             R"("extractionProgress","data":{"progress":99,"status":"d","kind":"view","source":"ArchiCAD"}},"*");)"},
        {[](auto& p) { p.PushExtractionProgress(static_cast<ExtractionKind>(7), 150, "e"); },
         pre +
             R"("extractionProgress","data":{"progress":99,"status":"e","kind":"view","source":"ArchiCAD"}},"*");)"},
        {[](auto& p) { p.PushExtractionComplete(ExtractionKind::Model); },
         pre + R"("extractionComplete","data":{"kind":"model","source":"ArchiCAD"}},"*");)"},
        {[](auto& p) { p.PushExtractionError(ExtractionKind::View, "say \"no\"\nnow"); },
         pre +
             R"("extractionError","data":{"error":"say \"no\"\nnow","kind":"view","source":"ArchiCAD"}},"*");)"},
        {[](auto& p) { p.PushExtractionProgress(ExtractionKind::View, 50, "x\x1fy\\/é"); },
         pre + "\"extractionProgress\",\"data\":{\"progress\":50,\"status\":\"x\\u001fy\\\\/é\","
               "\"kind\":\"view\",\"source\":\"ArchiCAD\"}},\"*\");"},
        {[](auto& p) { p.PushEvent(R"({"any":[1,2]})"); },
         R"(window.Vantagefield_OnEvent && window.Vantagefield_OnEvent({"any":[1,2]});)"},
        {[](auto& p) { p.PushAuthToken("t\"1"); },
         R"(window.Vantagefield_SetAuthToken && window.Vantagefield_SetAuthToken("t\"1");)"},
    };
    ShowLoaded();
    for (const auto& r : rows) {
        const size_t from = Engine().scripts.size();
        r.push(Palette());
        EXPECT_EQ(ScriptsSince(from), std::vector<std::string>{r.script});
    }
}

TEST_F(BridgeTest, NothingRunsWhileThePageIsNotReady) {
    ClickPanelItem();
    Engine().FireLoadStarted();
    const size_t from = Engine().scripts.size();
    Palette().PushExtractionProgress(ExtractionKind::View, 5, "x");
    Palette().PushExtractionComplete(ExtractionKind::Model);
    Palette().PushExtractionError(ExtractionKind::View, "x");
    Palette().PushAuthToken("tok-7");
    Palette().PushEvent("{}");
    Palette().DispatchSyntheticCtrlWheel(120);
    EXPECT_EQ(ScriptsSince(from), std::vector<std::string>{});
    EXPECT_EQ(CountLog("WebAppPalette: PushEvent dropped (document not ready)"), 1u);
    EXPECT_TRUE(Palette().CurrentState().hasAuthToken);
}

TEST_F(BridgeTest, QuotingEscapesControlsQuotesAndBackslashesOnly) {
    struct Row {
        std::u16string in;
        std::u16string out;
    } rows[] = {
        {u"", u"\"\""},
        {u"\b\t\n\f\r", u"\"\\b\\t\\n\\f\\r\""},
        {u"\x01\x1f", u"\"\\u0001\\u001f\""},
        {u"\"\\/", u"\"\\\"\\\\/\""},
        {u"é\u4e2d\U0001F600\x7f", u"\"é\u4e2d\U0001F600\x7f\""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Vantagefield::JsonQuote(GS::UniString(r.in)).Units(), r.out);
}

}  // namespace
