// The host's add-on environment: resources, menus, report window, preferences, add-on
// communication, project information, windows, special folders, events and modeless windows.
#include "ACAPI_Environment.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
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
    VFSIM_ENTER_OR("ACAPI_GetOwnResModule", InvalidResModule);
    return Host::Get().CurrentAddOn() ? 1 : InvalidResModule;
}

void ACAPI_KeepInMemory(bool keepIn) {
    VFSIM_ENTER_VOID("ACAPI_KeepInMemory");
    std::lock_guard lock(M());
    S().keepInMemory = keepIn;
}

// ---- Menus ----------------------------------------------------------------------------------

GSErrCode ACAPI_MenuItem_RegisterMenu(short menuStrResID, short /*promptStrResID*/,
                                      APIMenuCodeID menuPosCode, GSFlags /*menuFlags*/) {
    VFSIM_ENTER("ACAPI_MenuItem_RegisterMenu");
    if (GSErrCode e = Host::Get().RequirePhase({vfsim::AddOnPhase::RegisterInterface},
                                               vfsim::Check::LateRegistration,
                                               "ACAPI_MenuItem_RegisterMenu", APIERR_REFUSEDCMD))
        return e;
    const vfsim::AddOnContext* ctx = Host::Get().CurrentAddOn();
    if (!ctx) return APIERR_GENERAL;
    if (menuPosCode < MenuCode_UserDef || menuPosCode > MenuCode_ModelCheck) return APIERR_BADPARS;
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

GSErrCode ACAPI_MenuItem_InstallMenuHandler(short menuStrResID, APIMenuCommandProc* handlerProc) {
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
    if (ref->itemIndex < 1 || ref->itemIndex > static_cast<Int32>(it->second.items.size()))
        return nullptr;
    return &it->second.items[static_cast<size_t>(ref->itemIndex - 1)];
}

}  // namespace

GSErrCode ACAPI_MenuItem_GetMenuItemFlags(const API_MenuItemRef* menuItemRef, GSFlags* itemFlags,
                                          GS::UniString* menuItemText) {
    VFSIM_ENTER("ACAPI_MenuItem_GetMenuItemFlags");
    if (!menuItemRef || !itemFlags) return APIERR_BADPARS;
    std::lock_guard lock(M());
    vfsim::MenuItemState* item = FindItem(menuItemRef);
    if (!item) return APIERR_BADINDEX;
    *itemFlags = item->flags;
    if (menuItemText) *menuItemText = GS::UniString(item->text);
    return NoError;
}

GSErrCode ACAPI_MenuItem_SetMenuItemFlags(const API_MenuItemRef* menuItemRef, GSFlags* itemFlags,
                                          GS::UniString* menuItemText) {
    VFSIM_ENTER("ACAPI_MenuItem_SetMenuItemFlags");
    if (!menuItemRef || !itemFlags) return APIERR_BADPARS;
    std::lock_guard lock(M());
    vfsim::MenuItemState* item = FindItem(menuItemRef);
    if (!item) return APIERR_BADINDEX;
    item->flags = *itemFlags;
    if (menuItemText) item->text = menuItemText->ToUtf8();
    return NoError;
}

// ---- Report window --------------------------------------------------------------------------

