// DG.h as the Parts spell it (the host's reference is silent on the dialog library): a palette
// built from a dialog resource with a browser control, the observers of its panel and items, and
// the browser's native view.
#include "ACAPI_Environment.h"
#include "DG.h"

namespace hostprobe {

class ProbedPalette : public DG::Palette, public DG::PanelObserver, public DG::ItemObserver {
public:
    explicit ProbedPalette(const API_Guid& guid)
        : DG::Palette(ACAPI_GetOwnResModule(), 32500, ACAPI_GetOwnResModule(), guid),
          browser(*this, 1) {
        Attach(static_cast<DG::PanelObserver&>(*this));
        browser.Attach(static_cast<DG::ItemObserver&>(*this));
        BeginEventProcessing();
        browser.DisableZooming();
        browser.SetZoomLevel(0.0);
        browser.LoadURL("https://example.invalid/");
    }
    ~ProbedPalette() override {
        EndEventProcessing();
        browser.Detach(static_cast<DG::ItemObserver&>(*this));
        Detach(static_cast<DG::PanelObserver&>(*this));
    }

    void PanelResized(const DG::PanelResizeEvent& ev) override {
        BeginMoveResizeItems();
        browser.Resize(ev.GetHorizontalChange(), ev.GetVerticalChange());
        browser.Move(0, 0);
        EndMoveResizeItems();
    }
    void PanelCloseRequested(const DG::PanelCloseRequestEvent& ev, bool* accepted) override {
        *accepted = ev.GetSource() == this;
        if (IsVisible()) Hide();
    }
    void PanelWheelTracked(const DG::PanelWheelTrackEvent& ev, bool* processed) override {
        *processed = ev.IsCommandPressed() && ev.GetItem() != nullptr && ev.GetYTrackValue() != 0 &&
                     ev.GetXTrackValue() == 0;
    }
    void ItemWheelTracked(const DG::ItemWheelTrackEvent& ev, bool* processed) override {
        *processed = ev.GetSource() == &browser && ev.IsCommandPressed();
    }
    void ItemMouseDown(const DG::ItemMouseDownEvent& ev, bool* processed) override {
        *processed = ev.GetSource() == &browser;
        Show(DG::ModelessBase::TopMost);
        DisableItems();
        EnableItems();
    }

    Int32 DebugPort() const { return DG::GetCefDebugPort(); }
    GS::UniString Address() const { return browser.GetURL(); }
    void HookWheel() {
        if (auto* view = static_cast<DG::NativeBrowserView*>(browser.GetNativeObjectRef()))
            view->SetWheelHook([](Int16 delta) { static_cast<void>(delta); });
    }

    class LoadWatchingBrowser : public DG::Browser {
    public:
        using DG::Browser::Browser;
        void OnLoadingStateChange(const DG::BrowserLoadingStateChangeArg& arg) override {
            DG::Browser::OnLoadingStateChange(arg);
            loading = arg.isLoading;
        }
        bool loading = false;
    };
    LoadWatchingBrowser browser;
};

}  // namespace hostprobe
