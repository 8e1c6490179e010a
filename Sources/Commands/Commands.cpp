#include "Commands/Commands.h"

#include <string>

#include "Export/SendModelCommand.h"
#include "ExtractCommand/ExtractCommand.h"
#include "Logger/Logger.h"
#include "Settings/Settings.h"
#include "WebAppPalette/WebAppPalette.h"

namespace Vantagefield {

namespace {

struct MenuEntry {
    GSResID menu;
    Int16 item;
    GSErrCode (*command)();
    // The extraction setting the item's check mark shows; null when settings.cfg holds none.
    bool ExtractOptions::*checked;
};

// DoExportModel and DoSettings are deliberately absent: the model is written to disk through its
// trigger file only.
constexpr MenuEntry kMenuTable[] = {
    {kMainMenuId, 1, DoShowPanel, nullptr},
    {kMainMenuId, 2, DoExtractView, nullptr},
    {kMainMenuId, 3, DoSendModel, nullptr},
    {kMainMenuId, 4, DoViewLogs, nullptr},
    {kOptionsMenuId, 1, DoToggleMask, &ExtractOptions::includeMask},
    {kOptionsMenuId, 2, DoToggleDebugDump, &ExtractOptions::debugDump},
    {kOptionsMenuId, 3, DoToggleMaskInstances, &ExtractOptions::maskSplitInstances},
};

void Report(const char* text, bool alert) {
    ACAPI_WriteReport("%s", alert, text);
}

constexpr const char* kSettingNotSaved =
    "Vantagefield: the setting could not be saved (settings.cfg could not be written), so it was "
    "not changed.";

// Flips one extraction flag of the settings as settings.cfg has them now (the user may have
// edited it since the last command; saving from memory would revert that), on a copy that is
// assigned back whole, then persists it and resyncs the check marks. A value that cannot be
// written is taken back and the user told: every command reads settings.cfg again first, so it
// would otherwise be lost at the next one, silently. Without a settings folder there is no file
// to read again, and the value holds for the session.
void ToggleExtractFlag(bool ExtractOptions::*flag, const char* onText, const char* offText) {
    Settings& settings = Settings::Get();
    settings.LoadLocalOverrides();
    const ExtractOptions before = settings.extract;
    ExtractOptions copy = before;
    copy.*flag = !(copy.*flag);
    settings.extract = copy;
    const bool saved = settings.SaveLocalFile();
    if (!saved)
        Logger::Get().Log(LogLevel::WARN, "Vantagefield: settings.cfg could not be written");
    if (!saved && !settings.LocalConfigPath().empty()) {
        settings.extract = before;
        SyncSettingsMenuChecks();
        Report(kSettingNotSaved, true);
        return;
    }
    SyncSettingsMenuChecks();
    Report(copy.*flag ? onText : offText, false);
}

}  // namespace

GSErrCode MenuCommandHandler(const API_MenuParams* params) {
    if (params == nullptr) return APIERR_BADPARS;
    const API_MenuItemRef& ref = params->menuItemRef;
    for (const MenuEntry& entry : kMenuTable) {
        if (entry.menu == ref.menuResID && entry.item == ref.itemIndex) {
            (void)entry.command();
            break;
        }
    }
    return NoError;
}

GSErrCode DoShowPanel() {
    if (!WebAppPalette::HasInstance()) WebAppPalette::CreateInstance();
    WebAppPalette::GetInstance().Toggle();
    return NoError;
}

GSErrCode DoExtractView() {
    ReloadLocalSettings();
    (void)RunExtractAndUpload(Settings::Get().extract);
    return NoError;
}

GSErrCode DoSendModel() {
    ReloadLocalSettings();
    (void)RunSendModelToVantagefield();
    return NoError;
}

GSErrCode DoExportModel() {
    ReloadLocalSettings();
    (void)RunExportModelToDisk();
    return NoError;
}

GSErrCode DoViewLogs() {
    Logger& logger = Logger::Get();
    logger.Init();
    if (!logger.OpenLogFolder()) Report("Vantagefield: could not open the log folder.", true);
    return NoError;
}

GSErrCode DoToggleMask() {
    ToggleExtractFlag(&ExtractOptions::includeMask,
                      "Vantagefield: Semantic Mask is ON. Each extract also renders a per-category "
                      "color mask and uploads it with the 3D view.",
                      "Vantagefield: Semantic Mask is OFF (uploads the 3D view only).");
    return NoError;
}

GSErrCode DoToggleDebugDump() {
    ToggleExtractFlag(
        &ExtractOptions::debugDump,
        "Vantagefield: Save Debug Capture is ON. Each extract writes a copy of the "
        "captured image to the logs folder (last_extract.jpg); open it via View Logs.",
        "Vantagefield: Save Debug Capture is OFF.");
    return NoError;
}

GSErrCode DoToggleMaskInstances() {
    ToggleExtractFlag(
        &ExtractOptions::maskSplitInstances,
        "Vantagefield: mask colors are now PER ELEMENT. Every element becomes its own "
        "selectable segment in the panel.",
        "Vantagefield: mask colors are now PER ELEMENT TYPE. Elements of the same type "
        "(walls, windows, ...) share one segment color.");
    return NoError;
}

GSErrCode DoSettings() {
    Settings& settings = Settings::Get();
    const std::string path = settings.LocalConfigPath();
    if (path.empty()) {
        Report("Vantagefield: could not resolve the settings folder.", true);
        return NoError;
    }
    if (!settings.SaveLocalFile()) {
        Logger::Get().Log(LogLevel::WARN, "Vantagefield: settings.cfg could not be written");
    }
    if (!OpenPathInOS(path)) {
        const std::string text = "Vantagefield: could not open the settings file:\n" + path;
        ACAPI_WriteReport("%s", true, text.c_str());
        return NoError;
    }
    Report(
        "Vantagefield: edit settings.cfg, save, then restart ARCHICAD (or reopen the panel) to "
        "apply your changes.",
        false);
    return NoError;
}

void ReloadLocalSettings() {
    Settings::Get().LoadLocalOverrides();
    SyncSettingsMenuChecks();
}

void InstallPanelActions() {
    InstallWebAppActions(WebAppActions{.extract = RunExtractAndUpload});
}

void SyncSettingsMenuChecks() {
    const ExtractOptions& x = Settings::Get().extract;
    for (const MenuEntry& entry : kMenuTable) {
        if (entry.checked == nullptr) continue;
        API_MenuItemRef ref;
        ref.menuResID = entry.menu;
        ref.itemIndex = entry.item;
        GSFlags flags = 0;
        if (ACAPI_MenuItem_GetMenuItemFlags(&ref, &flags) != NoError) continue;
        if (x.*entry.checked) {
            flags |= API_MenuItemChecked;
        } else {
            flags &= ~API_MenuItemChecked;
        }
        ACAPI_MenuItem_SetMenuItemFlags(&ref, &flags);
    }
}

}  // namespace Vantagefield
