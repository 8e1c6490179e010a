// The web app as the model commands see it, standing in for the palette: a state they read, and
// the events they push, in order, as "progress <percent> <status>", "complete" and
// "error <message>".
#pragma once

#include <string>
#include <vector>

#include "WebAppPalette/WebAppSink.h"

namespace vftest {

class RecordingPalette : public Vantagefield::WebAppStandIn {
public:
    explicit RecordingPalette(Vantagefield::PaletteState s) : state(s) {}
    Vantagefield::PaletteState CurrentState() override { return state; }
    void PushProgress(Int32 percent, const std::string& status) override {
        events.push_back("progress " + std::to_string(percent) + " " + status);
    }
    void PushComplete() override { events.push_back("complete"); }
    void PushError(const std::string& message) override { events.push_back("error " + message); }
    void RequestAuthTokenRefresh() override { ++refreshRequests; }

    Vantagefield::PaletteState state;
    std::vector<std::string> events;
    int refreshRequests = 0;
};

// Visible, its page loaded, signed in.
inline constexpr Vantagefield::PaletteState kSignedInPalette{
    .visible = true, .documentReady = true, .hasAuthToken = true};

}  // namespace vftest
