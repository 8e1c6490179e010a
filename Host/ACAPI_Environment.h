// The host's add-on environment: entry functions, resources, menus, the report window,
// preferences, add-on communication, project information, windows, folders, project events and
// modeless window registration.
#pragma once

#include "GSRoot.h"
#include "IO.h"
#include "RS.h"

// ---- Entry functions ------------------------------------------------------------------------

enum API_AddonType : Int32 {
    APIAddon_DontRegister = 0,  // the environment does not suit the add-on; it is not loaded
    APIAddon_Normal = 1,
    APIAddon_Preload = 2,  // loaded at start-up; Initialize is called then
    APIAddon_Unknown = 9999,
};

struct API_AddOnInfo {
    GS::UniString name;
    GS::UniString description;
};

enum API_ApplicationTypeID : Int32 { APIAppl_ArchiCADID = 1, APIAppl_MEPDesignerID = 2 };

struct API_ServerApplicationInfo {
    API_ApplicationTypeID serverApplication = APIAppl_ArchiCADID;
    UInt16 mainVersion = 0;
    Int16 releaseVersion = 0;
    bool runningInBackground = false;
    Int32 buildNum = 0;
    GS::UniString language;
    GS::UniString partnerID;
};

// serverInfo is the host's (read only); the add-on fills addOnInfo.
struct API_EnvirParams {
    API_ServerApplicationInfo serverInfo;
    API_AddOnInfo addOnInfo;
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
void ACAPI_KeepInMemory(bool keepIn);

// ---- Menus ----------------------------------------------------------------------------------

// Where a registered menu appears.
enum APIMenuCodeID : Int32 {
    MenuCode_UserDef = 0,  // where the user configures it
    MenuCode_File,
    MenuCode_Edit1,
    MenuCode_Edit2,
    MenuCode_Edit3,
    MenuCode_Tools,
    MenuCode_Options1,
    MenuCode_Options2,
    MenuCode_Image,
    MenuCode_Calculate,
    MenuCode_TeamWork,
    MenuCode_Display,
    MenuCode_Palettes,
    MenuCode_Extras,
    MenuCode_Hotlink,
    MenuCode_GDLObjects,
    MenuCode_3DView,
    MenuCode_DocExtras,
    MenuCode_Interoperability,
    MenuCode_ModelCheck,
};

// Item flag bits.
constexpr GSFlags API_MenuItemDisabled = 0x0001;
constexpr GSFlags API_MenuItemChecked = 0x0002;

struct API_MenuItemRef {
    short menuResID = 0;
    Int32 itemIndex = 0;  // 1-based
};

struct API_MenuParams {
    API_MenuItemRef menuItemRef;
};

using APIMenuCommandProc = GSErrCode(const API_MenuParams* menuParams);

GSErrCode ACAPI_MenuItem_RegisterMenu(short menuStrResID, short promptStrResID,
                                      APIMenuCodeID menuPosCode, GSFlags menuFlags);
GSErrCode ACAPI_MenuItem_InstallMenuHandler(short menuStrResID, APIMenuCommandProc* handlerProc);
// `menuItemText`, when given, also receives (Get) or replaces (Set) the item's text.
GSErrCode ACAPI_MenuItem_GetMenuItemFlags(const API_MenuItemRef* menuItemRef, GSFlags* itemFlags,
                                          GS::UniString* menuItemText = nullptr);
GSErrCode ACAPI_MenuItem_SetMenuItemFlags(const API_MenuItemRef* menuItemRef, GSFlags* itemFlags,
                                          GS::UniString* menuItemText = nullptr);

// ---- Report window --------------------------------------------------------------------------

// Appends a line to the report window; `withDial` also shows it in an alert. `format` is a printf
// format of the variadic arguments: text from anywhere but the add-on's own literals goes in as
// an argument, ACAPI_WriteReport("%s", alert, text.ToCStr().Get()), never as the format.
void ACAPI_WriteReport(const GS::UniString& format, bool withDial, ...);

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
// The answer to a call from the event loop: the parameters, the handler's result data and code.
using APICommandCallBackProc = void(GSHandle* paramsHandle, GSPtr resultData, GSErrCode returnCode);

GSErrCode ACAPI_AddOnAddOnCommunication_RegisterSupportedService(GSType cmdID, Int32 cmdVersion);
GSErrCode ACAPI_AddOnIntegration_InstallModulCommandHandler(GSType cmdID, Int32 cmdVersion,
                                                            APIModulCommandProc* handlerProc);
// The one host operation that may be called from any thread: queues the command for delivery on
// the main thread from the host's event loop.
GSErrCode ACAPI_AddOnAddOnCommunication_CallFromEventLoop(const API_ModulID* mdid, GSType cmdID,
                                                          Int32 cmdVersion, GSHandle paramsHandle,
                                                          bool silentMode,
                                                          APICommandCallBackProc* callbackProc);

// ---- Project, release, windows, folders -----------------------------------------------------

// The project's file information. The host allocates the location and string members (absent,
// null, for an untitled project); the record owns them and deletes them when it is destroyed, so
// it is not copied.
struct API_ProjectInfo {
    bool untitled = true;
    bool teamwork = false;
    short userId = 0;
    Int32 workGroupMode = 0;
    IO::Location* location = nullptr;       // the project file
    IO::Location* location_team = nullptr;  // the shared project, when signed into one
    UInt64 modiStamp = 0;
    GS::UniString* projectPath = nullptr;
    GS::UniString* projectName = nullptr;

