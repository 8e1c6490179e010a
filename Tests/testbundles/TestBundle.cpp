// A small add-on used to prove the simulated host: it registers a menu, installs a command
// handler, posts to itself from a background thread and writes reports.
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ACAPI_Environment.h"
#include "ACAPI_Model.h"
#include "ACAPI_View.h"
#include "DG.h"

namespace {

constexpr GSResID kMenu = 32700;
constexpr GSType kCmd = MakeFourCC('V', 'T', 's', 't');
std::mutex gMutex;
std::vector<int> gQueue;
std::thread gWorker;
API_RendImage gKeptRendering;
API_ProjectInfo* gKeptProject = nullptr;

GSErrCode PaletteCallback(Int32, API_PaletteMessageID, GS::IntPtr) {
    return NoError;
}
API_Attribute gKeptMaterial;

void Report(const std::string& s, bool alert = false) {
    ACAPI_WriteReport("%s", alert, s.c_str());
}

API_ModulID OwnId() {
    GS::UniString s;
    // The module id lives in the resource file; string list 32001 holds it as text for this bundle.
    RSGetIndString(&s, 32001, 1, ACAPI_GetOwnResModule());
    API_ModulID id;
    id.developerID = static_cast<UInt32>(std::stoul(s.ToUtf8()));
    RSGetIndString(&s, 32001, 2, ACAPI_GetOwnResModule());
    id.localID = static_cast<UInt32>(std::stoul(s.ToUtf8()));
    return id;
}

[[maybe_unused]] GSErrCode Deliver(GSHandle, GSPtr, bool) {
    std::vector<int> items;
    {
        std::lock_guard lock(gMutex);
        items.swap(gQueue);
    }
    for (int i : items) Report("test: delivered " + std::to_string(i));
    return NoError;
}

void PostFromBackground(int count, API_ModulID id) {
    if (gWorker.joinable()) gWorker.join();
    gWorker = std::thread([count, id] {
        for (int i = 1; i <= count; ++i) {
            {
                std::lock_guard lock(gMutex);
                gQueue.push_back(i);
            }
            ACAPI_AddOnAddOnCommunication_CallFromEventLoop(&id, kCmd, 1, nullptr, true, nullptr);
        }
    });
}

const API_Guid kPaletteGuid = GS::StringToGuid("{0A0B0C0D-0001-0002-0003-000400050006}");

struct TestPalette : DG::Palette {
    TestPalette()
        : DG::Palette(ACAPI_GetOwnResModule(), 32700, ACAPI_GetOwnResModule(), kPaletteGuid) {}
};
struct TestObserver : DG::PanelObserver {};

std::unique_ptr<TestPalette> gLeaked;  // outlives FreeData on purpose; freed at unload
std::unique_ptr<TestPalette> gBridgePalette;
std::unique_ptr<DG::Browser> gBrowser;

// Breaks one rule of the host's palettes and browser; the matching check must fire.
void BreakDGRule(Int16 item) {
    switch (item) {
        case 9: {  // an observer destroyed while attached
            TestPalette palette;
            auto* observer = new TestObserver();
            palette.Attach(*observer);
            delete observer;
            break;
        }
        case 10: {  // event processing ended without a beginning
            TestPalette palette;
            palette.EndEventProcessing();
            break;
        }
        case 11:  // a palette that FreeData does not release
            gLeaked = std::make_unique<TestPalette>();
            break;
        case 12: {  // the object goes to the first page only; the next load must find it missing
            gBridgePalette = std::make_unique<TestPalette>();
            gBrowser = std::make_unique<DG::Browser>(*gBridgePalette, 1);
            gBrowser->LoadURL("http://127.0.0.1:9/first");
            gBrowser->RegisterAsynchJSObject(GS::Ref<JS::Object>(new JS::Object("probe")));
            break;
        }
    }
}

[[maybe_unused]] GSErrCode MenuHandler(const API_MenuParams* params) {
    if (!params) return APIERR_BADPARS;
    switch (params->menuItemRef.itemIndex) {
        case 1:
            Report("test: menu 1");
            break;
        case 2:
            PostFromBackground(3, OwnId());
            break;
        case 3:  // a host call from a background thread: the host must flag it
            if (gWorker.joinable()) gWorker.join();
            gWorker = std::thread([] { Report("test: from the wrong thread"); });
            gWorker.join();
            break;
        case 4:
            Report("test: alert", true);
            break;
        case 5: {  // selects a sight of its own and leaves it: the restoration check must fire
            void* sight = nullptr;
            if (ACAPI_Sight_CreateSight(&sight) == NoError) ACAPI_Sight_SelectSight(sight, nullptr);
            break;
        }
        case 7: {  // queues deliveries the test leaves pending until the add-on has quit
            const API_ModulID id = OwnId();
            for (int i = 1; i <= 3; ++i) {
                {
                    std::lock_guard lock(gMutex);
                    gQueue.push_back(i);
                }
                ACAPI_AddOnAddOnCommunication_CallFromEventLoop(&id, kCmd, 1, nullptr, true,
                                                                nullptr);
            }
            break;
        }
        case 8:  // registers after start-up: only RegisterInterface may
            ACAPI_MenuItem_RegisterMenu(kMenu + 1, 0, MenuCode_UserDef, 0);
            ACAPI_AddOnAddOnCommunication_RegisterSupportedService(kCmd, 2);
            break;
        case 6: {  // leaves a file in the host's temporary folder
            API_SpecFolderID id = API_TemporaryFolderID;
            IO::Location loc;
            GS::UniString path;
            if (ACAPI_ProjectSettings_GetSpecFolder(&id, &loc) == NoError &&
                loc.ToPath(&path) == NoError)
                std::ofstream(path.ToUtf8() + "/left-behind.tmp") << "x";
            break;
        }
        case 13: {  // shifts the 3D view through the zoom block and leaves it shifted
            API_3DWindowInfo w;
            if (ACAPI_View_Get3DWindowSets(&w) == NoError) {
                w.zoomDispX += 10.0;
                w.setZoom = true;
                ACAPI_View_Change3DWindowSets(&w);
                ACAPI_Database_RebuildCurrentDatabase();
            }
            break;
        }
        case 14: {  // switches the engine and never switches back
            API_3DStyle style;
            if (ACAPI_View_Get3DStyle(&style) == NoError) {
                style.engineId =
                    style.engineId == APIEngine_OpenGL ? APIEngine_Vectorial : APIEngine_OpenGL;
                ACAPI_View_Change3DStyle(&style);
                ACAPI_View_Redraw();
            }
            break;
        }
        case 15: {  // highlights every element and leaves the highlight on
            GS::Array<API_Guid> all;
            if (ACAPI_Element_GetElemList(API_ElemType{}, &all) == NoError) {
                GS::HashTable<API_Guid, API_RGBAColor> table;
                for (const auto& g : all) table.Add(g, API_RGBAColor{1.0, 0.0, 0.0, 1.0});
                ACAPI_UserInput_SetElementHighlight(table);
                ACAPI_View_Redraw();
            }
            break;
        }
        case 16:  // keeps the background picture location the host handed over until FreeData
            ACAPI_Rendering_GetRenderingSets(&gKeptRendering, APIRendSet_ImageID, nullptr);
            break;
        case 17:  // registers a palette that FreeData does not unregister
            ACAPI_RegisterModelessWindow(17, PaletteCallback, 0);
            break;
        case 18:  // keeps the project's name and location the host handed over until FreeData
            if (!gKeptProject) gKeptProject = new API_ProjectInfo;
            ACAPI_ProjectOperation_Project(gKeptProject);
            break;
        case 19: {  // keeps the texture location of a material attribute until FreeData
            gKeptMaterial.header.typeID = API_MaterialID;
            gKeptMaterial.header.index = ACAPI_CreateAttributeIndex(1);
            ACAPI_Attribute_Get(&gKeptMaterial);
            break;
        }
        case 20: {  // turns off the contours of a style definition that is not the current one
            API_3DStyle other;
            const char16_t name[] = u"Other";
            std::copy(std::begin(name), std::end(name), other.name);
            if (ACAPI_View_Get3DStyle(&other) == NoError) {
                other.shadCont = APIShadContours_Off;
                ACAPI_View_Change3DStyle(&other);
            }
            break;
        }
        case 21:  // a thread that FreeData neither stops nor waits for
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            }).detach();
            break;
        default:
            BreakDGRule(params->menuItemRef.itemIndex);
            break;
    }
    return NoError;
}

}  // namespace

