// The host's add-on environment: resources, menus, report window, preferences, add-on
// communication, project information, windows, special folders, events and modeless windows.
#include "ACAPI_Environment.h"

#include <cstring>
#include <iostream>

#include "Core/HostState.h"

using vfsim::Host;

namespace {

Host::State& S() {
    return Host::Get().S();
}
std::mutex& M() {
    return Host::Get().Mutex();
}

// The add-on may call the host from RegisterInterface until FreeData returns.
constexpr std::initializer_list<vfsim::AddOnPhase> kLive = {vfsim::AddOnPhase::RegisterInterface,
                                                            vfsim::AddOnPhase::Initialize,
                                                            vfsim::AddOnPhase::Running};

}  // namespace

GSResModule ACAPI_GetOwnResModule() {
    bool throws = false;
    if (Host::Get().Enter("ACAPI_GetOwnResModule", &throws) != NoError) return InvalidResModule;
    return Host::Get().CurrentAddOn() ? 1 : InvalidResModule;
}

GSErrCode ACAPI_KeepInMemory(bool keepIt) {
    VFSIM_ENTER("ACAPI_KeepInMemory");
    std::lock_guard lock(M());
    S().keepInMemory = keepIt;
    return NoError;
}

// ---- Menus ----------------------------------------------------------------------------------

GSErrCode ACAPI_MenuItem_RegisterMenu(GSResID menuStrResID, GSResID /*promptStrResID*/,
                                      APIMenuCodeID menuPosCode, GSFlags /*menuFlags*/) {
    VFSIM_ENTER("ACAPI_MenuItem_RegisterMenu");
    if (GSErrCode e = Host::Get().RequirePhase({vfsim::AddOnPhase::RegisterInterface},
                                               vfsim::Check::LateRegistration,
                                               "ACAPI_MenuItem_RegisterMenu", APIERR_REFUSEDCMD))
        return e;
    const vfsim::AddOnContext* ctx = Host::Get().CurrentAddOn();
    if (!ctx) return APIERR_GENERAL;
    if (menuPosCode < MenuCode_UserDef || menuPosCode > MenuCode_Extras) return APIERR_BADPARS;
    auto it = ctx->stringLists.find(menuStrResID);
    if (it == ctx->stringLists.end() || it->second.size() < 2) return APIERR_BADPARS;
    std::lock_guard lock(M());
    if (S().menus.count(menuStrResID)) return APIERR_GENERAL;
    vfsim::MenuState m;
    m.resId = menuStrResID;
    m.title = it->second[0];
    for (size_t i = 1; i < it->second.size(); ++i) m.items.push_back({it->second[i], 0});
    S().menus[menuStrResID] = std::move(m);
    return NoError;
}

GSErrCode ACAPI_MenuItem_InstallMenuHandler(GSResID menuStrResID, APIMenuCommandProc* handlerProc) {
    VFSIM_ENTER("ACAPI_MenuItem_InstallMenuHandler");
    if (!handlerProc) return APIERR_BADPARS;
    std::lock_guard lock(M());
    auto it = S().menus.find(menuStrResID);
    if (it == S().menus.end()) return APIERR_BADID;
    it->second.handler = handlerProc;
    return NoError;
}

namespace {

vfsim::MenuItemState* FindItem(const API_MenuItemRef* ref) {
    auto it = S().menus.find(ref->menuResID);
    if (it == S().menus.end()) return nullptr;
    if (ref->itemIndex < 1 || ref->itemIndex > static_cast<Int16>(it->second.items.size()))
        return nullptr;
    return &it->second.items[static_cast<size_t>(ref->itemIndex - 1)];
}

}  // namespace

GSErrCode ACAPI_MenuItem_GetMenuItemFlags(const API_MenuItemRef* menuItemRef, GSFlags* itemFlags) {
    VFSIM_ENTER("ACAPI_MenuItem_GetMenuItemFlags");
    if (!menuItemRef || !itemFlags) return APIERR_BADPARS;
    std::lock_guard lock(M());
    vfsim::MenuItemState* item = FindItem(menuItemRef);
    if (!item) return APIERR_BADINDEX;
    *itemFlags = item->flags;
    return NoError;
}

