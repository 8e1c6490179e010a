// The simulator's side of the host's palettes and browser controls: what vfsim and the tests see
// of them and the user actions they can perform. Main thread only. Actions are delivered through
// the host's event loop, as the host delivers them; each returns once its event has run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ACAPI_Environment.h"
#include "Browser/Engine.h"

namespace vfsim {

// Which engine a browser control gets. By default from the environment: VFSIM_BROWSER
// ("chromium", the default, or "recording") and VFSIM_CHROMIUM (the executable; empty: PATH).
struct BrowserSettings {
    std::string engine = "chromium";
    std::string chromium;
};
void SetBrowserSettings(const BrowserSettings& settings);
BrowserSettings GetBrowserSettings();

struct PanelRect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

struct PanelInfo {
    GSResID dialog = 0;
    std::string title;
    API_Guid guid;
    bool visible = false;
    bool itemsEnabled = true;
    bool processingEvents = false;
    PanelRect client;              // the panel's inside, at 0,0
    std::vector<PanelRect> items;  // by item number - 1
    size_t panelObservers = 0;
    bool hasBrowser = false;
    PanelRect browser;
    double zoomLevel = 0.0;
    bool zoomingDisabled = false;
    bool wheelHook = false;
    std::string url;
    std::uint64_t document = 0;  // the top frame's document shown (the engine's numbering)
};

namespace panels {

std::vector<PanelInfo> List();
// DG objects (panels, items, observers) alive now.
size_t AliveObjects();
// The first palette's browser engine, or null.
BrowserEngine* Engine();

// User actions on the first palette; false when there is none (or no browser for the pointer
// actions). Coordinates are the browser's own.
bool CloseBox();
bool Resize(int dWidth, int dHeight);
// The wheel over the browser at the last pointer position: `delta` platform units (120 a notch,
// positive away from the user), with the Control key when `ctrl`.
bool Wheel(Int16 delta, bool ctrl);
bool DoubleClick(double x, double y);
bool MouseDown();
bool MouseUp();
// A palette message of the host, through the event loop, to the add-on's first registered
// modeless window. `*visible` receives message 7's answer.
GSErrCode PaletteMessage(API_PaletteMessageID message, bool* visible);

// Called by the host after FreeData: every DG object still alive is a violation.
void CheckAfterFreeData();

}  // namespace panels

}  // namespace vfsim
