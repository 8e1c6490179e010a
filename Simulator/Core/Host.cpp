#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "HostState.h"
#include "Loader.h"

namespace vfsim {

namespace {

// Operations that the host allows from any thread.
bool IsAnyThreadOp(const char* op) {
    return std::string_view(op) == "ACAPI_AddOnAddOnCommunication_CallFromEventLoop";
}

std::filesystem::path SpecialFolderOf(const std::filesystem::path& temp, API_SpecFolderID id) {
    switch (id) {
        case API_TemporaryFolderID:
            return temp;
        case API_ApplicationFolderID:
            return temp.string() + "-application";
        case API_UserDocumentsFolderID:
            return temp.string() + "-documents";
        default:
            return {};
    }
}

// Copies `utf8` into a fixed UTF-16 field of the host, cut to fit with its terminating zero.
template <size_t N>
void PutName(GS::uchar_t (&field)[N], const std::string& utf8) {
    const std::u16string units = GS::UniString(utf8).Units();
    const size_t n = std::min(units.size(), N - 1);
    std::copy_n(units.begin(), n, field);
    std::fill(field + n, field + N, u'\0');
}

}  // namespace

API_ServerApplicationInfo DefaultRelease() {
    API_ServerApplicationInfo release;
    release.mainVersion = 27;
    release.releaseVersion = 1;
    release.buildNum = 4010;
    release.language = "INT";
    return release;
}

namespace {

// Filled while the libraries load, before any add-on runs; read on the main thread only.
std::vector<void (*)()>& FreeDataChecks() {
    static std::vector<void (*)()> checks;
    return checks;
}

}  // namespace

void Host::AddFreeDataCheck(void (*check)()) {
    FreeDataChecks().push_back(check);
}

Host& Host::Get() {
    static Host* host = new Host();  // never destroyed: add-on threads may outlive main()
    return *host;
}

namespace {

// Operation bookkeeping outlives sessions: call sites keep pointers to it.
std::mutex gOpsMutex;
std::unordered_map<std::string, std::unique_ptr<OpStats>, OpNameHash, std::equal_to<>>& Ops() {
    static auto* ops = new std::unordered_map<std::string, std::unique_ptr<OpStats>, OpNameHash,
                                              std::equal_to<>>();
    return *ops;
}

}  // namespace

Host::Host() : state_(std::make_unique<State>()), mainThread_(std::this_thread::get_id()) {}

OpStats* Host::Op(const char* name) {
    std::lock_guard lock(gOpsMutex);
    auto& ops = Ops();
    auto it = ops.find(std::string_view(name));
    if (it == ops.end()) {
        auto stats = std::make_unique<OpStats>();
        stats->name = name;
        stats->anyThread = IsAnyThreadOp(name);
        std::string key = stats->name;
        it = ops.emplace(std::move(key), std::move(stats)).first;
    }
    return it->second.get();
}

void Host::Reset(const HostConfig& config) {
    std::unique_ptr<Bundle> oldBundle;
    {
        std::lock_guard lock(mutex_);
        oldBundle = std::move(state_->bundle);
    }
    oldBundle.reset();
    auto fresh = std::make_unique<State>();
    fresh->config = config;
    if (fresh->config.tempFolder.empty()) fresh->config.tempFolder = MakeRunFolder("run", nullptr);
    std::error_code ec;
    for (API_SpecFolderID id :
         {API_TemporaryFolderID, API_ApplicationFolderID, API_UserDocumentsFolderID})
        std::filesystem::create_directories(SpecialFolderOf(fresh->config.tempFolder, id), ec);
    fresh->currentWindow.typeID = APIWind_FloorPlanID;
    PutName(fresh->currentWindow.name, "1. Ground Floor");
    PutName(fresh->currentWindow.title, "1. Ground Floor");
    {
        std::lock_guard lock(gOpsMutex);
        for (auto& [name, op] : Ops()) op->count.store(0);
    }
    ForgetAllHandedOut();
    std::lock_guard lock(mutex_);
    state_ = std::move(fresh);
    mainThread_.store(std::this_thread::get_id());
    mainMark_.store(&gThreadMark);
    hasFaults_.store(false);
}

bool Host::IsMainThread() const {
    return std::this_thread::get_id() == mainThread_.load();
}

GSErrCode Host::Enter(const char* op, bool* throws) {
    return Enter(Op(op), throws);
}

void Host::EnterThrowing(OpStats* op) {
    bool throws = false;
    if (EnterChecked(op, &throws) != NoError || throws) throw ModelerFault(op->name);
}

// What the inline entry does not settle: a call off the main thread or of an operation of any
// thread, or one while faults are planned.
GSErrCode Host::EnterChecked(OpStats* op, bool* throws) {
    int count = op->count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!op->anyThread &&
        std::this_thread::get_id() != mainThread_.load(std::memory_order_relaxed)) {
        RecordViolation(Check::MainThread, op->name + " called off the main thread");
        return APIERR_WRONGTHREAD;
    }
    if (!hasFaults_.load(std::memory_order_acquire)) return NoError;
    std::lock_guard lock(mutex_);
    for (const auto& pf : state_->faults) {
        if (pf.fault.op != op->name) continue;
        int n = count - pf.baseCount;
        bool hit = pf.fault.fromThen ? n >= pf.fault.nth : n == pf.fault.nth;
        if (!hit) continue;
        if (pf.fault.throws) {
            *throws = true;
            return NoError;
        }
        return pf.fault.code;
    }
    return NoError;
}

