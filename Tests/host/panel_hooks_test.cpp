// The palette's wheel and mouse hooks: log caps, the native wheel path through the browser's
// native view to the synthetic control-wheel script, and its throttle. Its own program: the
// hooks' counters live for the process.
#include <thread>

#include "PanelFixture.h"

namespace {

using paneltest::RecordedPanelTest;
namespace panels = vfsim::panels;

std::string WheelScript(const char* value) {
    return std::string("window.__vfdSyntheticCtrlWheel&&window.__vfdSyntheticCtrlWheel(") + value +
           ");";
}

TEST_F(RecordedPanelTest, HooksLogTheirFirstEightEventsOnly) {
    ShowLoaded();
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(panels::MouseDown());
        ASSERT_TRUE(panels::MouseUp());
        ASSERT_TRUE(panels::Wheel(120, i % 2 == 0));
    }
    EXPECT_EQ(CountLog("Hook ItemMouseDown fired"), 8u);
    EXPECT_EQ(CountLog("Hook ItemMouseUp fired"), 8u);
    EXPECT_EQ(CountLog("Hook ItemWheelTrackEntered fired (log-only)"), 8u);
    EXPECT_EQ(CountLog("Hook ItemWheelTracked vy=120 cmd=1 (log-only)"), 4u);
    EXPECT_EQ(CountLog("Hook ItemWheelTracked vy=120 cmd=0 (log-only)"), 4u);
    EXPECT_EQ(CountLog("Hook PanelWheelTracked vy=120 cmd=1 overBrowser=1 (log-only)"), 4u);
    ASSERT_TRUE(panels::DoubleClick(10, 10));
    EXPECT_EQ(CountLog("Hook ItemDoubleClicked fired (log-only)"), 1u);
}

TEST_F(RecordedPanelTest, NativeControlWheelBecomesOneThrottledSyntheticWheel) {
    ShowLoaded();
    ASSERT_TRUE(panels::List().at(0).wheelHook);
    struct Row {
        Int16 delta;
        std::vector<std::string> scripts;
    } rows[] = {
        {120, {WheelScript("-100.000000")}},
        {-240, {WheelScript("200.000000")}},
        {0, {}},
        {60, {WheelScript("-50.000000")}},
    };
    for (const auto& r : rows) {
        std::this_thread::sleep_for(std::chrono::milliseconds(6));  // past the throttle
        const size_t from = Engine().scripts.size();
        ASSERT_TRUE(panels::Wheel(r.delta, true));
        Vantagefield::MainThreadDispatcher::DrainNow();
        EXPECT_EQ(ScriptsSince(from), r.scripts) << r.delta;
    }
    // Two dispatches within the throttle run one script.
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    const size_t from = Engine().scripts.size();
    Palette().DispatchSyntheticCtrlWheel(120);
    Palette().DispatchSyntheticCtrlWheel(120);
    EXPECT_EQ(ScriptsSince(from).size(), 1u);
    // Control with the wheel never reached the page (zooming is disabled); without Control, the
    // wheel is the page's own and no script runs.
    EXPECT_TRUE(Engine().inputs.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    const size_t plain = Engine().scripts.size();
    ASSERT_TRUE(panels::Wheel(120, false));
    Vantagefield::MainThreadDispatcher::DrainNow();
    EXPECT_EQ(ScriptsSince(plain).size(), 0u);
    EXPECT_EQ(Engine().inputs.size(), 1u);
}

TEST_F(RecordedPanelTest, TheHookGoesWithThePalette) {
    ShowLoaded();
    ASSERT_TRUE(panels::List().at(0).wheelHook);
    host().SendProjectEvent(APINotify_Quit);
    EXPECT_TRUE(panels::List().empty());
    EXPECT_FALSE(panels::Wheel(120, true));
}

}  // namespace
