// The web app panel inside the simulated host: the add-on started in-process with the web app at a
// known address, and the palette's browser on the recording engine (or Chromium for the tests that
// need a real page). The quit event at the end releases the palette as the host does.
#pragma once

#include <string>

#include "Browser/Panels.h"
#include "ShellFixture.h"
#include "WebAppPalette/WebAppPalette.h"
#include "WebAppPalette/WebAppScripts.h"

namespace paneltest {

inline constexpr const char* kWebApp = "https://app.vantagefield.test/?embed=archicad";

class PanelTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        shelltest::ShellTest::SetUp();
        vfsim::SetBrowserSettings({engineKind, ""});
        StartAddOn();
        Vantagefield::Settings::Get().webAppUrl = webAppUrl;
    }
    void TearDown() override {
        host().SendProjectEvent(APINotify_Quit);
        EXPECT_EQ(vfsim::panels::AliveObjects(), 0u);
        FreeData();
        vfsim::SetBrowserSettings({});
        shelltest::ShellTest::TearDown();
    }

    Vantagefield::WebAppPalette& Palette() { return Vantagefield::WebAppPalette::GetInstance(); }
    bool Visible() const {
        const auto l = vfsim::panels::List();
        return !l.empty() && l.front().visible;
    }
    // The panel's menu item, as a user clicks it.
    void ClickPanelItem() { ASSERT_EQ(host().InvokeMenu(32500, 1), NoError); }

    std::string engineKind = "recording";
    std::string webAppUrl = kWebApp;
};

// The palette on the recording engine, with the page's part played by the test.
class RecordedPanelTest : public PanelTest {
protected:
    vfsim::RecordingEngine& Engine() {
        auto* e = dynamic_cast<vfsim::RecordingEngine*>(vfsim::panels::Engine());
        if (!e) throw std::logic_error("no recording engine");
        return *e;
    }
    // Shows the panel and completes the load of the web app's page.
    void ShowLoaded(const std::string& url = kWebApp) {
        ClickPanelItem();
        Engine().FireLoad(url);
    }
    // The page calls window.vantagefield.<fn>(arg).
    vfsim::BridgeValue Call(const std::string& fn, const vfsim::BridgeValue& arg = {}) {
        vfsim::BridgeValue out;
        std::string rejected;
        EXPECT_TRUE(Engine().CallPage("vantagefield", fn, arg, &out, &rejected)) << fn;
        EXPECT_EQ(rejected, "") << fn;
        return out;
    }
    static vfsim::BridgeValue Str(const std::string& s) {
        vfsim::BridgeValue v;
        v.kind = vfsim::BridgeValue::String;
        v.text = s;
        return v;
    }
    size_t CountScript(const std::string& script) {
        size_t n = 0;
        for (const auto& s : Engine().scripts) n += s == script;
        return n;
    }
    // Scripts run since `from`.
    std::vector<std::string> ScriptsSince(size_t from) {
        const auto& s = Engine().scripts;
        return std::vector<std::string>(s.begin() + static_cast<long>(std::min(from, s.size())),
                                        s.end());
    }
};

}  // namespace paneltest