GSErrCode ACAPI_MenuItem_SetMenuItemFlags(const API_MenuItemRef* menuItemRef, GSFlags* itemFlags) {
    VFSIM_ENTER("ACAPI_MenuItem_SetMenuItemFlags");
    if (!menuItemRef || !itemFlags) return APIERR_BADPARS;
    std::lock_guard lock(M());
    vfsim::MenuItemState* item = FindItem(menuItemRef);
    if (!item) return APIERR_BADINDEX;
    item->flags = *itemFlags;
    return NoError;
}

// ---- Report window --------------------------------------------------------------------------

GSErrCode ACAPI_WriteReport(const GS::UniString& text, bool withDialog) {
    VFSIM_ENTER("ACAPI_WriteReport");
    if (GSErrCode e = Host::Get().RequirePhase(kLive, vfsim::Check::CallAfterFreeData,
                                               "ACAPI_WriteReport", APIERR_GENERAL))
        return e;
    std::string utf8 = text.ToUtf8();
    bool print = false;
    {
        std::lock_guard lock(M());
        S().report.push_back({utf8, withDialog});
        print = S().config.printReport;
    }
    if (print) {
        std::cout << (withDialog ? "[alert]  " : "[report] ") << utf8 << std::endl;
    }
    return NoError;
}

// ---- Preferences ----------------------------------------------------------------------------

GSErrCode ACAPI_GetPreferences(Int32* version, GSSize* nByte, void* data) {
    VFSIM_ENTER("ACAPI_GetPreferences");
    if (!version || !nByte) return APIERR_BADPARS;
    std::lock_guard lock(M());
    if (!S().hasPrefs) {
        *version = 0;
        *nByte = 0;
        return NoError;
    }
    *version = S().prefsVersion;
    if (!data) {
        *nByte = static_cast<GSSize>(S().prefs.size());
        return NoError;
    }
    if (*nByte < 0) return APIERR_BADPARS;
    size_t n = std::min(static_cast<size_t>(*nByte), S().prefs.size());
    if (n) std::memcpy(data, S().prefs.data(), n);
    *nByte = static_cast<GSSize>(n);
    return NoError;
}

GSErrCode ACAPI_SetPreferences(Int32 version, GSSize nByte, const void* data) {
    VFSIM_ENTER("ACAPI_SetPreferences");
    if (nByte < 0 || (nByte > 0 && !data)) return APIERR_BADPARS;
    std::lock_guard lock(M());
    S().hasPrefs = true;
    S().prefsVersion = version;
    const auto* p = static_cast<const UChar*>(data);
    S().prefs.assign(p, p + nByte);
    return NoError;
}

// ---- Add-on communication -------------------------------------------------------------------

GSErrCode ACAPI_AddOnAddOnCommunication_RegisterSupportedService(GSType cmdID, Int32 cmdVersion) {
    VFSIM_ENTER("ACAPI_AddOnAddOnCommunication_RegisterSupportedService");
    if (GSErrCode e = Host::Get().RequirePhase(
            {vfsim::AddOnPhase::RegisterInterface}, vfsim::Check::LateRegistration,
            "ACAPI_AddOnAddOnCommunication_RegisterSupportedService", APIERR_REFUSEDCMD))
        return e;
    std::lock_guard lock(M());
    S().services[{cmdID, cmdVersion}] = true;
    return NoError;
}

GSErrCode ACAPI_AddOnIntegration_InstallModulCommandHandler(GSType cmdID, Int32 cmdVersion,
                                                            APIModulCommandProc* handlerProc) {
    VFSIM_ENTER("ACAPI_AddOnIntegration_InstallModulCommandHandler");
    if (!handlerProc) return APIERR_BADPARS;
    std::lock_guard lock(M());
    if (!S().services.count({cmdID, cmdVersion})) return APIERR_MODULCMDNOTSUPPORTED;
    S().commandHandlers[{cmdID, cmdVersion}] = handlerProc;
    return NoError;
}