// ---- Event loop ---------------------------------------------------------------------------

// Notified under the lock: a detached poster must never touch a state that Reset replaced.
void Host::PostEvent(std::function<void()> event) {
    std::lock_guard lock(mutex_);
    state_->events.push_back(std::move(event));
    state_->wake.notify_all();
}

void Host::PostTimer(std::chrono::milliseconds after, std::function<void()> event) {
    std::lock_guard lock(mutex_);
    state_->timers.emplace(std::chrono::steady_clock::now() + after, std::move(event));
    state_->wake.notify_all();
}

namespace {

// Takes the next runnable event (due timers first become events); waits until `deadline`.
bool NextEvent(Host::State& s, std::mutex& m, std::chrono::steady_clock::time_point deadline,
               std::function<void()>* out) {
    std::unique_lock lock(m);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        while (!s.timers.empty() && s.timers.begin()->first <= now) {
            s.events.push_back(std::move(s.timers.begin()->second));
            s.timers.erase(s.timers.begin());
        }
        if (!s.events.empty()) {
            *out = std::move(s.events.front());
            s.events.pop_front();
            return true;
        }
        if (now >= deadline) return false;
        auto until = deadline;
        if (!s.timers.empty() && s.timers.begin()->first < until) until = s.timers.begin()->first;
        s.wake.wait_until(lock, until);
    }
}

}  // namespace

size_t Host::RunFor(std::chrono::milliseconds d) {
    if (!IsMainThread()) {
        RecordViolation(Check::MainThread, "event loop run off the main thread");
        return 0;
    }
    if (state_->loopDepth > 0) RecordViolation(Check::EventLoopReentry, "RunFor inside an event");
    auto deadline = std::chrono::steady_clock::now() + d;
    size_t n = 0;
    std::function<void()> ev;
    while (NextEvent(*state_, mutex_, deadline, &ev)) {
        ++state_->loopDepth;
        ev();
        --state_->loopDepth;
        ++n;
    }
    return n;
}

bool Host::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (!IsMainThread()) {
        RecordViolation(Check::MainThread, "event loop run off the main thread");
        return done();
    }
    if (state_->loopDepth > 0) RecordViolation(Check::EventLoopReentry, "RunUntil inside an event");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::function<void()> ev;
    while (!done()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // Wake at least every 10 ms so that `done` is polled for conditions set by other threads.
        auto slice = std::min(deadline, now + std::chrono::milliseconds(10));
        while (NextEvent(*state_, mutex_, slice, &ev)) {
            ++state_->loopDepth;
            ev();
            --state_->loopDepth;
            if (done()) return true;
        }
    }
    return done();
}

