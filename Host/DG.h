// The host's dialog library as the add-on uses it: modeless palettes built from a dialog resource,
// their items, the embedded browser control, and the observers through which the host reports
// panel and item events. Main thread only; the host calls observers from its event loop.
#pragma once

#include <functional>
#include <memory>

#include "GSRoot.h"
#include "JS.h"
#include "RS.h"

namespace DG {

class Panel;
class Item;

namespace Detail {
struct PanelState;  // the host's hold on one panel
struct ItemState;   // the host's hold on one item
struct BrowserState;
struct Access;  // how the host reaches the state above
}  // namespace Detail

// ---- Events ---------------------------------------------------------------------------------

// The panel was resized by the user; the changes are in window units (negative: smaller).
class PanelResizeEvent {
public:
    PanelResizeEvent(Panel* source, Int16 hChange, Int16 vChange)
        : source_(source), hChange_(hChange), vChange_(vChange) {}
    Panel* GetSource() const { return source_; }
    Int16 GetHorizontalChange() const { return hChange_; }
    Int16 GetVerticalChange() const { return vChange_; }

private:
    Panel* source_;
    Int16 hChange_;
    Int16 vChange_;
};

// The user asked to close the panel (its close box).
class PanelCloseRequestEvent {
public:
    explicit PanelCloseRequestEvent(Panel* source) : source_(source) {}
    Panel* GetSource() const { return source_; }

private:
    Panel* source_;
};

// The mouse wheel turned over the panel. `item` is the item under the pointer, or null.
// Track values are the wheel's movement in the platform's units; `commandPressed` is the
// platform's command modifier (Command on macOS, Control elsewhere).
class PanelWheelTrackEvent {
public:
    PanelWheelTrackEvent(Panel* source, Item* item, Int32 xTrackValue, Int32 yTrackValue,
                         bool commandPressed)
        : source_(source),
          item_(item),
          xTrack_(xTrackValue),
          yTrack_(yTrackValue),
          commandPressed_(commandPressed) {}
    Panel* GetSource() const { return source_; }
    Item* GetItem() const { return item_; }
    Int32 GetXTrackValue() const { return xTrack_; }
    Int32 GetYTrackValue() const { return yTrack_; }
    bool IsCommandPressed() const { return commandPressed_; }

private:
    Panel* source_;
    Item* item_;
    Int32 xTrack_;
    Int32 yTrack_;
    bool commandPressed_;
};

// A mouse event on an item.
class ItemMouseEvent {
public:
    explicit ItemMouseEvent(Item* source) : source_(source) {}
    Item* GetSource() const { return source_; }

private:
    Item* source_;
};

class ItemDoubleClickEvent : public ItemMouseEvent {
public:
    using ItemMouseEvent::ItemMouseEvent;
};

class ItemMouseDownEvent : public ItemMouseEvent {
public:
    using ItemMouseEvent::ItemMouseEvent;
};

class ItemMouseUpEvent : public ItemMouseEvent {
public:
    using ItemMouseEvent::ItemMouseEvent;
};

// The mouse wheel entered, turned over, or left an item; values as in PanelWheelTrackEvent (zero
// on entering and leaving).
class ItemWheelTrackEvent {
public:
    ItemWheelTrackEvent(Item* source, Int32 xTrackValue, Int32 yTrackValue, bool commandPressed)
        : source_(source),
          xTrack_(xTrackValue),
          yTrack_(yTrackValue),
          commandPressed_(commandPressed) {}
    Item* GetSource() const { return source_; }
    Int32 GetXTrackValue() const { return xTrack_; }
    Int32 GetYTrackValue() const { return yTrack_; }
    bool IsCommandPressed() const { return commandPressed_; }

private:
    Item* source_;
    Int32 xTrack_;
    Int32 yTrack_;
    bool commandPressed_;
};

// The browser started (isLoading true) or finished (false) loading a page; a failed load also
// finishes.
struct BrowserLoadingStateChangeArg {
    bool isLoading = false;
};

// ---- Observers ------------------------------------------------------------------------------

// Receives the events of the panels it is attached to. The default reactions do nothing.
// `*accepted` and `*processed` come in false; the event's own handling is left to the host unless
// an observer sets them.
class PanelObserver {
public:
    virtual ~PanelObserver();
    virtual void PanelResized(const PanelResizeEvent& ev);
    // Setting *accepted lets the host close the panel; a palette is then hidden and stays alive.
    // A request that no observer accepts leaves the panel open.
    virtual void PanelCloseRequested(const PanelCloseRequestEvent& ev, bool* accepted);
    virtual void PanelWheelTracked(const PanelWheelTrackEvent& ev, bool* processed);
};

// Receives the events of the items it is attached to. The default reactions do nothing.
class ItemObserver {
public:
    virtual ~ItemObserver();
    virtual void ItemDoubleClicked(const ItemDoubleClickEvent& ev, bool* processed);
    virtual void ItemWheelTrackEntered(const ItemWheelTrackEvent& ev, bool* processed);
    virtual void ItemWheelTracked(const ItemWheelTrackEvent& ev, bool* processed);
    virtual void ItemWheelTrackExited(const ItemWheelTrackEvent& ev, bool* processed);
    virtual void ItemMouseDown(const ItemMouseDownEvent& ev, bool* processed);
    virtual void ItemMouseUp(const ItemMouseUpEvent& ev, bool* processed);
};

// ---- Panels ---------------------------------------------------------------------------------

// A window with items. Observers are called in the order attached; an observer must be detached
// before it is destroyed.
class Panel {
public:
    virtual ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    void Attach(PanelObserver& observer);
    void Detach(PanelObserver& observer);

