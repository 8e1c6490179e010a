// ACAPI_Environment.h as the host's reference spells it: the entry functions and their records,
// resources, menus, the report window, preferences, add-on communication, the project, release,
// window and folder records, project events and modeless windows.
#include <type_traits>

#include "ACAPI_Environment.h"

namespace hostprobe {

// ---- Entry functions ----
static_assert(std::is_same_v<decltype(CheckEnvironment), API_AddonType(API_EnvirParams*)>);
static_assert(std::is_same_v<decltype(RegisterInterface), GSErrCode()>);
static_assert(std::is_same_v<decltype(Initialize), GSErrCode()>);
static_assert(std::is_same_v<decltype(FreeData), GSErrCode()>);
static_assert(APIAddon_DontRegister == 0 && APIAddon_Normal == 1 && APIAddon_Preload == 2 &&
              APIAddon_Unknown == 9999);
static_assert(APIAppl_ArchiCADID == 1 && APIAppl_MEPDesignerID == 2);

void FillsTheEnvironment(API_EnvirParams* envirParams) {
    using Server = API_ServerApplicationInfo;
    static_assert(std::is_same_v<decltype(envirParams->serverInfo), Server>);
    static_assert(std::is_same_v<decltype(Server::serverApplication), API_ApplicationTypeID>);
    static_assert(std::is_same_v<decltype(Server::mainVersion), UInt16>);
    static_assert(std::is_same_v<decltype(Server::releaseVersion), Int16>);
    static_assert(std::is_same_v<decltype(Server::runningInBackground), bool>);
    static_assert(std::is_same_v<decltype(Server::buildNum), Int32>);
    static_assert(std::is_same_v<decltype(Server::language), GS::UniString>);
    static_assert(std::is_same_v<decltype(Server::partnerID), GS::UniString>);
    RSGetIndString(&envirParams->addOnInfo.name, 32000, 1, ACAPI_GetOwnResModule());
    RSGetIndString(&envirParams->addOnInfo.description, 32000, 2, ACAPI_GetOwnResModule());
}

// ---- Resources and lifetime ----
static_assert(std::is_same_v<decltype(ACAPI_GetOwnResModule), GSResModule()>);
static_assert(std::is_same_v<decltype(ACAPI_KeepInMemory), void(bool)>);

// ---- Menus ----
static_assert(MenuCode_UserDef == 0 && MenuCode_File == 1 && MenuCode_Tools == 5 &&
              MenuCode_Palettes == 12 && MenuCode_Extras == 13 && MenuCode_ModelCheck == 19);
static_assert(std::is_same_v<decltype(API_MenuItemRef::menuResID), short>);
static_assert(std::is_same_v<decltype(API_MenuItemRef::itemIndex), Int32>);
static_assert(std::is_same_v<APIMenuCommandProc, GSErrCode(const API_MenuParams*)>);
static_assert(std::is_same_v<decltype(ACAPI_MenuItem_RegisterMenu),
                             GSErrCode(short, short, APIMenuCodeID, GSFlags)>);
static_assert(std::is_same_v<decltype(ACAPI_MenuItem_InstallMenuHandler),
                             GSErrCode(short, APIMenuCommandProc*)>);

GSErrCode ChecksAnItem(const API_MenuParams* menuParams) {
    API_MenuItemRef itemRef = menuParams->menuItemRef;
    GSFlags itemFlags = 0;
    GS::UniString text;
    if (GSErrCode err = ACAPI_MenuItem_GetMenuItemFlags(&itemRef, &itemFlags, &text);
        err != NoError)
        return err;
    itemFlags = (itemFlags | API_MenuItemChecked) & ~API_MenuItemDisabled;
    return ACAPI_MenuItem_SetMenuItemFlags(&itemRef, &itemFlags);
}

// ---- Report window ----
static_assert(std::is_same_v<decltype(ACAPI_WriteReport), void(const GS::UniString&, bool, ...)>);
void Reports(const GS::UniString& text, Int32 count) {
    ACAPI_WriteReport("%s", true, text.ToCStr().Get());
    ACAPI_WriteReport("%d of them", false, static_cast<int>(count));
}

// ---- Preferences ----
static_assert(std::is_same_v<decltype(ACAPI_GetPreferences), GSErrCode(Int32*, GSSize*, void*)>);
static_assert(
    std::is_same_v<decltype(ACAPI_SetPreferences), GSErrCode(Int32, GSSize, const void*)>);

// ---- Add-on communication ----
static_assert(std::is_same_v<APIModulCommandProc, GSErrCode(GSHandle, GSPtr, bool)>);
static_assert(std::is_same_v<APICommandCallBackProc, void(GSHandle*, GSPtr, GSErrCode)>);
static_assert(std::is_same_v<decltype(ACAPI_AddOnAddOnCommunication_RegisterSupportedService),
                             GSErrCode(GSType, Int32)>);
static_assert(std::is_same_v<decltype(ACAPI_AddOnIntegration_InstallModulCommandHandler),
                             GSErrCode(GSType, Int32, APIModulCommandProc*)>);
static_assert(std::is_same_v<decltype(ACAPI_AddOnAddOnCommunication_CallFromEventLoop),
                             GSErrCode(const API_ModulID*, GSType, Int32, GSHandle, bool,
                                       APICommandCallBackProc*)>);
UInt32 IdOf(const API_ModulID& mdid) {
    return mdid.developerID ^ mdid.localID;
}

// ---- Project, release, windows, folders ----
static_assert(!std::is_copy_constructible_v<API_ProjectInfo>);  // it owns its members
bool NamesTheProject(GS::UniString* name) {
    API_ProjectInfo projectInfo = {};
    if (ACAPI_ProjectOperation_Project(&projectInfo) != NoError || projectInfo.untitled ||
        projectInfo.projectName == nullptr)
        return false;
    static_assert(std::is_same_v<decltype(projectInfo.teamwork), bool>);
    static_assert(std::is_same_v<decltype(projectInfo.userId), short>);
    static_assert(std::is_same_v<decltype(projectInfo.workGroupMode), Int32>);
    static_assert(std::is_same_v<decltype(projectInfo.location), IO::Location*>);
    static_assert(std::is_same_v<decltype(projectInfo.location_team), IO::Location*>);
    static_assert(std::is_same_v<decltype(projectInfo.modiStamp), UInt64>);
    static_assert(std::is_same_v<decltype(projectInfo.projectPath), GS::UniString*>);
    *name = *projectInfo.projectName;
    return true;
}

static_assert(std::is_same_v<decltype(ACAPI_GetReleaseNumber), void(API_ServerApplicationInfo*)>);

static_assert(API_ZombieWindowID == 0 && APIWind_FloorPlanID == 1 && APIWind_SectionID == 2 &&
              APIWind_DetailID == 3 && APIWind_3DModelID == 4 && APIWind_LayoutID == 5 &&
              APIWind_MyDrawID == 8 && APIWind_ElevationID == 10 && APIWind_WorksheetID == 12 &&
              APIWind_ModelCompareID == 19 && APIWind_IESCommonDrawingID == 0x1000);
bool Is3D(GS::UniString* name) {
    API_WindowInfo windowInfo = {};
    if (ACAPI_Window_GetCurrentWindow(&windowInfo) != NoError) return false;
    static_assert(std::is_same_v<decltype(windowInfo.index), Int32>);
    static_assert(std::is_same_v<decltype(windowInfo.databaseUnId.elemSetId), API_Guid>);
    static_assert(std::is_same_v<decltype(windowInfo.masterLayoutUnId), API_DatabaseUnId>);
    static_assert(std::is_same_v<decltype(windowInfo.title), GS::uchar_t[API_UniLongNameLen]>);
    static_assert(std::is_same_v<decltype(windowInfo.ref), GS::uchar_t[API_UniLongNameLen]>);
    static_assert(std::is_same_v<decltype(windowInfo.linkedElement), API_Guid>);
    static_assert(std::is_same_v<decltype(windowInfo.linkedDatabaseUnId), API_DatabaseUnId>);
    static_assert(std::is_same_v<decltype(windowInfo.linkedSegmentMemoIndex), Int32>);
    *name = GS::UniString(windowInfo.name);
    return windowInfo.typeID == APIWind_3DModelID;
}

static_assert(API_ApplicationPrefsFolderID == 0 && API_UserDocumentsFolderID == 5 &&
              API_TemporaryFolderID == 6 && API_ApplicationFolderID == 7 &&
              API_EmbeddedProjectLibraryHotlinkFolderID == 13);
GSErrCode TemporaryFolder(IO::Location* location) {
    API_SpecFolderID specFolderID = API_TemporaryFolderID;
    return ACAPI_ProjectSettings_GetSpecFolder(&specFolderID, location);
}

// ---- Project events and modeless windows ----
static_assert(APINotify_New == 0x01 && APINotify_NewAndReset == 0x02 && APINotify_Open == 0x04 &&
              APINotify_PreSave == 0x08 && APINotify_Save == 0x10 && APINotify_Close == 0x20 &&
              APINotify_Quit == 0x40 && APINotify_TempSave == 0x80);
static_assert(std::is_same_v<APIProjectEventHandlerProc, GSErrCode(API_NotifyEventID, Int32)>);
static_assert(std::is_same_v<decltype(ACAPI_ProjectOperation_CatchProjectEvent),
                             GSErrCode(GSFlags, APIProjectEventHandlerProc*)>);
static_assert(std::is_same_v<APIPaletteControlCallBackProc,
                             GSErrCode(Int32, API_PaletteMessageID, GS::IntPtr)>);
GSErrCode PaletteControl(Int32, API_PaletteMessageID messageID, GS::IntPtr param) {
    switch (messageID) {
        case APIPalMsg_ClosePalette:
        case APIPalMsg_HidePalette_Begin:
        case APIPalMsg_HidePalette_End:
        case APIPalMsg_DisableItems_Begin:
        case APIPalMsg_DisableItems_End:
        case APIPalMsg_OpenPalette:
            return NoError;
        case APIPalMsg_IsPaletteVisible:
            *reinterpret_cast<bool*>(param) = true;
            return NoError;
    }
    return NoError;
}
GSErrCode RegistersAndEnds(Int32 referenceID, const API_Guid& paletteGuid) {
    if (GSErrCode err = ACAPI_RegisterModelessWindow(referenceID, PaletteControl, 0);
        err != NoError)
        return err;
    static_cast<void>(ACAPI_UnregisterModelessWindow(referenceID));
    return ACAPI_RegisterModelessWindow(referenceID, PaletteControl, 0, paletteGuid);
}
static_assert(std::is_same_v<decltype(ACAPI_UnregisterModelessWindow), GSErrCode(Int32)>);

}  // namespace hostprobe