size_t Host::RunUntilIdle(std::chrono::milliseconds settle) {
    if (!IsMainThread()) {
        RecordViolation(Check::MainThread, "event loop run off the main thread");
        return 0;
    }
    if (state_->loopDepth > 0)
        RecordViolation(Check::EventLoopReentry, "RunUntilIdle inside an event");
    size_t n = 0;
    std::function<void()> ev;
    for (;;) {
        auto deadline = std::chrono::steady_clock::now() + settle;
        bool ran = false;
        while (NextEvent(*state_, mutex_, deadline, &ev)) {
            ++state_->loopDepth;
            ev();
            --state_->loopDepth;
            ++n;
            ran = true;
        }
        if (!ran) return n;
    }
}

// ---- Add-ons --------------------------------------------------------------------------------

bool Host::AttachAddOn(const std::filesystem::path& resourceFile, std::string* error) {
    AddOnContext ctx;
    if (!LoadResourceFile(resourceFile, &ctx, error)) return false;
    std::lock_guard lock(mutex_);
    state_->addOn = std::move(ctx);
    return true;
}

void Host::DetachAddOn() {
    std::lock_guard lock(mutex_);
    state_->addOn.reset();
}

const AddOnContext* Host::CurrentAddOn() const {
    std::lock_guard lock(mutex_);
    return state_->addOn ? &*state_->addOn : nullptr;
}

API_AddOnInfo Host::AddOnInfo() const {
    std::lock_guard lock(mutex_);
    return state_->addOnInfo;
}

bool Host::LoadAddOn(const std::filesystem::path& bundlePath, std::string* error) {
    std::unique_ptr<Bundle> bundle = Bundle::Open(bundlePath, error);
    if (!bundle) return false;
    std::filesystem::path rsrc = bundlePath;
    rsrc.replace_extension(".rsrc.json");
    if (!AttachAddOn(rsrc, error)) return false;

    API_EnvirParams envir;
    envir.serverInfo = state_->config.release;
    SetAddOnPhase(AddOnPhase::Unknown);
    API_AddonType type = bundle->checkEnvironment(&envir);
    {
        std::lock_guard lock(mutex_);
        state_->addOnInfo = envir.addOnInfo;
    }
    if (type != APIAddon_Normal && type != APIAddon_Preload) {
        *error = "add-on " + bundlePath.string() + " refused to load (CheckEnvironment returned " +
                 std::to_string(static_cast<int>(type)) + ")";
        DetachAddOn();
        return false;
    }
    auto hex = [](GSErrCode e) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(e));
        return std::string(b);
    };
    SetAddOnPhase(AddOnPhase::RegisterInterface);
    const GSErrCode registered = bundle->registerInterface();
    SetAddOnPhase(AddOnPhase::Initialize);
    if (GSErrCode e = registered; e != NoError) {
        *error = "RegisterInterface of " + bundlePath.string() + " failed with " + hex(e);
        DetachAddOn();
        return false;
    }
    GSErrCode e = bundle->initialize();
    SetAddOnPhase(AddOnPhase::Running);
    {
        std::lock_guard lock(mutex_);
        state_->bundle = std::move(bundle);  // kept open: a failed Initialize may have left threads
    }
    if (e != NoError) {
        *error = "Initialize of " + bundlePath.string() + " failed with " + hex(e);
        return false;
    }
    return true;
}

GSErrCode Host::QuitAddOn() {
    SendProjectEvent(APINotify_Quit);
    std::unique_ptr<Bundle> bundle;
    {
        std::lock_guard lock(mutex_);
        bundle = std::move(state_->bundle);
    }
    if (!bundle) return APIERR_GENERAL;
    GSErrCode e = bundle->freeData();
    SetAddOnPhase(AddOnPhase::Freed);
    for (void (*check)() : FreeDataChecks()) check();
    for (const std::string& thread : bundle->ThreadsLeftRunning())
        RecordViolation(
            Check::ThreadOutlivesBundle,
            thread + ", started while the add-on was loaded, is still running at its unload");
    bundle.reset();  // dlclose
    DetachAddOn();
    return e;
}

