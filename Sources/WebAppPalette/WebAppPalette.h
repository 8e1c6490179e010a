// The dockable palette that hosts the web app: one browser control filling the palette, loaded
// with the web app's address, the JavaScript bridge window.vantagefield, the events posted to the
// page, and the input shim with its wheel and mouse hooks. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ACAPI_Environment.h"
#include "DG.h"
#include "JS.h"

namespace Vantagefield {

// What the commands read of the palette to decide whether a failure also needs an alert dialog.
struct PaletteState {
    bool visible = false;        // the palette window is visible
    bool documentReady = false;  // the web app page has finished loading
    bool hasAuthToken = false;   // the page handed over a sign-in token
};

// The kind of work an extraction event of the web app is about.
enum class ExtractionKind : Int32 {
    View = 0,
    Model = 1,
};

struct ExtractOptions;

// What the page's requests start. The commands install them at Initialize, so the panel knows
// no command; a request with no action installed is answered false. Main thread.
struct WebAppActions {
    // requestExtract: the extraction with the options the page asked for; 0 when it started.
    std::function<GSErrCode(const ExtractOptions&)> extract;
};
void InstallWebAppActions(WebAppActions actions);

class WebAppPalette : public DG::Palette, public DG::PanelObserver, public DG::ItemObserver {
public:
    // Controls enabled for the palette at registration.
    static constexpr GSFlags kPaletteEnabledFlags = 1015;
    static constexpr GSResID kDialogId = 32500;
    static constexpr Int16 kBrowserItem = 1;
    static constexpr API_NotifyEventID kQuitEvent = APINotify_Quit;

    static const API_Guid paletteGuid;
    // The 32-bit wrap-around sum of the four 32-bit words of paletteGuid as API_Guid stores them.
    static const Int32 referenceId;

    class BridgeBrowser : public DG::Browser {
    public:
        BridgeBrowser(const DG::Panel& panel, Int16 item) : DG::Browser(panel, item) {}
        ~BridgeBrowser() override;
        void OnLoadingStateChange(const DG::BrowserLoadingStateChangeArg& arg) override;

        std::function<void(bool isLoading)> loadingStateCallback;
    };

    ~WebAppPalette() override;

    // ---- Instance management (static, main thread) ----
    static bool HasInstance();
    static void CreateInstance();
    // The palette. Callers test HasInstance first; without a palette this throws.
    static WebAppPalette& GetInstance();
    static void DestroyInstance();
    // Registers the palette as a modeless window with the host, and ends the registration (from
    // FreeData).
    static GSErrCode RegisterPaletteControlCallBack();
    static GSErrCode UnregisterPaletteControlCallBack();
    // The host's palette callback; always answers 0.
    static GSErrCode PaletteControlCallBack(Int32 refId, API_PaletteMessageID message,
                                            GS::IntPtr param);
    static GSErrCode NotificationHandler(API_NotifyEventID event, Int32 param);
    // The reference id of any GUID, by the same rule as referenceId.
    static Int32 ReferenceIdOf(const API_Guid& guid);

    // ---- Showing and state ----
    void Show();
    void Hide();
    void Toggle();
    GSErrCode SyncMenuCheck() const;
    bool IsDocumentReady() const { return documentReady; }
    PaletteState CurrentState() const;

    // ---- Bridge and sign-in ----
    void RegisterVantagefieldJSObject();
    GS::Ref<JS::Object> BuildVantagefieldJSObject();
    void HandleLoadingState(bool isLoading);
    // Asks the page for a fresh sign-in token, which it hands over asynchronously.
    void RequestAuthTokenRefresh();

    // ---- Events to the page ----
    void PushExtractionProgress(ExtractionKind kind, Int32 percent, const GS::UniString& status);
    void PushExtractionComplete(ExtractionKind kind);
    void PushExtractionError(ExtractionKind kind, const GS::UniString& message);
    void PushEvent(const GS::UniString& json);
    void PushAuthToken(const GS::UniString& token);

    // ---- Input ----
    void DispatchSyntheticCtrlWheel(Int16 delta);

    // ---- Observer hooks ----
    void PanelResized(const DG::PanelResizeEvent& ev) override;
    void PanelCloseRequested(const DG::PanelCloseRequestEvent& ev, bool* accepted) override;
    void PanelWheelTracked(const DG::PanelWheelTrackEvent& ev, bool* processed) override;
    void ItemDoubleClicked(const DG::ItemDoubleClickEvent& ev, bool* processed) override;
    void ItemWheelTrackEntered(const DG::ItemWheelTrackEvent& ev, bool* processed) override;
    void ItemWheelTracked(const DG::ItemWheelTrackEvent& ev, bool* processed) override;
    void ItemWheelTrackExited(const DG::ItemWheelTrackEvent& ev, bool* processed) override;
    void ItemMouseDown(const DG::ItemMouseDownEvent& ev, bool* processed) override;
    void ItemMouseUp(const DG::ItemMouseUpEvent& ev, bool* processed) override;

private:
    WebAppPalette();
    void InitBrowserControl();
    void PostExtractionMessage(const char* action, ExtractionKind kind,
                               const GS::UniString& fields);
    // Whether the document shown belongs to the web app's own origin; logs the refusal once per
    // document otherwise.
    bool PageIsWebApp();
    void RunScript(const char* script);

    GS::Ref<JS::Value> JS_GetAuthToken(GS::Ref<JS::Base> arg);
    GS::Ref<JS::Value> JS_OnAuthToken(GS::Ref<JS::Base> arg);
    GS::Ref<JS::Value> JS_RequestExtract(GS::Ref<JS::Base> arg);
    GS::Ref<JS::Value> JS_Log(GS::Ref<JS::Base> arg);

    GS::Ref<JS::Object> bridgeObject;
    BridgeBrowser browser;
    bool documentReady = false;
    std::int64_t lastSyntheticWheelNs = 0;
    GS::UniString cachedAuthToken;
    std::string refusedOriginLogged;  // the foreign origin last named in the log

    static GS::Ref<WebAppPalette> instance;
};

// The origin (scheme, host and port, lower case, default ports made explicit) of an address;
// empty for anything that is not an absolute http or https address.
std::string OriginOf(const std::string& url);

}  // namespace Vantagefield