namespace {

template <class T>
void PutOne(std::string& out, const std::string& spec, T value) {
    char small[64];
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

// One conversion of a report format: the text from its % up to the conversion character, and
// where the format goes on after it. `conv` is 0 when the format ends inside the conversion.
struct Conversion {
    std::string spec;    // flags, width and precision as written, * replaced by its argument
    std::string length;  // hh, h, l, ll, j, z, t or L
    char conv = 0;
    size_t end = 0;
};

Conversion ReadConversion(const std::string& f, size_t i, va_list* args) {
    Conversion c;
    size_t j = i + 1;
    c.spec = "%";
    auto oneOf = [&](const char* set) { return j < f.size() && f[j] && std::strchr(set, f[j]); };
    while (oneOf("-+ #0")) c.spec += f[j++];
    for (int part = 0; part < 2; ++part) {  // width, then precision
        if (part == 1) {
            if (!oneOf(".")) break;
            c.spec += f[j++];
        }
        if (oneOf("*")) {
            c.spec += std::to_string(va_arg(*args, int));
            ++j;
        }
        while (oneOf("0123456789")) c.spec += f[j++];
    }
    while (oneOf("hljztL")) c.length += f[j++];
    if (j < f.size()) c.conv = f[j++];
    c.end = j;
    return c;
}

// Writes one conversion with the argument it asks for; false when it is no conversion of printf.
bool WriteConversion(std::string& out, const Conversion& c, va_list* args) {
    const std::string spec = c.spec + c.length + c.conv;
    const std::string& n = c.length;
    const bool wide = n == "l", longLong = n == "ll" || n == "j",
               sized = wide || n == "z" || n == "t";
    switch (c.conv) {
        case 'd':
        case 'i':
            if (longLong)
                PutOne(out, spec, va_arg(*args, long long));
            else if (sized)
                PutOne(out, spec, va_arg(*args, long));
            else
                PutOne(out, spec, va_arg(*args, int));
            return true;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (longLong)
                PutOne(out, spec, va_arg(*args, unsigned long long));
            else if (sized)
                PutOne(out, spec, va_arg(*args, unsigned long));
            else
                PutOne(out, spec, va_arg(*args, unsigned));
            return true;
        case 'c':
            if (wide)
                PutOne(out, spec, va_arg(*args, wint_t));
            else
                PutOne(out, spec, va_arg(*args, int));
            return true;
        case 's':
            if (wide)
                PutOne(out, spec, va_arg(*args, const wchar_t*));
            else
                PutOne(out, spec, va_arg(*args, const char*));
            return true;
        case 'p':
            PutOne(out, spec, va_arg(*args, void*));
            return true;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (n == "L")
                PutOne(out, spec, va_arg(*args, long double));
            else
                PutOne(out, spec, va_arg(*args, double));
            return true;
        case '%':
            out += '%';
            return true;
        case 'n':  // its argument is taken, and nothing is stored through it
            static_cast<void>(va_arg(*args, void*));
            return true;
        default:
            return false;
    }
}

// The report window's printf: each conversion is written by the C library with the argument the
// format asks for. Arguments are read as the format says, whether the caller passed them or not,
// as the host's printf reads them. A % that begins no conversion is written as it stands.
std::string FormatReport(const std::string& f, va_list* args) {
    std::string out;
    size_t i = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            out += f[i++];
            continue;
        }
        const Conversion c = ReadConversion(f, i, args);
        if (!WriteConversion(out, c, args)) out += f.substr(i, c.end - i);
        i = c.end;
    }
    return out;
}

}  // namespace

