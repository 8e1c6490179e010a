// The simulated host's own interface: what vfsim and the tests use to run and inspect a session.
// The add-on never sees this header; it talks to Host/ only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ACAPI_Environment.h"
#include "ACAPI_View.h"
#include "Project/ViewBlock.h"

namespace vfsim {

class Project;  // Simulator/Project: the open project and its 3D model

// ---- Checks catalogue -----------------------------------------------------------------------
// Every strict check of the simulator, one row each: its enumerator, its id (as vfsim and the tests
// print it) and what it catches. The enum, CheckCatalogue() and `vfsim --help` all come from here.
#define VFSIM_CHECKS(X)                                                                       \
    X(MainThread, "main-thread",                                                              \
      "a host operation was entered from a thread other than the main thread")                \
    X(RestoreSight, "restore-sight",                                                          \
      "the selected 3D sight differs from before the command, or a created sight was left")   \
    X(Restore3DWindow, "restore-3d-window",                                                   \
      "the 3D window settings or what the window shows differ from before the command")       \
    X(Restore3DStyle, "restore-3d-style", "the 3D style differs from before the command")     \
    X(RestoreHighlight, "restore-highlight",                                                  \
      "the element highlight, as set or as shown, differs from before the command")           \
    X(TempFilesLeaked, "temp-files-leaked",                                                   \
      "files the add-on created in the temporary folder are still there")                     \
    X(TokenLeaked, "token-leaked",                                                            \
      "the sign-in token (or a secret the script named) is in a file of the add-on's folder " \
      "under HOME or of the temporary folder, or in the report window")                       \
    X(BadHandle, "bad-handle", "an invalid handle or index was passed to the host")           \
    X(EventLoopReentry, "event-loop-reentry",                                                 \
      "the event loop was run from inside a delivered event")                                 \
    X(LateRegistration, "late-registration",                                                  \
      "a menu or a service was registered outside RegisterInterface")                         \
    X(CallAfterFreeData, "call-after-freedata",                                               \
      "the add-on called the host (a report, a posted command) after FreeData")               \
    X(DGObserverAttached, "dg-observer-attached",                                             \
      "an observer was destroyed while attached, or a panel or item with observers attached") \
    X(DGUnbalanced, "dg-unbalanced",                                                          \
      "begin and end of event processing or of move-resize do not pair")                      \
    X(DGAliveAfterFreeData, "dg-alive-after-freedata",                                        \
      "a palette, item or observer is still alive after FreeData")                            \
    X(JSBridgeLapsed, "js-bridge-lapsed",                                                     \
      "a page finished loading and the object registered for the page before was not "        \
      "registered again")                                                                     \
    X(LocationLeaked, "location-leaked",                                                      \
      "a file location or string the host handed to the add-on was not released")             \
    X(ModelessLeftRegistered, "modeless-left-registered",                                     \
      "a modeless palette was still registered with the host when the add-on was unloaded")   \
    X(ThreadOutlivesBundle, "thread-outlives-bundle",                                         \
      "a thread started while the add-on was loaded is still running when it is unloaded")

enum class Check {
#define VFSIM_CHECK_ENUMERATOR(name, id, description) name,
    VFSIM_CHECKS(VFSIM_CHECK_ENUMERATOR)
#undef VFSIM_CHECK_ENUMERATOR
};

// Where the add-on is in its life, as the host's calls of its entry functions tell. Unknown (after
// Reset, until something says otherwise) enforces none of the rules that depend on it.
enum class AddOnPhase { Unknown, RegisterInterface, Initialize, Running, Freed };
struct CheckInfo {
    Check check;
    const char* id;
    const char* description;
};
const std::vector<CheckInfo>& CheckCatalogue();
const char* CheckId(Check c);

struct Violation {
    Check check;
    std::string detail;
};

// ---- Fault plan -----------------------------------------------------------------------------
// A planned fault makes operation `op` (its host name, e.g. "ACAPI_MenuItem_InstallMenuHandler"
// or "ModelerAPI::MeshBody::GetPolygon") fail on its nth call counted from when the fault was
// planned, or on every call from then on.
struct Fault {
    std::string op;
    GSErrCode code = APIERR_GENERAL;
    int nth = 1;
    bool fromThen = false;
    bool throws = false;  // ModelerAPI operations throw instead of returning a code
};

// How a planned fault shows in an operation: one that returns an error code (or answers failure
// in its own way) fails with the planned code; one without (ModelerAPI, DG, JS) throws.
enum class FaultForm { Code, Throw };
struct HostOperation {
    const char* name;
    FaultForm form;
};
// Every operation that consults the fault plan, sorted by name, each once: the entry macros below
// declare each where it is implemented, so the list is the simulator itself.
const std::vector<HostOperation>& HostOperations();
const HostOperation* FindHostOperation(std::string_view name);
// An error code as a script writes it: a name Host/GSRoot.h declares (APIERR_GENERAL) or
// hexadecimal (0x81060001); nullopt for anything else.
std::optional<GSErrCode> ParseErrorCode(std::string_view text);
// The name Host/GSRoot.h gives `code`; null when it names none.
const char* ErrorCodeName(GSErrCode code);

// ---- Menus ----------------------------------------------------------------------------------
struct MenuItemState {
    std::string text;
    GSFlags flags = 0;
};
struct MenuState {
    GSResID resId = 0;
    std::string title;
    std::vector<MenuItemState> items;  // items[0] is item index 1
    APIMenuCommandProc* handler = nullptr;
};

struct ReportLine {
    std::string text;  // UTF-8
    bool alert = false;
};

// What a loaded add-on carries: its resource file and module id.
struct AddOnContext {
    std::filesystem::path resourceFile;
    std::map<int, std::vector<std::string>> stringLists;  // resource id -> 1-based strings
    API_ModulID mdid;
    std::string name;
    std::string rawJson;  // the whole file, for resources read elsewhere (dialogs)
};

class Bundle;  // a dlopen'ed add-on bundle (Loader.cpp)

// The host's bookkeeping of one operation, kept for the life of the process; each call site looks
// its operation up once.
struct OpStats {
    std::string name;
    bool anyThread = false;  // may be called from any thread
    std::atomic<int> count{0};
};

// The release the simulated host reports: 27.1, build 4010, international.
API_ServerApplicationInfo DefaultRelease();

// The project file the host has open, as ACAPI_ProjectOperation_Project reports it.
struct ProjectFileInfo {
    bool untitled = true;
    bool teamwork = false;
    std::string name;  // the project's name (empty when untitled)
    std::string path;  // the file's full path; empty for a project built in code
};

struct HostConfig {
    // Folder for this session's temporary files (the temporary special folder); created when
    // missing.
    std::filesystem::path tempFolder;
    API_ServerApplicationInfo release = DefaultRelease();
    bool printReport = false;  // print report lines to stdout as they are written (vfsim)
};

// One byte per thread: its address tells the threads apart without a call, which would make every
// host operation's entry save the caller's registers. Initial-exec, as the host library is loaded
// with the program: the address is the thread pointer plus a fixed offset, with no lookup.
[[gnu::tls_model("initial-exec")]] inline thread_local char gThreadMark = 0;

class Host {
public:
    // The process-wide simulated host. Reset starts a new session: the calling thread becomes the
    // main thread, all state is cleared, violations and faults are forgotten.
    static Host& Get();
    void Reset(const HostConfig& config = {});

