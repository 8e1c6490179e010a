// The host's add-on environment: entry functions, resources, menus, the report window,
// preferences, add-on communication, project information, windows, folders, project events and
// modeless window registration.
#pragma once

#include "GSRoot.h"
#include "IO.h"
#include "RS.h"

// ---- Entry functions ------------------------------------------------------------------------

enum API_AddonType : Int32 {
    APIAddon_Unknown = 0,
    APIAddon_Normal = 1,
    APIAddon_Preload = 2,  // loaded at start-up; Initialize is called then
    APIAddon_DontRegister = 3,
};

struct API_AddOnInfo {
    GS::UniString name;
    GS::UniString description;
};

struct API_ServerApplicationInfo {
    Int32 mainVersion = 0;
    Int32 releaseVersion = 0;
    Int32 buildNum = 0;
    GS::UniString language;
};

struct API_EnvirParams {
    API_AddOnInfo addOnInfo;
    API_ServerApplicationInfo serverInfo;
};

// The entry table the host looks up by name in a loaded bundle.
extern "C" {
API_AddonType CheckEnvironment(API_EnvirParams* envir);
GSErrCode RegisterInterface(void);
GSErrCode Initialize(void);
GSErrCode FreeData(void);
}

using CheckEnvironmentProc = API_AddonType (*)(API_EnvirParams*);
using RegisterInterfaceProc = GSErrCode (*)();
using InitializeProc = GSErrCode (*)();
using FreeDataProc = GSErrCode (*)();

// ---- Resources and lifetime -----------------------------------------------------------------

GSResModule ACAPI_GetOwnResModule();
// Keeps the add-on loaded after Initialize even when the host would unload it.
GSErrCode ACAPI_KeepInMemory(bool keepIt);

// ---- Menus ----------------------------------------------------------------------------------

enum APIMenuCodeID : Int32 { MenuCode_UserDef = 0, MenuCode_Tools = 1, MenuCode_Extras = 2 };

// Item flag bits.
constexpr GSFlags API_MenuItemDisabled = 0x0001;
constexpr GSFlags API_MenuItemChecked = 0x0002;

struct API_MenuItemRef {
    Int16 menuResID = 0;
    Int16 itemIndex = 0;  // 1-based
};

struct API_MenuParams {
    API_MenuItemRef menuItemRef;
};

using APIMenuCommandProc = GSErrCode(const API_MenuParams* menuParams);

GSErrCode ACAPI_MenuItem_RegisterMenu(GSResID menuStrResID, GSResID promptStrResID,
                                      APIMenuCodeID menuPosCode, GSFlags menuFlags);
GSErrCode ACAPI_MenuItem_InstallMenuHandler(GSResID menuStrResID, APIMenuCommandProc* handlerProc);
GSErrCode ACAPI_MenuItem_GetMenuItemFlags(const API_MenuItemRef* menuItemRef, GSFlags* itemFlags);
GSErrCode ACAPI_MenuItem_SetMenuItemFlags(const API_MenuItemRef* menuItemRef, GSFlags* itemFlags);

// ---- Report window --------------------------------------------------------------------------

// Appends `text` to the report window; `withDialog` also shows it in an alert.
GSErrCode ACAPI_WriteReport(const GS::UniString& text, bool withDialog);

// ---- Preferences ----------------------------------------------------------------------------

// With `data` null only the stored version and size are returned.
GSErrCode ACAPI_GetPreferences(Int32* version, GSSize* nByte, void* data);
GSErrCode ACAPI_SetPreferences(Int32 version, GSSize nByte, const void* data);

// ---- Add-on communication -------------------------------------------------------------------

struct API_ModulID {
    UInt32 developerID = 0;
    UInt32 localID = 0;
    friend bool operator==(const API_ModulID&, const API_ModulID&) = default;
};

using APIModulCommandProc = GSErrCode(GSHandle params, GSPtr resultData, bool silentMode);
using APICommunicationCallBackProc = void(GSHandle params, GSErrCode returnCode);

GSErrCode ACAPI_AddOnAddOnCommunication_RegisterSupportedService(GSType cmdID, Int32 cmdVersion);
GSErrCode ACAPI_AddOnIntegration_InstallModulCommandHandler(GSType cmdID, Int32 cmdVersion,
                                                            APIModulCommandProc* handlerProc);
// The one host operation that may be called from any thread: queues the command for delivery on
// the main thread from the host's event loop.
GSErrCode ACAPI_AddOnAddOnCommunication_CallFromEventLoop(
    const API_ModulID* mdid, GSType cmdID, Int32 cmdVersion, GSHandle params, bool silentMode,
    APICommunicationCallBackProc* handlerProc);

// ---- Project, release, windows, folders -----------------------------------------------------

struct API_ProjectInfo {
    bool untitled = true;
    bool teamwork = false;
    GS::UniString projectName;  // empty when absent
    GS::UniString projectPath;
};
GSErrCode ACAPI_ProjectOperation_Project(API_ProjectInfo* projectInfo);

GSErrCode ACAPI_GetReleaseNumber(API_ServerApplicationInfo* releaseInfo);

enum API_WindowTypeID : Int32 {
    APIWind_MyDrawID = -1,
    APIWind_FloorPlanID = 1,
    APIWind_SectionID = 2,
    APIWind_DetailID = 3,
    APIWind_3DModelID = 4,
    APIWind_ElevationID = 7,
    APIWind_LayoutID = 9,
};

struct API_WindowInfo {
    API_WindowTypeID typeID = static_cast<API_WindowTypeID>(0);
    Int32 index = 0;
    API_Guid databaseUnId;
    GS::UniString name;
};
GSErrCode ACAPI_Window_GetCurrentWindow(API_WindowInfo* windowInfo);

enum API_SpecFolderID : Int32 {
    API_ApplicationFolderID = 1,
    API_UserDocumentsFolderID = 5,
    API_TemporaryFolderID = 7,
};
GSErrCode ACAPI_ProjectSettings_GetSpecFolder(API_SpecFolderID* specID, IO::Location* location);

// ---- Project events and modeless windows ----------------------------------------------------

enum API_NotifyEventID : Int32 {
    APINotify_New = 1,
    APINotify_Open = 4,
    APINotify_Close = 8,
    APINotify_Quit = 64,
};
using APIProjectEventHandlerProc = GSErrCode(API_NotifyEventID notifID, Int32 param);
GSErrCode ACAPI_ProjectOperation_CatchProjectEvent(GSFlags eventTypes,
                                                   APIProjectEventHandlerProc* handlerProc);

enum API_PaletteMessageID : Int32 {
    APIPalMsg_ClosePalette = 1,
    APIPalMsg_HidePalette_Begin = 2,
    APIPalMsg_HidePalette_End = 3,
    APIPalMsg_DisableItems_Begin = 4,
    APIPalMsg_DisableItems_End = 5,
    APIPalMsg_OpenPalette = 6,
    APIPalMsg_IsPaletteVisible = 7,
};
using APIPaletteControlCallBackProc = GSErrCode(Int32 referenceID, API_PaletteMessageID messageID,
                                                GS::IntPtr param);
GSErrCode ACAPI_RegisterModelessWindow(Int32 referenceID,
                                       APIPaletteControlCallBackProc* callBackProc,
                                       GSFlags controlFlags, const API_Guid& paletteGuid);
