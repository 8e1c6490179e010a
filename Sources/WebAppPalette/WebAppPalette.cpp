/*
 * Keeps the single palette object and connects it to the host's palette callback, its quit event
 * and the check mark of the panel's menu item. The object is created by the first open request or
 * toggle; its constructor attaches the observers and starts the web app's page, after which
 * loading changes flow through BridgeBrowser into HandleLoadingState. Closing only hides the
 * palette, while DestroyInstance and the quit event release it. Code that changes visibility must
 * also update the menu check, since nothing else keeps the two in step.
 */
#include "WebAppPalette/WebAppPalette.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "InputHook/InputHook.h"
#include "Logger/Logger.h"
#include "Options/MenuIds.h"
#include "Settings/Settings.h"
#include "Text/CLocaleFormat.h"

namespace Vantagefield {

namespace {

constexpr Int16 kPanelMenuItem = 1;
bool gRegistered = false;  // the host holds the palette's registration (main thread)

// Sets the check mark of the panel's menu item to `checked`; a failed read leaves it as it was.
GSErrCode SetPanelMenuCheck(bool checked) {
    API_MenuItemRef ref;
    ref.menuResID = kMainMenuId;
    ref.itemIndex = kPanelMenuItem;
    GSFlags flags = 0;
    if (const GSErrCode err = ACAPI_MenuItem_GetMenuItemFlags(&ref, &flags); err != NoError)
        return err;
    // Changes only the checked bit of the flags just read; the item's other flags go back as they
    // were.
    flags = checked ? (flags | API_MenuItemChecked) : (flags & ~API_MenuItemChecked);
    return ACAPI_MenuItem_SetMenuItemFlags(&ref, &flags);
}

}  // namespace

const API_Guid WebAppPalette::paletteGuid =
    GS::StringToGuid("{B8E5B0B0-1C2D-4E5F-9A7B-0C1D2E3F4A5B}");
// Must stay below paletteGuid: statics of one file are initialised in the order of their
// definitions, and this one reads the GUID.
const Int32 WebAppPalette::referenceId = WebAppPalette::ReferenceIdOf(WebAppPalette::paletteGuid);
GS::Ref<WebAppPalette> WebAppPalette::instance;

Int32 WebAppPalette::ReferenceIdOf(const API_Guid& guid) {
    UInt32 words[4];
    static_assert(sizeof words == sizeof guid);
    // Copying the bytes avoids reading the GUID through a pointer of another type. The sum is
    // unsigned so that overflow wraps by rule: the words 0xFFFFFFFF, 2, 0 and 0 give 1.
    std::memcpy(words, &guid, sizeof words);
    const UInt32 sum = words[0] + words[1] + words[2] + words[3];
    return static_cast<Int32>(sum);
}

WebAppPalette::BridgeBrowser::~BridgeBrowser() = default;

void WebAppPalette::BridgeBrowser::OnLoadingStateChange(
    const DG::BrowserLoadingStateChangeArg& arg) {
    // The base class handles the change first, then the callback, which may be unset.
    DG::Browser::OnLoadingStateChange(arg);
    if (loadingStateCallback) loadingStateCallback(arg.isLoading);
}

WebAppPalette::WebAppPalette()
    : DG::Palette(ACAPI_GetOwnResModule(), kDialogId, ACAPI_GetOwnResModule(), paletteGuid),
      browser(*this, kBrowserItem) {
    ACAPI_ProjectOperation_CatchProjectEvent(kQuitEvent, NotificationHandler);
    // The casts choose the observer base explicitly, as this class is both a panel observer and an
    // item observer. Both are attached before event processing begins.
    Attach(static_cast<DG::PanelObserver&>(*this));
    browser.Attach(static_cast<DG::ItemObserver&>(*this));
    BeginEventProcessing();
    InitBrowserControl();
}

WebAppPalette::~WebAppPalette() {
    // The hook goes first, so it stops feeding wheel events to a palette being taken down; the
    // rest undoes the constructor's steps in reverse.
    InputHook::Uninstall();
    EndEventProcessing();
    browser.Detach(static_cast<DG::ItemObserver&>(*this));
    Detach(static_cast<DG::PanelObserver&>(*this));
}

void WebAppPalette::InitBrowserControl() {
    // Set before LoadURL, so that the first load's state changes are not missed.
    browser.loadingStateCallback = [this](bool isLoading) { HandleLoadingState(isLoading); };
    browser.DisableZooming();
    const std::string& configured = Settings::Get().webAppUrl;
    browser.LoadURL(GS::UniString(configured.empty() ? kDefaultWebAppUrl : configured));
    RegisterVantagefieldJSObject();
    char line[64];
    // The mask keeps the low 16 bits, the range of a port number.
    FormatC(line, sizeof line, "WebAppPalette: CEF debug port=%d",
            static_cast<int>(DG::GetCefDebugPort() & 0xFFFF));
    LogInfo(line);
}

// ---- Instance management --------------------------------------------------------------------

bool WebAppPalette::HasInstance() {
    return static_cast<bool>(instance);
}

// Does nothing when a palette exists. The add-on is kept in memory because the palette, with its
// callbacks, has to outlive the call that opened it.
void WebAppPalette::CreateInstance() {
    if (instance) return;
    instance = GS::Ref<WebAppPalette>(new WebAppPalette());
    ACAPI_KeepInMemory(true);
}

WebAppPalette& WebAppPalette::GetInstance() {
    if (!instance) throw std::logic_error("WebAppPalette: there is no palette instance");
    return *instance;
}

void WebAppPalette::DestroyInstance() {
    instance = nullptr;
}

GSErrCode WebAppPalette::RegisterPaletteControlCallBack() {
    const GSErrCode err = ACAPI_RegisterModelessWindow(referenceId, PaletteControlCallBack,
                                                       kPaletteEnabledFlags, paletteGuid);
    if (err == NoError) gRegistered = true;
    return err;
}

// Without a registration (a start-up that stopped before it) there is nothing to end.
GSErrCode WebAppPalette::UnregisterPaletteControlCallBack() {
    if (!gRegistered) return NoError;
    // A failed call leaves gRegistered set, so a later call tries again.
    const GSErrCode err = ACAPI_UnregisterModelessWindow(referenceId);
    if (err == NoError) gRegistered = false;
    return err;
}

// Cases that end in break go on to update the menu check and so need an instance: closing and
// hiding return early without one, and opening creates it. A new case must keep to this.
GSErrCode WebAppPalette::PaletteControlCallBack(Int32 /*refId*/, API_PaletteMessageID message,
                                                GS::IntPtr param) {
    switch (message) {
        case APIPalMsg_ClosePalette:
            if (!HasInstance()) return NoError;
            instance->Hide();
            break;
        case APIPalMsg_HidePalette_Begin:
            if (!HasInstance()) return NoError;
            if (instance->IsVisible()) instance->Hide();
            break;
        case APIPalMsg_HidePalette_End:
            if (!HasInstance()) return NoError;
            if (!instance->IsVisible()) instance->Show();
            break;
        case APIPalMsg_DisableItems_Begin:
            if (HasInstance()) instance->DisableItems();
            return NoError;
        case APIPalMsg_DisableItems_End:
            if (HasInstance()) instance->EnableItems();
            return NoError;
        case APIPalMsg_OpenPalette:
            CreateInstance();
            instance->Show();
            break;
        case APIPalMsg_IsPaletteVisible:
            // `param` carries the address of the host's bool. Without a palette the answer is
            // false, and none is created just to ask.
            if (param != 0)
                *reinterpret_cast<bool*>(param) = HasInstance() && instance->IsVisible();
            return NoError;
        default:
            return NoError;
    }
    (void)SetPanelMenuCheck(instance->IsVisible());
    return NoError;
}

GSErrCode WebAppPalette::NotificationHandler(API_NotifyEventID event, Int32 /*param*/) {
    if (event == kQuitEvent && HasInstance()) instance = nullptr;
    return NoError;
}

// ---- Showing and state ----------------------------------------------------------------------

void WebAppPalette::Show() {
    DG::ModelessBase::Show(DG::ModelessBase::TopMost);
    (void)SyncMenuCheck();
}

void WebAppPalette::Hide() {
    DG::ModelessBase::Hide();
    (void)SyncMenuCheck();
}

// Calls the base class's Show and Hide directly, so the menu check is set once at the end, not
// also by this class's own Show and Hide. The first toggle creates the palette and shows it.
void WebAppPalette::Toggle() {
    if (HasInstance()) {
        if (instance->IsVisible())
            instance->DG::ModelessBase::Hide();
        else
            instance->DG::ModelessBase::Show(DG::ModelessBase::TopMost);
    } else {
        CreateInstance();
        instance->DG::ModelessBase::Show(DG::ModelessBase::TopMost);
    }
    (void)SetPanelMenuCheck(instance->IsVisible());
}

GSErrCode WebAppPalette::SyncMenuCheck() const {
    return SetPanelMenuCheck(IsVisible());
}

PaletteState WebAppPalette::CurrentState() const {
    PaletteState s;
    s.visible = IsVisible();
    s.documentReady = documentReady;
    // Reports the cached token only, not one that is merely stored in the settings.
    s.hasAuthToken = !cachedAuthToken.IsEmpty();
    return s;
}

void WebAppPalette::PanelResized(const DG::PanelResizeEvent& ev) {
    BeginMoveResizeItems();
    // The browser takes the same change as the panel, so it keeps filling it: a panel 40 wider and
    // 10 lower makes the browser 40 wider and 10 lower.
    browser.Resize(ev.GetHorizontalChange(), ev.GetVerticalChange());
    EndMoveResizeItems();
}

// The palette only hides: the object, its browser and the page stay for the next show.
void WebAppPalette::PanelCloseRequested(const DG::PanelCloseRequestEvent& /*ev*/, bool* accepted) {
    DG::ModelessBase::Hide();
    (void)SetPanelMenuCheck(IsVisible());
    if (accepted) *accepted = true;
}

}  // namespace Vantagefield
