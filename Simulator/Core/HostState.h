// The simulated host's state record. Internal to the simulator.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "SimHost.h"

namespace vfsim {

struct PlannedFault {
    Fault fault;
    int baseCount = 0;  // calls of the operation made before the fault was planned
};

// Heterogeneous lookup so that counting a call by its literal name never allocates.
struct OpNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

struct ServiceKey {
    GSType cmd = 0;
    Int32 version = 0;
    friend auto operator<=>(const ServiceKey&, const ServiceKey&) = default;
};

struct ViewRuntime;  // the 3D window (Render/ViewState.h)

struct Host::State {
    HostConfig config;

    // Event loop
    std::deque<std::function<void()>> events;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
    std::condition_variable wake;
    int loopDepth = 0;

    // Add-on
    std::unique_ptr<Bundle> bundle;
    std::optional<AddOnContext> addOn;
    API_AddOnInfo addOnInfo;
    bool keepInMemory = false;
    AddOnPhase phase = AddOnPhase::Unknown;
    UInt64 addOnSession = 0;  // grows at unload: deliveries queued before it are dropped

    // Menus, report, preferences
    std::map<GSResID, MenuState> menus;
    std::vector<ReportLine> report;
    bool hasPrefs = false;
    Int32 prefsVersion = 0;
    std::vector<UChar> prefs;

    // Communication
    std::map<ServiceKey, bool> services;
    std::map<ServiceKey, APIModulCommandProc*> commandHandlers;
    size_t pendingModuleCommands = 0;

    // Project, windows, events
    ProjectFileInfo projectFile;
    API_WindowInfo currentWindow;
    std::vector<std::pair<GSFlags, APIProjectEventHandlerProc*>> projectEventHandlers;
    std::vector<ModelessRegistration> modeless;
    std::shared_ptr<Project> project;
    std::shared_ptr<ViewRuntime> view;  // the 3D window of `project` (Render/ViewState.h)

    // Faults, checks
    std::vector<PlannedFault> faults;
    std::vector<Violation> violations;
};

// Parses an add-on resource file (Resources/README.md describes the format).
bool LoadResourceFile(const std::filesystem::path& file, AddOnContext* ctx, std::string* error);
// The same on the file's text; `name` names the file in the error.
bool ParseResourceText(const std::string& text, const std::string& name, AddOnContext* ctx,
                       std::string* error);

}  // namespace vfsim