GSErrCode ACAPI_AddOnAddOnCommunication_CallFromEventLoop(
    const API_ModulID* mdid, GSType cmdID, Int32 cmdVersion, GSHandle params, bool silentMode,
    APICommunicationCallBackProc* handlerProc) {
    VFSIM_ENTER("ACAPI_AddOnAddOnCommunication_CallFromEventLoop");
    if (!mdid) return APIERR_BADPARS;
    if (GSErrCode e = Host::Get().RequirePhase(kLive, vfsim::Check::CallAfterFreeData,
                                               "ACAPI_AddOnAddOnCommunication_CallFromEventLoop",
                                               APIERR_MODULNOTINSTALLED))
        return e;
    UInt64 session = 0;
    {
        std::lock_guard lock(M());
        session = S().addOnSession;
        if (!S().addOn || !(S().addOn->mdid == *mdid)) return APIERR_MODULNOTINSTALLED;
        if (!S().services.count({cmdID, cmdVersion})) return APIERR_MODULCMDNOTSUPPORTED;
        ++S().pendingModuleCommands;
    }
    Host::Get().PostEvent([cmdID, cmdVersion, params, silentMode, handlerProc, session] {
        APIModulCommandProc* handler = nullptr;
        {
            std::lock_guard lock(M());
            // Posted before the add-on was unloaded: its code is gone, the host drops it.
            if (S().addOnSession != session) return;
            --S().pendingModuleCommands;
            auto it = S().commandHandlers.find({cmdID, cmdVersion});
            if (it != S().commandHandlers.end()) handler = it->second;
        }
        // Without an installed handler the host drops the delivery.
        GSErrCode rc = handler ? handler(params, nullptr, silentMode) : APIERR_MODULCMDNOTSUPPORTED;
        if (handlerProc) handlerProc(params, rc);
    });
    return NoError;
}

// ---- Project, release, windows, folders -----------------------------------------------------

GSErrCode ACAPI_ProjectOperation_Project(API_ProjectInfo* projectInfo) {
    VFSIM_ENTER("ACAPI_ProjectOperation_Project");
    if (!projectInfo) return APIERR_BADPARS;
    std::lock_guard lock(M());
    *projectInfo = S().projectInfo;
    return NoError;
}

GSErrCode ACAPI_GetReleaseNumber(API_ServerApplicationInfo* releaseInfo) {
    VFSIM_ENTER("ACAPI_GetReleaseNumber");
    if (!releaseInfo) return APIERR_BADPARS;
    std::lock_guard lock(M());
    *releaseInfo = S().config.release;
    return NoError;
}

GSErrCode ACAPI_Window_GetCurrentWindow(API_WindowInfo* windowInfo) {
    VFSIM_ENTER("ACAPI_Window_GetCurrentWindow");
    if (!windowInfo) return APIERR_BADPARS;
    std::lock_guard lock(M());
    *windowInfo = S().currentWindow;
    return NoError;
}

GSErrCode ACAPI_ProjectSettings_GetSpecFolder(API_SpecFolderID* specID, IO::Location* location) {
    VFSIM_ENTER("ACAPI_ProjectSettings_GetSpecFolder");
    if (!specID || !location) return APIERR_BADPARS;
    switch (*specID) {
        case API_TemporaryFolderID:
        case API_ApplicationFolderID:
        case API_UserDocumentsFolderID:
            *location = IO::Location(GS::UniString(Host::Get().SpecialFolder(*specID).string()));
            return NoError;
    }
    return APIERR_BADPARS;
}

// ---- Project events and modeless windows ----------------------------------------------------

GSErrCode ACAPI_ProjectOperation_CatchProjectEvent(GSFlags eventTypes,
                                                   APIProjectEventHandlerProc* handlerProc) {
    VFSIM_ENTER("ACAPI_ProjectOperation_CatchProjectEvent");
    std::lock_guard lock(M());
    auto& hs = S().projectEventHandlers;
    std::erase_if(hs, [&](auto& h) { return h.second == handlerProc; });
    if (handlerProc && eventTypes != 0) hs.emplace_back(eventTypes, handlerProc);
    return NoError;
}

GSErrCode ACAPI_RegisterModelessWindow(Int32 referenceID,
                                       APIPaletteControlCallBackProc* callBackProc,
                                       GSFlags controlFlags, const API_Guid& paletteGuid) {
    VFSIM_ENTER("ACAPI_RegisterModelessWindow");
    if (!callBackProc || paletteGuid == API_Guid{}) return APIERR_BADPARS;
    std::lock_guard lock(M());
    auto& ws = S().modeless;
    std::erase_if(ws, [&](auto& w) { return w.referenceID == referenceID; });
    ws.push_back({referenceID, callBackProc, controlFlags, paletteGuid});
    return NoError;
}