    // ---- Add-ons ----
    // Loads a bundle: dlopen (RTLD_NOW | RTLD_LOCAL), the four entry functions, then
    // CheckEnvironment, RegisterInterface and Initialize in that order. On failure returns false
    // with a message in *error (the bundle is closed again).
    bool LoadAddOn(const std::filesystem::path& bundle, std::string* error);
    // Quit: the quit project event, FreeData, the checks after FreeData, dlclose. Returns
    // FreeData's code.
    GSErrCode QuitAddOn();
    // Adds a check that QuitAddOn runs once FreeData has returned: the host libraries that keep
    // state of their own beside the host's (DG's panels and observers) add theirs when loaded,
    // so this room needs none of them.
    static void AddFreeDataCheck(void (*check)());
    // For in-process tests that call the add-on's entry functions themselves: makes `resourceFile`
    // the current add-on's resources (module id, string lists).
    bool AttachAddOn(const std::filesystem::path& resourceFile, std::string* error);
    void DetachAddOn();
    // Sends the quit event to the registered project-event handlers.
    void SendProjectEvent(API_NotifyEventID event, Int32 param = 0);
    const AddOnContext* CurrentAddOn() const;
    API_AddOnInfo AddOnInfo() const;  // as filled by CheckEnvironment
    // The phase the add-on is in; LoadAddOn and QuitAddOn keep it, in-process tests that call the
    // entry functions themselves set it around them. Freed unhooks the add-on as the host does at
    // unload: queued module commands are dropped, and no handler of the add-on is called again.
    void SetAddOnPhase(AddOnPhase phase);
    AddOnPhase Phase() const;
    // For host operations bound to a phase: records `check` and answers `code` when the add-on is
    // in none of `allowed` (Unknown always passes); NoError otherwise.
    GSErrCode RequirePhase(std::initializer_list<AddOnPhase> allowed, Check check, const char* op,
                           GSErrCode code);

