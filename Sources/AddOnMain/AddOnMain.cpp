// The four entry functions the host looks up in the bundle.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ACAPI_Environment.h"
#include "Commands/Commands.h"
#include "Files/ReplaceFile.h"
#include "Logger/Logger.h"
#include "MainThreadDispatcher/MainThreadDispatcher.h"
#include "Parallel/ParallelFor.h"
#include "Settings/Settings.h"
#include "Text/CLocaleFormat.h"
#include "Threads/AddOnThreads.h"
#include "TriggerFilePoller/TriggerFilePoller.h"
#include "WebAppPalette/WebAppPalette.h"

namespace {

using namespace Vantagefield;

constexpr GSResID kInfoStringsId = 32000;  // 1: name, 2: description

// How long FreeData waits for the add-on's threads once it has asked them to end. A request in
// flight notices within about a second (the transport's progress callback).
constexpr std::chrono::milliseconds kThreadStopBound{2000};

std::string HexCode(GSErrCode err) {
    char buf[16];
    FormatC(buf, sizeof buf, "0x%08X", static_cast<unsigned>(err));
    return buf;
}

void LogStartFailure(const char* step, GSErrCode err) {
    Logger::Get().Log(LogLevel::ERROR, std::string("Vantagefield: Initialize stopped: ") + step +
                                           " failed (" + HexCode(err) + ")");
}

// A process killed in the middle of replacing one of the add-on's files (settings.cfg, the copies
// in the log folder, up to a whole model each) left its new file behind, and nothing else ever
// removes it.
void RemoveStaleReplacementFiles(Logger& log) {
    std::vector<std::string> folders;
    const std::string config = Settings::Get().LocalConfigPath();
    if (!config.empty()) folders.push_back(std::filesystem::path(config).parent_path().string());
    if (!log.LogDir().empty()) folders.push_back(log.LogDir());
    std::size_t removed = 0;
    for (const std::string& folder : folders) removed += RemoveStaleReplacements(folder);
    if (removed > 0) {
        log.Log(LogLevel::INFO, "Vantagefield: removed " + std::to_string(removed) +
                                    " unfinished file replacement(s) of ended processes");
    }
}

}  // namespace

extern "C" API_AddonType CheckEnvironment(API_EnvirParams* envir) {
    if (envir != nullptr) {
        const GSResModule module = ACAPI_GetOwnResModule();
        RSGetIndString(&envir->addOnInfo.name, kInfoStringsId, 1, module);
        RSGetIndString(&envir->addOnInfo.description, kInfoStringsId, 2, module);
    }
    return APIAddon_Preload;
}

extern "C" GSErrCode RegisterInterface(void) {
    for (GSResID menu : {kMainMenuId, kOptionsMenuId}) {
        const GSErrCode err = ACAPI_MenuItem_RegisterMenu(menu, 0, MenuCode_UserDef, 0);
        if (err != NoError) return err;
    }
    return MainThreadDispatcher::RegisterService();
}

extern "C" GSErrCode Initialize(void) {
    AddOnThreads::Resume();
    Logger& log = Logger::Get();
    log.Init();  // without a log folder the add-on runs without logging
    log.Log(LogLevel::INFO, "Vantagefield: Initialize");

    Settings& settings = Settings::Get();
    settings.Load();
    settings.LoadLocalOverrides();
    RemoveStaleReplacementFiles(log);

    for (GSResID menu : {kMainMenuId, kOptionsMenuId}) {
        const GSErrCode err = ACAPI_MenuItem_InstallMenuHandler(menu, MenuCommandHandler);
        if (err != NoError) {
            LogStartFailure(menu == kMainMenuId ? "menu handler 32500" : "menu handler 32501", err);
            return err;
        }
    }
    SyncSettingsMenuChecks();

    if (MainThreadDispatcher::InstallHandler() != NoError) {
        log.Log(LogLevel::WARN, "Vantagefield: main-thread dispatcher handler not installed");
    }

    InstallPanelActions();
    const GSErrCode err = WebAppPalette::RegisterPaletteControlCallBack();
    if (err != NoError) {
        LogStartFailure("palette registration", err);
        return err;
    }

    TriggerFilePoller::Start();
    return NoError;
}

// Nothing of the add-on may run once the host unloads it: the poller, the background threads
// (requests in flight are aborted) and the codecs' pool all end here.
extern "C" GSErrCode FreeData(void) {
    TriggerFilePoller::Stop();
    const std::size_t letGo = AddOnThreads::Stop(kThreadStopBound);
    StopParallelPool();
    Logger& log = Logger::Get();
    if (letGo > 0) {
        log.Log(LogLevel::ERROR, "Vantagefield: " + std::to_string(letGo) +
                                     " background thread(s) still running after 2 s; unloading "
                                     "anyway");
    }
    // The host keeps a registration until the add-on ends it; it must not outlive the code.
    if (const GSErrCode err = WebAppPalette::UnregisterPaletteControlCallBack(); err != NoError)
        log.Log(LogLevel::WARN,
                "Vantagefield: palette unregistration failed (" + HexCode(err) + ")");
    log.Log(LogLevel::INFO, "Vantagefield: FreeData");
    log.Shutdown();
    return NoError;
}