void Host::SetAddOnPhase(AddOnPhase phase) {
    if (phase == AddOnPhase::Freed) {
        // The host keeps no palette of an unloaded add-on: FreeData ends each registration.
        for (const auto& w : ModelessWindows())
            RecordViolation(Check::ModelessLeftRegistered,
                            "modeless window " + std::to_string(w.referenceID) +
                                " is still registered at unload (no ACAPI_UnregisterModelessWindow "
                                "in FreeData)");
    }
    std::lock_guard lock(mutex_);
    state_->phase = phase;
    if (phase != AddOnPhase::Freed) return;
    // Everything that points into the add-on goes: after this no code of it is called.
    ++state_->addOnSession;
    state_->pendingModuleCommands = 0;
    state_->commandHandlers.clear();
    state_->services.clear();
    state_->projectEventHandlers.clear();
    state_->modeless.clear();
    for (auto& [id, menu] : state_->menus) menu.handler = nullptr;
}

AddOnPhase Host::Phase() const {
    std::lock_guard lock(mutex_);
    return state_->phase;
}

GSErrCode Host::RequirePhase(std::initializer_list<AddOnPhase> allowed, Check check, const char* op,
                             GSErrCode code) {
    const AddOnPhase now = Phase();
    if (now == AddOnPhase::Unknown) return NoError;
    for (AddOnPhase p : allowed)
        if (p == now) return NoError;
    static const char* const kNames[] = {"unknown", "RegisterInterface", "Initialize", "running",
                                         "after FreeData"};
    RecordViolation(check,
                    std::string(op) + " called " +
                        (now == AddOnPhase::Running || now == AddOnPhase::Freed ? "" : "in ") +
                        kNames[static_cast<int>(now)]);
    return code;
}

void Host::SendProjectEvent(API_NotifyEventID event, Int32 param) {
    std::vector<std::pair<GSFlags, APIProjectEventHandlerProc*>> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers = state_->projectEventHandlers;
    }
    for (auto& [flags, proc] : handlers)
        if ((flags & static_cast<GSFlags>(event)) != 0 && proc) proc(event, param);
}

// ---- Menus ----------------------------------------------------------------------------------

GSErrCode Host::InvokeMenu(GSResID resId, Int16 itemIndex) {
    APIMenuCommandProc* handler = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = state_->menus.find(resId);
        if (it == state_->menus.end() || itemIndex < 1 ||
            itemIndex > static_cast<Int16>(it->second.items.size()))
            return APIERR_BADPARS;
        if (it->second.items[itemIndex - 1].flags & API_MenuItemDisabled) return APIERR_REFUSEDCMD;
        handler = it->second.handler;
    }
    if (!handler) return APIERR_GENERAL;
    bool ran = false;
    GSErrCode result = NoError;
    PostEvent([&] {
        API_MenuParams params;
        params.menuItemRef.menuResID = resId;
        params.menuItemRef.itemIndex = itemIndex;
        result = handler(&params);
        ran = true;
    });
    RunUntil([&] { return ran; }, std::chrono::hours(1));
    return result;
}

std::optional<MenuState> Host::Menu(GSResID resId) const {
    std::lock_guard lock(mutex_);
    auto it = state_->menus.find(resId);
    if (it == state_->menus.end()) return std::nullopt;
    return it->second;
}

std::vector<MenuState> Host::Menus() const {
    std::lock_guard lock(mutex_);
    std::vector<MenuState> out;
    for (auto& [id, m] : state_->menus) out.push_back(m);
    return out;
}

std::vector<ReportLine> Host::Report() const {
    std::lock_guard lock(mutex_);
    return state_->report;
}

void Host::ClearReport() {
    std::lock_guard lock(mutex_);
    state_->report.clear();
}

// ---- State accessors ------------------------------------------------------------------------