    // ---- Event loop (main thread only) ----
    // Runs delivered events and due timers for `d`; returns the number of events run.
    size_t RunFor(std::chrono::milliseconds d);
    // Runs until `done()` is true or `timeout` passed; returns done().
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs until nothing is queued and no timer is due within `settle`.
    size_t RunUntilIdle(std::chrono::milliseconds settle = std::chrono::milliseconds(0));
    // Queue an event from any thread (host-internal, vfsim, tests).
    void PostEvent(std::function<void()> event);
    void PostTimer(std::chrono::milliseconds after, std::function<void()> event);
    bool IsMainThread() const;

    // ---- Menus ----
    // Delivers a menu command the way the host does (through the event loop when `queued`).
    GSErrCode InvokeMenu(GSResID resId, Int16 itemIndex);
    std::optional<MenuState> Menu(GSResID resId) const;
    std::vector<MenuState> Menus() const;

    // ---- Report window ----
    std::vector<ReportLine> Report() const;
    void ClearReport();

    // ---- Host state ----
    std::vector<UChar> Preferences(Int32* version = nullptr) const;
    void SetPreferences(Int32 version, std::vector<UChar> bytes);
    void ClearPreferences();
    bool KeepInMemory() const;
    void SetProjectInfo(const ProjectFileInfo& info);
    ProjectFileInfo ProjectInfo() const;
    void SetCurrentWindow(API_WindowTypeID type, const std::string& name);
    API_WindowInfo CurrentWindow() const;
    std::filesystem::path TempFolder() const;
    // The other special folders (application, user documents): real folders of the run beside
    // the temporary folder, so the temporary-file check never counts them.
    std::filesystem::path SpecialFolder(API_SpecFolderID id) const;
    API_ServerApplicationInfo Release() const;

    // ---- Communication ----
    bool HasService(GSType cmdID, Int32 version) const;
    bool HasCommandHandler(GSType cmdID, Int32 version) const;
    size_t PendingModuleCommands() const;

    // ---- Modeless windows and project events ----
    struct ModelessRegistration {
        Int32 referenceID = 0;
        APIPaletteControlCallBackProc* callback = nullptr;
        GSFlags flags = 0;
        API_Guid guid;
    };
    std::vector<ModelessRegistration> ModelessWindows() const;
    GSErrCode SendPaletteMessage(Int32 referenceID, API_PaletteMessageID msg, GS::IntPtr param);

    // ---- Project (Simulator/Project) ----
    void SetProject(std::shared_ptr<Project> project);
    std::shared_ptr<Project> GetProject() const;
    // Opens `project` as the user opens its file (`file`; empty for a project built in code): the
    // project info follows it, and its 3D window becomes current unless its view says the plan.
    void OpenProject(std::shared_ptr<Project> project, const std::filesystem::path& file = {});

    // ---- Faults ----
    void PlanFault(const Fault& f);
    void ClearFaults();
    int CallCount(const std::string& op) const;

