// The native side of the input shim: synthetic control-wheel events and the observer hooks,
// which only write their first lines to the log.
#include <chrono>
#include <cstdio>

#include "Logger/Logger.h"
#include "Text/CLocaleFormat.h"
#include "WebAppPalette/WebAppPalette.h"

namespace Vantagefield {

namespace {

// 5,000,000 ns are 5 ms, so at most about 200 wheel events a second reach the page.
constexpr std::int64_t kWheelThrottleNs = 5000000;
constexpr int kHookLogCap = 8;

// Logs `line` while `counter` is below the cap; counters live for the process.
void HookLog(int& counter, const char* line) {
    if (counter >= kHookLogCap) return;
    ++counter;
    LogInfo(line);
}

// The steady clock does not jump when the system time is changed, so the difference taken by the
// throttle cannot turn negative.
std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Events inside the throttle interval are dropped, not added to the next one.
void WebAppPalette::DispatchSyntheticCtrlWheel(Int16 delta) {
    const std::int64_t now = SteadyNowNs();
    if (now - lastSyntheticWheelNs < kWheelThrottleNs) return;
    // Stored before the test below, so an event with delta 0, or one that comes before the page is
    // ready, also uses up the interval.
    lastSyntheticWheelNs = now;
    if (delta == 0 || !documentReady) return;
    // The sign turns and 120 units become 100: a delta of 120 gives -100.0, and -60 gives 50.0.
    const double value = delta / 120.0 * (-100.0);
    char script[128];
    // The number needs a decimal point whatever the user's locale, since a decimal comma would
    // split it into two script arguments.
    FormatC(script, sizeof script,
            "window.__vfdSyntheticCtrlWheel&&window.__vfdSyntheticCtrlWheel(%f);", value);
    (void)browser.ExecuteJS(GS::UniString(script));
}

// Each hook has its own static counter, so a busy one cannot use up the log lines of the others.
// The unnamed bool* is left unwritten, so the hook reports nothing back through it.
void WebAppPalette::ItemWheelTrackEntered(const DG::ItemWheelTrackEvent&, bool*) {
    static int logged = 0;
    HookLog(logged, "Hook ItemWheelTrackEntered fired (log-only)");
}

void WebAppPalette::ItemWheelTracked(const DG::ItemWheelTrackEvent& ev, bool*) {
    static int logged = 0;
    char line[96];
    FormatC(line, sizeof line, "Hook ItemWheelTracked vy=%d cmd=%d (log-only)",
            static_cast<int>(ev.GetYTrackValue()), ev.IsCommandPressed() ? 1 : 0);
    HookLog(logged, line);
}

void WebAppPalette::ItemWheelTrackExited(const DG::ItemWheelTrackEvent&, bool*) {}

void WebAppPalette::ItemDoubleClicked(const DG::ItemDoubleClickEvent&, bool*) {
    static int logged = 0;
    HookLog(logged, "Hook ItemDoubleClicked fired (log-only)");
}

void WebAppPalette::ItemMouseDown(const DG::ItemMouseDownEvent&, bool*) {
    static int logged = 0;
    HookLog(logged, "Hook ItemMouseDown fired");
}

void WebAppPalette::ItemMouseUp(const DG::ItemMouseUpEvent&, bool*) {
    static int logged = 0;
    HookLog(logged, "Hook ItemMouseUp fired");
}

void WebAppPalette::PanelWheelTracked(const DG::PanelWheelTrackEvent& ev, bool*) {
    static int logged = 0;
    char line[128];
    // The cast brings the browser's address to the item type that the event reports, so that both
    // sides compare as the same base pointer.
    FormatC(line, sizeof line, "Hook PanelWheelTracked vy=%d cmd=%d overBrowser=%d (log-only)",
            static_cast<int>(ev.GetYTrackValue()), ev.IsCommandPressed() ? 1 : 0,
            ev.GetItem() == static_cast<const DG::Item*>(&browser) ? 1 : 0);
    HookLog(logged, line);
}

}  // namespace Vantagefield