extern "C" {

void VFTestCallsAfterFreeData(void);

API_AddonType CheckEnvironment(API_EnvirParams* envir) {
    RSGetIndString(&envir->addOnInfo.name, 32000, 1, ACAPI_GetOwnResModule());
    RSGetIndString(&envir->addOnInfo.description, 32000, 2, ACAPI_GetOwnResModule());
    Report("test: CheckEnvironment");
    return APIAddon_Preload;
}

GSErrCode RegisterInterface(void) {
    Report("test: RegisterInterface");
    if (GSErrCode e = ACAPI_MenuItem_RegisterMenu(kMenu, 0, MenuCode_UserDef, 0); e != NoError)
        return e;
    return ACAPI_AddOnAddOnCommunication_RegisterSupportedService(kCmd, 1);
}

#ifndef VF_TEST_NO_INITIALIZE
GSErrCode Initialize(void) {
    Report("test: Initialize");
    if (GSErrCode e = ACAPI_MenuItem_InstallMenuHandler(kMenu, MenuHandler); e != NoError) return e;
    if (GSErrCode e = ACAPI_AddOnIntegration_InstallModulCommandHandler(kCmd, 1, Deliver);
        e != NoError)
        return e;
    return NoError;
}
#endif

GSErrCode FreeData(void) {
    delete gKeptProject;
    gKeptProject = nullptr;
    delete gKeptRendering.bkgPictFile;
    gKeptRendering.bkgPictFile = nullptr;
    if (gKeptMaterial.header.typeID == API_MaterialID) {
        delete gKeptMaterial.material.texture.fileLoc;
        gKeptMaterial = API_Attribute{};
    }
    if (gWorker.joinable()) gWorker.join();
    gBrowser.reset();
    gBridgePalette.reset();
    return NoError;
}

// Not an entry function: a test calls it after FreeData, as a thread that outlived it would.
void VFTestCallsAfterFreeData(void) {
    Report("test: after FreeData");
    API_ModulID id;  // the resources are gone with the add-on
    id.developerID = 4242;
    id.localID = 7;
    ACAPI_AddOnAddOnCommunication_CallFromEventLoop(&id, kCmd, 1, nullptr, true, nullptr);
}

}  // extern "C"