    // ---- Restoration and leak checks ----
    // What a command must leave as it found it. Take one before a command, verify after it: each
    // difference is recorded as a violation of its check.
    struct RestorePoint {
        bool hasProject = false;
        UInt64 selectedSight = 0;
        size_t createdSights = 0;
        std::vector<std::filesystem::path> tempFiles;  // sorted
        int handedOut = 0;  // live objects the host allocated for the add-on
        bool hasView = false;
        struct View {
            Window3D window, windowShown;
            std::vector<API_3DStyle> styles;  // the style definitions
            std::string currentStyle;         // the current one's name
            API_3DStyle styleShown;
            std::string highlight, highlightShown;  // a full description of each
        } view;
    };
    // These three read the 3D window; they are defined beside it, in Render/RestoreChecks.cpp.
    RestorePoint TakeRestorePoint() const;
    bool VerifyRestored(const RestorePoint& before, const std::string& command);
    // Records TokenLeaked for every regular file under `dir` that contains `secret`; returns
    // whether none does. An empty secret is refused (false, nothing scanned).
    bool ScanForSecret(const std::filesystem::path& dir, const std::string& secret);

    // ---- Violations ----
    void RecordViolation(Check c, std::string detail);
    std::vector<Violation> Violations() const;
    void ClearViolations();