void ACAPI_WriteReport(const GS::UniString& format, bool withDial, ...) {
    VFSIM_ENTER_VOID("ACAPI_WriteReport");
    if (Host::Get().RequirePhase(kLive, vfsim::Check::CallAfterFreeData, "ACAPI_WriteReport",
                                 APIERR_GENERAL) != NoError)
        return;
    va_list args;
    // The reference's signature ends its named parameters with a bool, which the standard leaves
    // undefined for va_start; the compilers and ABIs this host runs on find the arguments all the
    // same.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(args, withDial);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    const std::string utf8 = FormatReport(format.ToUtf8(), &args);
    va_end(args);
    bool print = false;
    {
        std::lock_guard lock(M());
        S().report.push_back({utf8, withDial});
        print = S().config.printReport;
    }
    if (print) {
        std::cout << (withDial ? "[alert]  " : "[report] ") << utf8 << std::endl;
    }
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

GSErrCode ACAPI_AddOnAddOnCommunication_CallFromEventLoop(const API_ModulID* mdid, GSType cmdID,
                                                          Int32 cmdVersion, GSHandle paramsHandle,
                                                          bool silentMode,
                                                          APICommandCallBackProc* callbackProc) {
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
    Host::Get().PostEvent([cmdID, cmdVersion, paramsHandle, silentMode, callbackProc, session] {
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
        GSHandle params = paramsHandle;
        GSErrCode rc = handler ? handler(params, nullptr, silentMode) : APIERR_MODULCMDNOTSUPPORTED;
        if (callbackProc) callbackProc(&params, nullptr, rc);
    });
    return NoError;
}

// ---- Project, release, windows, folders -----------------------------------------------------

API_ProjectInfo::~API_ProjectInfo() {
    delete location;
    delete location_team;
    for (GS::UniString* text : {projectPath, projectName}) {
        vfsim::ForgetHandedOut(text);
        delete text;
    }
}

GSErrCode ACAPI_ProjectOperation_Project(API_ProjectInfo* projectInfo) {
    VFSIM_ENTER("ACAPI_ProjectOperation_Project");
    if (!projectInfo) return APIERR_BADPARS;
    vfsim::ProjectFileInfo file;
    {
        std::lock_guard lock(M());
        if (!S().project) return APIERR_NOPLAN;
        file = S().projectFile;
    }
    projectInfo->untitled = file.untitled;
    projectInfo->teamwork = file.teamwork;
    projectInfo->userId = 0;
    projectInfo->workGroupMode = 0;
    projectInfo->modiStamp = 0;
    // The members are the host's allocations; whatever the record held is overwritten, as the
    // host does, and counted if it was never released.
    projectInfo->location = nullptr;
    projectInfo->location_team = nullptr;
    projectInfo->projectPath = nullptr;
    projectInfo->projectName = nullptr;
    if (file.untitled) return NoError;
    constexpr const char* kFrom = "ACAPI_ProjectOperation_Project";
    if (!file.path.empty()) {
        projectInfo->location = new IO::Location(GS::UniString(file.path));
        vfsim::TrackHandedOut(projectInfo->location, "file location", kFrom);
        projectInfo->projectPath = new GS::UniString(file.path);
        vfsim::TrackHandedOut(projectInfo->projectPath, "string", kFrom);
    }
    projectInfo->projectName = new GS::UniString(file.name);
    vfsim::TrackHandedOut(projectInfo->projectName, "string", kFrom);
    return NoError;
}

void ACAPI_GetReleaseNumber(API_ServerApplicationInfo* serverApplicationInfo) {
    VFSIM_ENTER_VOID("ACAPI_GetReleaseNumber");
    if (!serverApplicationInfo) return;
    std::lock_guard lock(M());
    *serverApplicationInfo = S().config.release;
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
        case API_ApplicationPrefsFolderID:
        case API_GraphisoftPrefsFolderID:
        case API_GraphisoftHomeFolderID:
        case API_CacheFolderID:
        case API_DataFolderID:
        case API_DefaultsFolderID:
        case API_WebObjectsFolderID:
        case API_TemplatesFolderID:
        case API_HelpFolderID:
        case API_EmbeddedProjectLibraryFolderID:
        case API_EmbeddedProjectLibraryHotlinkFolderID:
            return APIERR_REFUSEDPAR;  // folders this host does not set up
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
    if (!callBackProc) return APIERR_BADPARS;
    std::lock_guard lock(M());
    auto& ws = S().modeless;
    for (const auto& w : ws)
        if (w.referenceID == referenceID) return APIERR_BADID;
    ws.push_back({referenceID, callBackProc, controlFlags, paletteGuid});
    return NoError;
}

GSErrCode ACAPI_UnregisterModelessWindow(Int32 referenceID) {
    VFSIM_ENTER("ACAPI_UnregisterModelessWindow");
    std::lock_guard lock(M());
    // An id that is not registered: the host has nothing to end.
    if (std::erase_if(S().modeless, [&](auto& w) { return w.referenceID == referenceID; }) == 0)
        return APIERR_BADID;
    return NoError;
}