    API_ProjectInfo() = default;
    ~API_ProjectInfo();
    API_ProjectInfo(const API_ProjectInfo&) = delete;
    API_ProjectInfo& operator=(const API_ProjectInfo&) = delete;
};
// APIERR_NOPLAN without an open project.
GSErrCode ACAPI_ProjectOperation_Project(API_ProjectInfo* projectInfo);

void ACAPI_GetReleaseNumber(API_ServerApplicationInfo* serverApplicationInfo);

enum API_WindowTypeID : Int32 {
    API_ZombieWindowID = 0,
    APIWind_FloorPlanID,
    APIWind_SectionID,
    APIWind_DetailID,
    APIWind_3DModelID,
    APIWind_LayoutID,
    APIWind_DrawingID,
    APIWind_MyTextID,
    APIWind_MyDrawID,
    APIWind_MasterLayoutID,
    APIWind_ElevationID,
    APIWind_InteriorElevationID,
    APIWind_WorksheetID,
    APIWind_ReportID,
    APIWind_DocumentFrom3DID,
    APIWind_External3DID,
    APIWind_Movie3DID,
    APIWind_MovieRenderingID,
    APIWind_RenderingID,
    APIWind_ModelCompareID,
    APIWind_IESCommonDrawingID = 0x00001000,
};

// A database of the project (section, detail, worksheet, layout...); the null GUID for the floor
// plan and the 3D model.
struct API_DatabaseUnId {
    API_Guid elemSetId;
    friend bool operator==(const API_DatabaseUnId&, const API_DatabaseUnId&) = default;
};

// Names are zero-terminated UTF-16, cut to the field.
struct API_WindowInfo {
    API_WindowTypeID typeID = API_ZombieWindowID;
    Int32 index = 0;
    API_DatabaseUnId databaseUnId;
    API_DatabaseUnId masterLayoutUnId;
    GS::uchar_t title[API_UniLongNameLen] = {};  // as the title bar shows it: ref and name
    GS::uchar_t name[API_UniLongNameLen] = {};
    GS::uchar_t ref[API_UniLongNameLen] = {};
    API_Guid linkedElement;
    API_DatabaseUnId linkedDatabaseUnId;
    Int32 linkedSegmentMemoIndex = 0;
};
GSErrCode ACAPI_Window_GetCurrentWindow(API_WindowInfo* windowInfo);

enum API_SpecFolderID : Int32 {
    API_ApplicationPrefsFolderID = 0,
    API_GraphisoftPrefsFolderID,
    API_GraphisoftHomeFolderID,
    API_CacheFolderID,
    API_DataFolderID,
    API_UserDocumentsFolderID,
    API_TemporaryFolderID,
    API_ApplicationFolderID,
    API_DefaultsFolderID,
    API_WebObjectsFolderID,
    API_TemplatesFolderID,
    API_HelpFolderID,
    API_EmbeddedProjectLibraryFolderID,
    API_EmbeddedProjectLibraryHotlinkFolderID,
};
// APIERR_BADPARS for an unknown folder or a null argument, APIERR_REFUSEDPAR for a folder the
// host has not set up.
GSErrCode ACAPI_ProjectSettings_GetSpecFolder(API_SpecFolderID* specID, IO::Location* location);

// ---- Project events and modeless windows ----------------------------------------------------

// Project events; a mask of them selects the events a handler is called for.
enum API_NotifyEventID : Int32 {
    APINotify_New = 0x00000001,
    APINotify_NewAndReset = 0x00000002,
    APINotify_Open = 0x00000004,
    APINotify_PreSave = 0x00000008,
    APINotify_Save = 0x00000010,
    APINotify_Close = 0x00000020,
    APINotify_Quit = 0x00000040,
    APINotify_TempSave = 0x00000080,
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
// APIERR_BADID when `referenceID` is already registered. `paletteGuid` keeps the palette's place
// in the work environment.
GSErrCode ACAPI_RegisterModelessWindow(Int32 referenceID,
                                       APIPaletteControlCallBackProc* callBackProc,
                                       GSFlags controlFlags,
                                       const API_Guid& paletteGuid = APINULLGuid);
// Ends the registration; the add-on calls it in FreeData.
GSErrCode ACAPI_UnregisterModelessWindow(Int32 referenceID);