    // ---- Host-internal entry points used by the implementation files ----
    // Called by every host operation on entry: checks the thread, counts the call, consults the
    // fault plan. Returns the code to fail with (NoError to go on). `throws` is set for a planned
    // throw.
    GSErrCode Enter(const char* op, bool* throws);
    GSErrCode Enter(OpStats* op, bool* throws) {
        return Counted(op) ? NoError : EnterChecked(op, throws);
    }
    // What the entries of the call sites use when Counted does not settle the call: Enter for an
    // operation answering with a code (a planned throw is not its form), and for one that throws,
    // which throws ModelerFault for a planned code or throw.
    GSErrCode EnterCode(OpStats* op) {
        bool throws = false;
        return EnterChecked(op, &throws);
    }
    void EnterThrowing(OpStats* op);
    // Enter's common case inline, as every call site tries it first (a model walk enters for every
    // corner it reads): a call of the main thread while no fault is planned is only counted. False
    // when Enter has to decide.
    bool Counted(OpStats* op) {
        if (op->anyThread || hasFaults_.load(std::memory_order_acquire) ||
            &gThreadMark != mainMark_.load(std::memory_order_relaxed)) [[unlikely]]
            return false;
        // No locked instruction: only the main thread counts such an operation rightly.
        op->count.store(op->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return true;
    }
    OpStats* Op(const char* name);
    struct State;
    State& S() { return *state_; }
    std::mutex& Mutex() const { return mutex_; }

private:
    Host();
    GSErrCode EnterChecked(OpStats* op, bool* throws);
    std::unique_ptr<State> state_;
    mutable std::mutex mutex_;
    std::atomic<std::thread::id> mainThread_;
    std::atomic<const char*> mainMark_{&gThreadMark};  // the main thread's gThreadMark
    std::atomic<bool> hasFaults_{false};
};

// ---- What the host hands out ------------------------------------------------------------------
// Objects the host allocates for the add-on, which the add-on (or the record that owns them)
// deletes: the restore point counts those still alive. `what` and `from` describe the object
// ("file location", "ACAPI_Rendering_GetRenderingSets").
void TrackHandedOut(const void* object, const char* what, const char* from);
// Called when such an object is deleted; other objects are ignored.
void ForgetHandedOut(const void* object);
int LiveHandedOut();
// A new session forgets them (Host::Reset).
void ForgetAllHandedOut();
// "1 file location from ACAPI_Rendering_GetRenderingSets, 2 string(s) from ..." for the live ones.
std::string DescribeHandedOut();

// ---- Folders of the run ----------------------------------------------------------------------
// The folders a run makes for itself (the host's temporary folder and the two beside it, a
// browser profile) are named vfsim-KIND-PID-XXXXXX under the system's temporary folder, so that
// what a killed run left is found and removed by the next one.
// Creates a new such folder for this process; empty with *error set when it cannot.
std::filesystem::path MakeRunFolder(const std::string& kind, std::string* error);
// Removes every run folder of this process, and what lies beside one under its name (the host's
// application and documents folders).
void RemoveOwnRunFolders();
// Removes the run folders of this user's processes that have ended; returns how many it removed.
size_t SweepEndedRunFolders();
// The processes a run starts for itself (a browser, which writes into its profile until it
// ends). EndRunProcesses kills those still running and waits for them, so that none writes into
// a folder after it is removed (a signal ends the run without its orderly teardown).
void AddRunProcess(int pid);
void RemoveRunProcess(int pid);
void EndRunProcesses();

// ---- The 3D window (Simulator/Render) ----------------------------------------------------------
// The host keeps two states of the 3D window, as the real one does: its settings (window size and
// zoom block, projection, the current style, highlight) and what the window shows, which follows
// the settings at ACAPI_Database_RebuildCurrentDatabase (everything) and ACAPI_View_Redraw (style
// and highlight). Saved pictures draw what the window shows. The 3D styles are definitions of the
// project, by name: the project file's style is one and starts current; the user may add others
// and switch between them.

// One view operation the add-on called, with its key arguments.
struct ViewCall {
    std::string op;  // the host operation's name
    GSErrCode result = NoError;
    // ACAPI_View_Change3DWindowSets
    bool setWindowSize = false, setZoom = false;
    Int16 hSize = 0, vSize = 0;
    ZoomBlock zoom;
    // ACAPI_View_Change3DStyle
    std::string style;  // the definition's name
    int engine = -1;
    bool contours = false;
    // ACAPI_UserInput_SetElementHighlight
    size_t highlightSize = 0;
    bool wireframe = false;
    std::optional<API_RGBAColor> otherColor;
    // ACAPI_ProjectOperation_Save
    int fileType = 0;
    std::string path;
    Int32 pixelWidth = 0, pixelHeight = 0;
    size_t tempFilesAlive = 0;  // files in the temporary folder after the call
};

// Faults of saved pictures beyond error codes; each hits the nth save from when it is planned, or
// every save from then on.
enum class PictureFault {
    EmptyFile,      // the file is written with no bytes
    TruncatedFile,  // only the first half of the file is written
    WrongFormat,    // a PNG where JPEG or BMP was asked, a JPEG where PNG was asked
    NarrowerByOne,  // the picture is one pixel narrower than the window
    ResizedAfter,   // after the save the user resizes the window (one unit smaller each way)
};

// How BMP and JPEG pictures are written (the host's preferences).
struct PictureForm {
    bool bmp32 = false;       // 32-bit bit-field BMP instead of 24-bit
    bool bmpTopDown = false;  // rows stored from the top
    bool jpegProgressive = false;
    bool jpegApp1 = false;  // an Exif APP1 segment
};

// What the 3D window shows, pixel by pixel: the element drawn at each pixel of a saved picture.
struct TruthRender {
    struct Entry {
        API_Guid guid;                           // the element, or the part for parts
        API_ElemTypeID type = API_ZombieElemID;  // its host type (a part's own type)
        API_Guid owner;                          // the owning element for parts; null otherwise
    };
    static constexpr UInt32 kNoTie = 0xFFFFFFFF;
    Int32 width = 0, height = 0;
    // Index into entries; 0 is the background. With anti-aliasing a pixel blends 2 x 2 samples:
    // it shows the entry drawn in most of them (of those tied, the first from the top left).
    std::vector<UInt32> pixels;
    // With anti-aliasing: per pixel, another entry drawn in as many samples as pixels[p], or
    // kNoTie. Empty without anti-aliasing.
    std::vector<UInt32> tied;
    std::vector<Entry> entries;  // entries[0] is the background
    std::vector<UChar> rgb;      // the picture itself, rows from the top
};

namespace view {
// All of these need an open project; they return false (or empty) without one.
std::vector<ViewCall> Journal();
void ClearJournal();
size_t PeakTempFiles();  // the most files alive at once in the temporary folder during view calls
void PlanPictureFault(PictureFault kind, int nth = 1, bool fromThen = false);
void SetPictureForm(const PictureForm& form);
bool SetDisplayScale(int scale);  // 1 or 2
int DisplayScale();
bool SetAntiAlias(bool on);  // false without a project
// ACAPI_View_ShowAllIn3D succeeds but leaves the current window as it was.
void SetShowAllLeavesWindow(bool on);
// What the window shows, rendered as a saved picture would be, with the element per pixel.
bool Truth(TruthRender* out, std::string* error);
// Writes the truth as FILE (.png: the number of the element per pixel) and FILE's .json beside it.
bool SaveTruth(const std::filesystem::path& file, std::string* error);
// The host's own view changes, as the user makes them (applied and rebuilt at once).
bool SetWindowSize(Int16 hSize, Int16 vSize, std::string* error);  // keeps the framing
bool ApplyNamedView(const std::string& name, std::string* error);
std::vector<std::string> NamedViews();
bool SetProjection(const Projection& projection, std::string* error);
bool SetEngine(Int32 engine, std::string* error);  // of the current style
// The user adds a style definition (its name not yet used), or makes another one current.
bool AddStyle(const StyleDef& style, std::string* error);
bool SetCurrentStyle(const std::string& name, std::string* error);
// In a Teamwork project (ProjectInfo().teamwork), whether the user may modify 3D styles; true
// until said otherwise.
void SetStyleModifyRight(bool granted);
bool SetSafeFrame(Int16 width, Int16 height, bool on, std::string* error);
// Saves what the window shows, as ACAPI_ProjectOperation_Save would, by the file's extension
// (.jpg/.jpeg, .png, .bmp), without being a call of the add-on.
bool SaveWindow(const std::filesystem::path& file, std::string* error);
int LiveLocations();
}  // namespace view

// Thrown by ModelerAPI operations under a planned fault, as the host's modeller would throw.
struct ModelerFault : std::exception {
    std::string what_;
    explicit ModelerFault(std::string op) : what_("ModelerAPI fault in " + std::move(op)) {}
    const char* what() const noexcept override { return what_.c_str(); }
};

// The host and one operation, as a call site looks them up on its first call (the host lives as
// long as the process).
struct OpSite {
    Host* host;
    OpStats* stats;
};

}  // namespace vfsim

// Declares the operation `op` for HostOperations(): a record in a section of its own, which the
// linker gathers into one array (Core/FaultPlan.cpp reads it between __start_ and __stop_).
#define VFSIM_DECLARE_OPERATION_(op, form)                                                        \
    [[gnu::used,                                                                                  \
      gnu::section("vfsim_operations")]] static constexpr ::vfsim::HostOperation vfsimDeclared_ { \
        op, ::vfsim::FaultForm::form                                                              \
    }

#define VFSIM_ENTER_SITE_(op, form)                        \
    VFSIM_DECLARE_OPERATION_(op, form);                    \
    static const ::vfsim::OpSite vfsimSite_ {              \
        &::vfsim::Host::Get(), ::vfsim::Host::Get().Op(op) \
    }

// Entry for every host operation returning an error code.
#define VFSIM_ENTER(op)                                                                   \
    do {                                                                                  \
        VFSIM_ENTER_SITE_(op, Code);                                                      \
        if (!vfsimSite_.host->Counted(vfsimSite_.stats))                                  \
            if (const GSErrCode vfsimErr_ = vfsimSite_.host->EnterCode(vfsimSite_.stats)) \
                return vfsimErr_;                                                         \
    } while (0)

// Entry for host operations that return nothing: a planned fault makes them do nothing.
#define VFSIM_ENTER_VOID(op)                                         \
    do {                                                             \
        VFSIM_ENTER_SITE_(op, Code);                                 \
        if (!vfsimSite_.host->Counted(vfsimSite_.stats) &&           \
            vfsimSite_.host->EnterCode(vfsimSite_.stats) != NoError) \
            return;                                                  \
    } while (0)

// Entry for host operations that answer failure without an error code (a null module, false): a
// planned code makes them answer `failed`.
#define VFSIM_ENTER_OR(op, failed)                                   \
    do {                                                             \
        VFSIM_ENTER_SITE_(op, Code);                                 \
        if (!vfsimSite_.host->Counted(vfsimSite_.stats) &&           \
            vfsimSite_.host->EnterCode(vfsimSite_.stats) != NoError) \
            return failed;                                           \
    } while (0)

// Entry for host operations without an error code (ModelerAPI, DG, JS): a planned fault throws.
#define VFSIM_ENTER_THROWING(op)                              \
    do {                                                      \
        VFSIM_ENTER_SITE_(op, Throw);                         \
        if (!vfsimSite_.host->Counted(vfsimSite_.stats))      \
            vfsimSite_.host->EnterThrowing(vfsimSite_.stats); \
    } while (0)