std::vector<UChar> Host::Preferences(Int32* version) const {
    std::lock_guard lock(mutex_);
    if (version) *version = state_->prefsVersion;
    return state_->prefs;
}

void Host::SetPreferences(Int32 version, std::vector<UChar> bytes) {
    std::lock_guard lock(mutex_);
    state_->hasPrefs = true;
    state_->prefsVersion = version;
    state_->prefs = std::move(bytes);
}

void Host::ClearPreferences() {
    std::lock_guard lock(mutex_);
    state_->hasPrefs = false;
    state_->prefsVersion = 0;
    state_->prefs.clear();
}

bool Host::KeepInMemory() const {
    std::lock_guard lock(mutex_);
    return state_->keepInMemory;
}

void Host::SetProjectInfo(const ProjectFileInfo& info) {
    std::lock_guard lock(mutex_);
    state_->projectFile = info;
}

ProjectFileInfo Host::ProjectInfo() const {
    std::lock_guard lock(mutex_);
    return state_->projectFile;
}

void Host::SetCurrentWindow(API_WindowTypeID type, const std::string& name) {
    std::lock_guard lock(mutex_);
    API_WindowInfo& w = state_->currentWindow;
    w = API_WindowInfo{};
    w.typeID = type;
    PutName(w.name, name);
    PutName(w.title, name);  // these windows have no reference of their own
}

API_WindowInfo Host::CurrentWindow() const {
    std::lock_guard lock(mutex_);
    return state_->currentWindow;
}

std::filesystem::path Host::TempFolder() const {
    std::lock_guard lock(mutex_);
    return state_->config.tempFolder;
}

std::filesystem::path Host::SpecialFolder(API_SpecFolderID id) const {
    return SpecialFolderOf(TempFolder(), id);
}

API_ServerApplicationInfo Host::Release() const {
    std::lock_guard lock(mutex_);
    return state_->config.release;
}

bool Host::HasService(GSType cmdID, Int32 version) const {
    std::lock_guard lock(mutex_);
    return state_->services.count({cmdID, version}) != 0;
}

bool Host::HasCommandHandler(GSType cmdID, Int32 version) const {
    std::lock_guard lock(mutex_);
    return state_->commandHandlers.count({cmdID, version}) != 0;
}

size_t Host::PendingModuleCommands() const {
    std::lock_guard lock(mutex_);
    return state_->pendingModuleCommands;
}

std::vector<Host::ModelessRegistration> Host::ModelessWindows() const {
    std::lock_guard lock(mutex_);
    return state_->modeless;
}

GSErrCode Host::SendPaletteMessage(Int32 referenceID, API_PaletteMessageID msg, GS::IntPtr param) {
    APIPaletteControlCallBackProc* cb = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (auto& m : state_->modeless)
            if (m.referenceID == referenceID) cb = m.callback;
    }
    if (!cb) return APIERR_BADID;
    return cb(referenceID, msg, param);
}

void Host::SetProject(std::shared_ptr<Project> project) {
    std::lock_guard lock(mutex_);
    state_->project = std::move(project);
}

std::shared_ptr<Project> Host::GetProject() const {
    std::lock_guard lock(mutex_);
    return state_->project;
}

void Host::PlanFault(const Fault& f) {
    std::lock_guard lock(mutex_);
    state_->faults.push_back({f, Op(f.op.c_str())->count.load()});
    hasFaults_.store(true, std::memory_order_release);
}

void Host::ClearFaults() {
    std::lock_guard lock(mutex_);
    state_->faults.clear();
    hasFaults_.store(false, std::memory_order_release);
}

int Host::CallCount(const std::string& op) const {
    return const_cast<Host*>(this)->Op(op.c_str())->count.load();
}

void Host::RecordViolation(Check c, std::string detail) {
    std::lock_guard lock(mutex_);
    state_->violations.push_back({c, std::move(detail)});
}

std::vector<Violation> Host::Violations() const {
    std::lock_guard lock(mutex_);
    return state_->violations;
}

void Host::ClearViolations() {
    std::lock_guard lock(mutex_);
    state_->violations.clear();
}

}  // namespace vfsim