    // Items moved or resized between these two calls are laid out once, at the end.
    void BeginMoveResizeItems();
    void EndMoveResizeItems();

protected:
    Panel();

private:
    friend struct Detail::Access;
    std::unique_ptr<Detail::PanelState> state_;
};

// A window that stays open beside the host's own windows.
class ModelessBase : public Panel {
public:
    // The `inFrontOf` value that shows the window in front of every other modeless window.
    static constexpr Int16 TopMost = -32768;

    ~ModelessBase() override;

    void Show(Int16 inFrontOf);
    void Hide();
    bool IsVisible() const;

    // Disables (greys out) or enables every item of the window.
    void EnableItems();
    void DisableItems();

    // The host calls the window's observers only between these two calls.
    void BeginEventProcessing();
    void EndEventProcessing();

protected:
    ModelessBase();
};

// A dockable palette built from a dialog resource (its size, title and items). It starts hidden.
class Palette : public ModelessBase {
public:
    // `dialResModule` and `dialResId` name the dialog resource; `dialIconResModule` the module of
    // its icon; `guid` identifies the palette to the host (the one given to
    // ACAPI_RegisterModelessWindow).
    Palette(GSResModule dialResModule, GSResID dialResId, GSResModule dialIconResModule,
            const API_Guid& guid);
    ~Palette() override;
};

// ---- Items ----------------------------------------------------------------------------------

// An item of a panel, by its 1-based number in the panel's dialog resource.
class Item {
public:
    Item(const Panel& panel, Int16 item);
    virtual ~Item();
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    void Attach(ItemObserver& observer);
    void Detach(ItemObserver& observer);

    // Moves the item, or grows it (negative: shrinks it), by the given window units.
    void Move(Int16 hDisp, Int16 vDisp);
    void Resize(Int16 hGrow, Int16 vGrow);

private:
    friend struct Detail::Access;
    std::unique_ptr<Detail::ItemState> state_;
};

// ---- Browser --------------------------------------------------------------------------------

// The browser engine behind a browser control. Pages call the registered objects' functions
// asynchronously (each call returns a promise to the page); the host runs them on the main thread.
class BrowserBase : public JavascriptEngine {
public:
    ~BrowserBase() override;
    BrowserBase(const BrowserBase&) = delete;
    BrowserBase& operator=(const BrowserBase&) = delete;

    // Starts loading `url`; its progress arrives through OnLoadingStateChange.
    void LoadURL(const GS::UniString& url);
    // The user can no longer zoom the page (Control or Command with the wheel, pinch, keys).
    void DisableZooming();
    // Sets the page's zoom level: the scale is 1.2 to the power `level`, 0.0 the engine's default.
    void SetZoomLevel(double level);

    bool ExecuteJS(const GS::UniString& script) override;
    bool RegisterAsynchJSObject(GS::Ref<JS::Object> object) override;

    // The address of the document shown (after redirects), empty before the first load.
    GS::UniString GetURL() const;

    // The platform's view object of the browser (an NSView* on macOS; a NativeBrowserView* on
    // this platform), or null when the engine has none. Owned by the browser.
    void* GetNativeObjectRef() const;

    // Called on the main thread when a page load starts or finishes. Overrides call this base
    // implementation first.
    virtual void OnLoadingStateChange(const BrowserLoadingStateChangeArg& arg);

protected:
    BrowserBase();

private:
    friend struct Detail::Access;
    std::unique_ptr<Detail::BrowserState> state_;
};

// What GetNativeObjectRef points to on this platform: the browser's native view. The control
// swallows Control with the wheel while zooming is disabled; the view hands those wheel events
// (in the platform's units, 120 a notch, positive away from the user) to one hook, on the main
// thread.
class NativeBrowserView {
public:
    using WheelHook = std::function<void(Int16 delta)>;
    virtual ~NativeBrowserView();
    // Installs `hook`, replacing the one before; an empty hook removes it.
    virtual void SetWheelHook(WheelHook hook) = 0;
};

// A browser control: item `item` of `panel`'s dialog resource, which must be a browser item.
class Browser : public Item, public BrowserBase {
public:
    Browser(const Panel& panel, Int16 item);
    ~Browser() override;
};

// The remote-debugging port of the browser engine, or 0 when it listens on none.
Int32 GetCefDebugPort();

}  // namespace DG
