// DG host library: palettes built from the add-on's dialog resources, their items, the browser
// control (over an engine of Browser/), and the observers through which the host reports panel
// and item events. Observer events run from the event loop and only while the panel processes
// events; a palette starts hidden.
#include "DG.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "Browser/Panels.h"
#include "Core/HostState.h"

namespace DG {

namespace Detail {

struct ItemState;

// Holds the host's view of one panel. The observer and item pointers are not owned: observers
// leave through Detach or their own destructor, items through Item's destructor, so an entry must
// never outlive the object it points to.
struct PanelState {
    Panel* owner = nullptr;
    bool isPalette = false;
    GSResID dialog = 0;
    std::string title;
    API_Guid guid;
    int width = 0, height = 0;
    bool visible = false;
    bool itemsEnabled = true;
    int processing = 0;  // BeginEventProcessing minus EndEventProcessing
    int moveResize = 0;
    // Filled together with itemTypes by LoadDialog, one entry in each per dialog item, so the same
    // index reads both. Item::Move and Item::Resize then change the rectangles in place, which
    // makes this the current layout as well as the initial one.
    std::vector<vfsim::PanelRect> itemRects;  // from the dialog resource, by item number - 1
    std::vector<std::string> itemTypes;
    std::vector<PanelObserver*> observers;
    std::vector<ItemState*> items;
};

// Ties an Item to its panel. The panel pointer becomes null when the panel is destroyed first, so
// code that follows it has to test it; index keeps the 1-based number even when the dialog has no
// such item.
struct ItemState {
    Item* owner = nullptr;
    PanelState* panel = nullptr;
    Int16 index = 0;
    std::vector<ItemObserver*> observers;
    BrowserState* browser = nullptr;
};

// The native view of a browser: holds the wheel hook.
class NativeView : public NativeBrowserView {
public:
    void SetWheelHook(WheelHook hook) override { hook_ = std::move(hook); }
    const WheelHook& Hook() const { return hook_; }

private:
    WheelHook hook_;
};

// An object holds for one document of the top frame at most: the one shown when it was
// registered, or the next to commit when it was registered during a load. A new document
// forgets it until the add-on registers it again.
struct Registration {
    GS::Ref<JS::Object> object;
    std::uint64_t document = 0;  // the document it holds for (0: none)
    bool forNext = false;        // also the next document to commit
    bool lapsed = false;         // it held for an earlier document, not for the one shown
};

// Receives the engine's reports and keeps what the add-on may ask for later. The document number
// is 0 until the first commit, and several methods use that 0 to mean that no page is shown yet.
struct BrowserState : vfsim::BrowserEngine::Client {
    BrowserBase* owner = nullptr;
    ItemState* item = nullptr;  // set by Browser
    std::unique_ptr<vfsim::BrowserEngine> engine;
    std::string engineError;
    NativeView native;
    bool loading = false;
    bool zoomingDisabled = false;
    double zoomLevel = 0.0;
    std::uint64_t document = 0;
    std::string url;
    std::map<std::string, Registration> registrations;
    double pointerX = 0, pointerY = 0;

    void LoadingStateChanged(bool isLoading) override;
    void DocumentCommitted(std::uint64_t doc, const std::string& address) override;
    void PageCalled(std::uint64_t doc, const std::string& object, const std::string& function,
                    const vfsim::BridgeValue& arg, Reply reply) override;
};

// Gives the code outside the DG classes a way to the state behind a public object. It returns
// references into that object, so they are valid only while the object lives.
struct Access {
    static PanelState& Of(const Panel& p) { return *p.state_; }
    static ItemState& Of(const Item& i) { return *i.state_; }
    static BrowserState& Of(const BrowserBase& b) { return *b.state_; }
};

}  // namespace Detail

namespace {

using Detail::Access;
using Detail::BrowserState;
using Detail::ItemState;
using Detail::PanelState;
using vfsim::Check;
using vfsim::Host;

// Every live DG object; main thread only (the host's DG library is not thread-safe either).
struct Registry {
    std::vector<PanelState*> panels;
    // Filled by Attach and emptied only by the observer's destructor, so an observer that was
    // detached but not destroyed still counts as alive, while one that was never attached is not
    // known here.
    std::set<const void*> observers;
    std::map<const void*, int> attachments;  // observer -> how many panels and items hold it
};
// The registry is allocated once and never freed, so DG objects destroyed during static
// destruction at exit can still unregister themselves.
Registry& R() {
    static Registry* r = new Registry();
    return *r;
}

void Violate(Check c, std::string detail) {
    Host::Get().RecordViolation(c, std::move(detail));
}

// Attaching the same observer twice to one list has no effect, which keeps attachments equal to
// the number of lists holding it: one observer on a panel and on two items of the same kind of
// list would be counted once per list, not once per call.
template <class T>
void AttachTo(std::vector<T*>& list, T* o) {
    if (std::find(list.begin(), list.end(), o) != list.end()) return;
    list.push_back(o);
    ++R().attachments[o];
}

// The reverse of AttachTo. An observer that is not in the list is ignored, and the count is
// dropped at zero, because ObserverGone takes the mere presence of an entry as proof that
// something still holds the observer.
template <class T>
void DetachFrom(std::vector<T*>& list, T* o) {
    auto it = std::find(list.begin(), list.end(), o);
    if (it == list.end()) return;
    list.erase(it);
    if (--R().attachments[o] <= 0) R().attachments.erase(o);
}

// Runs from the observer base destructors. The attachment count tells whether any list still holds
// the address; only then are all panels and their items searched. The casts only rebuild a pointer
// to compare with, and nothing is called through it.
void ObserverGone(const void* o, const char* kind) {
    R().observers.erase(o);
    if (R().attachments.count(o) != 0) {
        Violate(Check::DGObserverAttached,
                std::string("a ") + kind + " was destroyed while still attached");
        // The host would call into freed memory; the simulator forgets it instead.
        for (PanelState* p : R().panels) {
            std::erase(p->observers, static_cast<PanelObserver*>(const_cast<void*>(o)));
            for (ItemState* i : p->items)
                std::erase(i->observers, static_cast<ItemObserver*>(const_cast<void*>(o)));
        }
        R().attachments.erase(o);
    }
}

// Reads dialog `id` of the current add-on's resource file.
bool LoadDialog(GSResModule module, GSResID id, PanelState* p) {
    const vfsim::AddOnContext* ctx = Host::Get().CurrentAddOn();
    if (!ctx || module != 1) return false;
    // With exceptions switched off, a parse failure yields a discarded value, which the is_object
    // test below turns into a plain false.
    const auto j = nlohmann::json::parse(ctx->rawJson, nullptr, false);
    if (!j.is_object() || !j.contains("dialogs") || !j["dialogs"].contains(std::to_string(id)))
        return false;
    const auto& d = j["dialogs"][std::to_string(id)];
    p->dialog = id;
    p->title = d.value("title", "");
    p->width = d.value("width", 0);
    p->height = d.value("height", 0);
    for (const auto& it : d.value("items", nlohmann::json::array())) {
        p->itemRects.push_back(
            {it.value("x", 0), it.value("y", 0), it.value("width", 0), it.value("height", 0)});
        p->itemTypes.push_back(it.value("type", ""));
    }
    return p->width > 0 && p->height > 0;
}

// Panels are listed in order of construction, so this is the oldest palette still alive. The
// simulator's calls in vfsim::panels that need a target palette act on this one.
PanelState* FirstPalette() {
    for (PanelState* p : R().panels)
        if (p->isPalette) return p;
    return nullptr;
}

// Takes a null panel, so it can be chained directly onto FirstPalette. The first item with a
// browser wins, in the order the items were constructed.
BrowserState* BrowserOf(PanelState* p) {
    if (!p) return nullptr;
    for (ItemState* i : p->items)
        if (i->browser) return i->browser;
    return nullptr;
}

}  // namespace

// ---- Observers ------------------------------------------------------------------------------

PanelObserver::~PanelObserver() {
    ObserverGone(this, "panel observer");
}
void PanelObserver::PanelResized(const PanelResizeEvent&) {}
void PanelObserver::PanelCloseRequested(const PanelCloseRequestEvent&, bool*) {}
void PanelObserver::PanelWheelTracked(const PanelWheelTrackEvent&, bool*) {}

ItemObserver::~ItemObserver() {
    ObserverGone(this, "item observer");
}
void ItemObserver::ItemDoubleClicked(const ItemDoubleClickEvent&, bool*) {}
void ItemObserver::ItemWheelTrackEntered(const ItemWheelTrackEvent&, bool*) {}
void ItemObserver::ItemWheelTracked(const ItemWheelTrackEvent&, bool*) {}
void ItemObserver::ItemWheelTrackExited(const ItemWheelTrackEvent&, bool*) {}
void ItemObserver::ItemMouseDown(const ItemMouseDownEvent&, bool*) {}
void ItemObserver::ItemMouseUp(const ItemMouseUpEvent&, bool*) {}

NativeBrowserView::~NativeBrowserView() = default;

// ---- Panels ---------------------------------------------------------------------------------

Panel::Panel() : state_(std::make_unique<PanelState>()) {
    state_->owner = this;
    R().panels.push_back(state_.get());
}

// Reports what the add-on left undone, then unlinks the panel from both sides so that whatever
// outlives it holds no pointer to it.
Panel::~Panel() {
    PanelState& s = *state_;
    if (!s.observers.empty())
        Violate(Check::DGObserverAttached, "panel '" + s.title + "' destroyed with " +
                                               std::to_string(s.observers.size()) +
                                               " observer(s) attached");
    if (s.processing != 0)
        Violate(
            Check::DGUnbalanced,
            "panel '" + s.title + "' destroyed while processing events (no EndEventProcessing)");
    if (s.moveResize != 0)
        Violate(Check::DGUnbalanced, "panel '" + s.title + "' destroyed inside move-resize");
    // Loops over a copy because DetachFrom erases from the list itself. Going through DetachFrom
    // also lowers the attachment counts, so an observer destroyed later is not reported a second
    // time for this panel.
    for (PanelObserver* o : std::vector<PanelObserver*>(s.observers)) DetachFrom(s.observers, o);
    // Items may be destroyed after their panel. With the pointer cleared, Item's destructor skips
    // the panel's list, RectOf returns null and item events are no longer delivered.
    for (ItemState* i : s.items) i->panel = nullptr;
    std::erase(R().panels, state_.get());
}

void Panel::Attach(PanelObserver& observer) {
    VFSIM_ENTER_THROWING("DG::Panel::Attach");
    R().observers.insert(&observer);
    AttachTo(state_->observers, &observer);
}

void Panel::Detach(PanelObserver& observer) {
    VFSIM_ENTER_THROWING("DG::Panel::Detach");
    DetachFrom(state_->observers, &observer);
}

void Panel::BeginMoveResizeItems() {
    VFSIM_ENTER_THROWING("DG::Panel::BeginMoveResizeItems");
    ++state_->moveResize;
}

void Panel::EndMoveResizeItems() {
    VFSIM_ENTER_THROWING("DG::Panel::EndMoveResizeItems");
    if (state_->moveResize == 0) {
        Violate(Check::DGUnbalanced, "EndMoveResizeItems without BeginMoveResizeItems");
        return;
    }
    --state_->moveResize;
}

ModelessBase::ModelessBase() = default;
ModelessBase::~ModelessBase() = default;

void ModelessBase::Show(Int16 /*inFrontOf*/) {
    VFSIM_ENTER_THROWING("DG::ModelessBase::Show");
    Access::Of(*this).visible = true;
}

void ModelessBase::Hide() {
    VFSIM_ENTER_THROWING("DG::ModelessBase::Hide");
    Access::Of(*this).visible = false;
}

bool ModelessBase::IsVisible() const {
    VFSIM_ENTER_THROWING("DG::ModelessBase::IsVisible");
    return Access::Of(*this).visible;
}

void ModelessBase::EnableItems() {
    VFSIM_ENTER_THROWING("DG::ModelessBase::EnableItems");
    Access::Of(*this).itemsEnabled = true;
}

void ModelessBase::DisableItems() {
    VFSIM_ENTER_THROWING("DG::ModelessBase::DisableItems");
    Access::Of(*this).itemsEnabled = false;
}

// A second call is reported but still counted, so it takes two EndEventProcessing calls to get
// back to zero, and events keep flowing after the first of them.
void ModelessBase::BeginEventProcessing() {
    VFSIM_ENTER_THROWING("DG::ModelessBase::BeginEventProcessing");
    PanelState& s = Access::Of(*this);
    if (s.processing != 0) Violate(Check::DGUnbalanced, "BeginEventProcessing called twice");
    ++s.processing;
}

void ModelessBase::EndEventProcessing() {
    VFSIM_ENTER_THROWING("DG::ModelessBase::EndEventProcessing");
    PanelState& s = Access::Of(*this);
    // The count is not allowed to go below zero: an extra call is reported and dropped, so the
    // next BeginEventProcessing starts from zero and enables events as usual.
    if (s.processing == 0) {
        Violate(Check::DGUnbalanced, "EndEventProcessing without BeginEventProcessing");
        return;
    }
    --s.processing;
}

// The base constructors have already put the panel in the registry. A dialog that cannot be loaded
// is reported but the palette still exists, possibly without items, in which case each Item built
// on it is reported too.
Palette::Palette(GSResModule dialResModule, GSResID dialResId, GSResModule /*dialIconResModule*/,
                 const API_Guid& guid) {
    PanelState& s = Access::Of(*this);
    s.isPalette = true;
    s.guid = guid;
    if (!LoadDialog(dialResModule, dialResId, &s))
        Violate(Check::BadHandle, "DG::Palette: no dialog resource " + std::to_string(dialResId) +
                                      " in module " + std::to_string(dialResModule));
}

Palette::~Palette() = default;

// ---- Items ----------------------------------------------------------------------------------

Item::Item(const Panel& panel, Int16 item) : state_(std::make_unique<ItemState>()) {
    PanelState& p = Access::Of(panel);
    state_->owner = this;
    state_->panel = &p;
    state_->index = item;
    // Item numbers start at 1: with three rectangles, 1 to 3 are valid and 0 or 4 is reported. The
    // item joins the panel either way, so later uses of index go through the same range check in
    // RectOf.
    if (item < 1 || item > static_cast<Int16>(p.itemRects.size()))
        Violate(Check::BadHandle,
                "DG::Item: panel '" + p.title + "' has no item " + std::to_string(item));
    p.items.push_back(state_.get());
}

// Detaching through a copy of the list keeps the attachment counts right, as in Panel's
// destructor. The panel is touched only if it is still alive.
Item::~Item() {
    ItemState& s = *state_;
    if (!s.observers.empty())
        Violate(Check::DGObserverAttached, "item " + std::to_string(s.index) + " destroyed with " +
                                               std::to_string(s.observers.size()) +
                                               " observer(s) attached");
    for (ItemObserver* o : std::vector<ItemObserver*>(s.observers)) DetachFrom(s.observers, o);
    if (s.panel) std::erase(s.panel->items, state_.get());
}

void Item::Attach(ItemObserver& observer) {
    VFSIM_ENTER_THROWING("DG::Item::Attach");
    R().observers.insert(&observer);
    AttachTo(state_->observers, &observer);
}

void Item::Detach(ItemObserver& observer) {
    VFSIM_ENTER_THROWING("DG::Item::Detach");
    DetachFrom(state_->observers, &observer);
}

namespace {

// Returns the live rectangle, not a copy, so that Move and Resize can edit it; item 2 maps to
// itemRects[1]. It is null when the panel is gone or the number is outside the dialog.
vfsim::PanelRect* RectOf(ItemState& s) {
    if (!s.panel || s.index < 1 || s.index > static_cast<Int16>(s.panel->itemRects.size()))
        return nullptr;
    return &s.panel->itemRects[static_cast<size_t>(s.index - 1)];
}

// Brings the engine's view to the item's current size. It does nothing for items that are not
// browsers or whose engine did not start, so it can be called after any size change; Move does not
// need it because the size stays the same.
void SyncViewSize(ItemState& s) {
    vfsim::PanelRect* r = RectOf(s);
    if (r && s.browser && s.browser->engine) s.browser->engine->SetViewSize(r->width, r->height);
}

}  // namespace

void Item::Move(Int16 hDisp, Int16 vDisp) {
    VFSIM_ENTER_THROWING("DG::Item::Move");
    if (vfsim::PanelRect* r = RectOf(*state_)) {
        r->x += hDisp;
        r->y += vDisp;
    }
}

void Item::Resize(Int16 hGrow, Int16 vGrow) {
    VFSIM_ENTER_THROWING("DG::Item::Resize");
    if (vfsim::PanelRect* r = RectOf(*state_)) {
        // The size stops at zero: a width of 300 grown by -400 becomes 0, not -100. The position
        // in Move has no such limit.
        r->width = std::max(0, r->width + hGrow);
        r->height = std::max(0, r->height + vGrow);
    }
    SyncViewSize(*state_);
}

// ---- Browser --------------------------------------------------------------------------------

BrowserBase::BrowserBase() : state_(std::make_unique<BrowserState>()) {
    state_->owner = this;
}

BrowserBase::~BrowserBase() {
    state_->engine.reset();  // stops the engine before the state its reports would reach
}

void BrowserBase::LoadURL(const GS::UniString& url) {
    VFSIM_ENTER_THROWING("DG::BrowserBase::LoadURL");
    BrowserState& s = *state_;
    // Set before the engine is asked, so an object registered right after LoadURL already counts
    // as registered during a load and is kept for the page to come.
    s.loading = true;
    if (s.engine) {
        s.engine->Load(url.ToUtf8());
        return;
    }
    // Without an engine the load fails at once, and a failed load ends too.
    std::cerr << "vfsim: browser: cannot load " << url.ToUtf8() << ": " << s.engineError << "\n";
    // The two reports are posted rather than made here, so the add-on sees the start and the end
    // of the load from the event loop, after LoadURL has returned.
    Host::Get().PostEvent([this] { state_->LoadingStateChanged(true); });
    Host::Get().PostEvent([this] { state_->LoadingStateChanged(false); });
}

void BrowserBase::DisableZooming() {
    VFSIM_ENTER_THROWING("DG::BrowserBase::DisableZooming");
    // Recorded even without an engine, because Wheel consults this flag and List reports it.
    state_->zoomingDisabled = true;
    if (state_->engine) state_->engine->DisableZooming();
}

void BrowserBase::SetZoomLevel(double level) {
    VFSIM_ENTER_THROWING("DG::BrowserBase::SetZoomLevel");
    state_->zoomLevel = level;
    if (state_->engine) state_->engine->SetZoomLevel(level);
}

// The number of the document last committed goes along with the script, to tell the engine which
// page it is meant for. Without an engine the result is false.
bool BrowserBase::ExecuteJS(const GS::UniString& script) {
    VFSIM_ENTER_THROWING("DG::BrowserBase::ExecuteJS");
    return state_->engine && state_->engine->Execute(script.ToUtf8(), state_->document);
}

// Registering a name again replaces the object held under it. A null object, an empty name or a
// missing engine gives false and leaves the registrations untouched.
bool BrowserBase::RegisterAsynchJSObject(GS::Ref<JS::Object> object) {
    VFSIM_ENTER_THROWING("DG::BrowserBase::RegisterAsynchJSObject");
    BrowserState& s = *state_;
    if (!object || object->GetName().IsEmpty() || !s.engine) return false;
    const std::string name = object->GetName().ToUtf8();
    std::vector<std::string> fns;
    for (const auto& f : object->GetItems()) fns.push_back(f->GetName().ToUtf8());
    // Valid for the document shown and, while a load is under way, for the one it brings.
    Detail::Registration& r = s.registrations[name];
    r.object = object;
    // With no document shown there is nothing to bind to yet, so only forNext is set below.
    // Otherwise the object is bound to the current page at once, which also clears an earlier
    // lapse.
    if (s.document != 0) {
        r.document = s.document;
        r.lapsed = false;
    }
    // Example: registering while document 3 is shown and a load runs gives document 3 and forNext.
    // When 4 commits, the object moves to 4 and forNext is cleared; when 5 commits without a new
    // registration, it lapses.
    r.forNext = s.loading || s.document == 0;
    s.engine->InstallObject(name, fns, s.document, r.forNext);
    return true;
}

GS::UniString BrowserBase::GetURL() const {
    VFSIM_ENTER_THROWING("DG::BrowserBase::GetURL");
    return GS::UniString(state_->url);
}

// The pointer leads into this browser's own state, so it is valid only as long as the browser. It
// is null when no engine runs.
void* BrowserBase::GetNativeObjectRef() const {
    VFSIM_ENTER_THROWING("DG::BrowserBase::GetNativeObjectRef");
    return state_->engine ? &state_->native : nullptr;
}

void BrowserBase::OnLoadingStateChange(const BrowserLoadingStateChangeArg& arg) {
    state_->loading = arg.isLoading;
}

// The item and the browser state are linked to each other first, and only then is the engine
// created and given its client. The settings are read here once, so changing them later affects
// only browsers constructed afterwards.
Browser::Browser(const Panel& panel, Int16 item) : Item(panel, item) {
    ItemState& is = Access::Of(static_cast<const Item&>(*this));
    BrowserState& bs = Access::Of(static_cast<const BrowserBase&>(*this));
    is.browser = &bs;
    bs.item = &is;
    if (is.panel && (item < 1 || item > static_cast<Int16>(is.panel->itemTypes.size()) ||
                     is.panel->itemTypes[static_cast<size_t>(item - 1)] != "browser"))
        Violate(Check::BadHandle, "DG::Browser: item " + std::to_string(item) + " of panel '" +
                                      is.panel->title + "' is not a browser item");
    const vfsim::BrowserSettings settings = vfsim::GetBrowserSettings();
    if (settings.engine == "recording") {
        bs.engine = std::make_unique<vfsim::RecordingEngine>();
    } else {
        // A failed start leaves engine null and the reason in engineError, which LoadURL prints
        // later. The browser stays usable as an object; its methods test for the engine.
        bs.engine = vfsim::StartChromium(settings.chromium, &bs.engineError);
        if (!bs.engine) std::cerr << "vfsim: browser: " << bs.engineError << "\n";
    }
    if (bs.engine) bs.engine->SetClient(&bs);
    // Gives the new engine the size from the dialog resource, since otherwise it would learn its
    // size only at the first Resize.
    SyncViewSize(is);
}

Browser::~Browser() = default;

Int32 GetCefDebugPort() {
    // The engines are driven over a pipe; no remote-debugging port is open.
    return 0;
}

// ---- Engine reports -------------------------------------------------------------------------

namespace Detail {

// Moves the registrations on to the new document. Those marked forNext now hold for it; those that
// held only for the page before lose their document and are marked lapsed; one that had already
// lapsed stays so until it is registered again.
void BrowserState::DocumentCommitted(std::uint64_t doc, const std::string& address) {
    document = doc;
    url = address;
    for (auto& [name, r] : registrations) {
        if (r.forNext)
            r.lapsed = false;
        else if (r.document != 0)
            r.lapsed = true;
        // Document 0 matches no page, since PageCalled refuses calls from document 0. Clearing
        // forNext limits the carry-over to a single commit.
        r.document = r.forNext ? doc : 0;
        r.forNext = false;
    }
}

void BrowserState::LoadingStateChanged(bool isLoading) {
    // Cleared before the add-on is told, so an object it registers from within that call counts
    // for the page shown and not for the next one as well.
    if (!isLoading) loading = false;
    BrowserLoadingStateChangeArg arg;
    arg.isLoading = isLoading;
    owner->OnLoadingStateChange(arg);
    // The check runs only at the end of a load and after the owner's handler, which gives the
    // add-on its last chance to register there. If no document ever committed, as without an
    // engine, there is nothing to check.
    if (isLoading || document == 0) return;
    // A finished load must leave every object that the page before had registered for this one.
    for (const auto& [name, r] : registrations) {
        if (r.lapsed && r.document != document && !r.forNext)
            Violate(Check::JSBridgeLapsed,
                    "window." + name + " was not registered again for the page " + url);
    }
}

// Carries a call from the page to the add-on's function. Each way out answers through reply
// exactly once: false with a message when the object, the function or the call fails, true with
// the result otherwise.
void BrowserState::PageCalled(std::uint64_t doc, const std::string& object,
                              const std::string& function, const vfsim::BridgeValue& arg,
                              Reply reply) {
    auto it = registrations.find(object);
    // The document must match as well as the name, so a call still on its way from the previous
    // page is refused even if the same object has been registered again for the new one.
    if (it == registrations.end() || doc == 0 || it->second.document != doc) {
        reply(false, {}, "window." + object + " is not registered for this page");
        return;
    }
    GS::Ref<JS::Function> fn;
    for (const auto& f : it->second.object->GetItems())
        if (f->GetName().ToUtf8() == function) fn = f;
    if (!fn) {
        reply(false, {}, "window." + object + "." + function + " is not a function");
        return;
    }
    // The single argument is converted by kind. Kinds other than bool, number and string become a
    // default-constructed JS::Value, so the function gets a value object in every case.
    GS::Ref<JS::Base> param;
    switch (arg.kind) {
        case vfsim::BridgeValue::Bool:
            param = GS::Ref<JS::Base>(new JS::Value(arg.b));
            break;
        case vfsim::BridgeValue::Number:
            param = GS::Ref<JS::Base>(new JS::Value(arg.number));
            break;
        case vfsim::BridgeValue::String:
            param = GS::Ref<JS::Base>(new JS::Value(GS::UniString(arg.text)));
            break;
        default:
            param = GS::Ref<JS::Base>(new JS::Value());
            break;
    }
    GS::Ref<JS::Base> result;
    // Exceptions of the add-on end here and become an error for the page, instead of passing up
    // through the engine's report.
    try {
        result = fn->Call(param);
    } catch (const std::exception& e) {
        reply(false, {}, e.what());
        return;
    } catch (...) {
        reply(false, {}, "the add-on's function threw");
        return;
    }
    vfsim::BridgeValue out;
    // Only a JS::Value holding a bool, double or string is passed back. A null result, another JS
    // type or another value type leaves out as constructed, and the call still counts as
    // successful.
    if (auto* v = dynamic_cast<JS::Value*>(result.Get())) {
        switch (v->GetType()) {
            case JS::Value::BOOL:
                out.kind = vfsim::BridgeValue::Bool, out.b = v->GetBool();
                break;
            case JS::Value::DOUBLE:
                out.kind = vfsim::BridgeValue::Number, out.number = v->GetDouble();
                break;
            case JS::Value::STRING:
                out.kind = vfsim::BridgeValue::String, out.text = v->GetString().ToUtf8();
                break;
            default:
                break;
        }
    }
    reply(true, out, "");
}

}  // namespace Detail

}  // namespace DG

// ---- The simulator's side -------------------------------------------------------------------

namespace vfsim {

namespace {

std::mutex gSettingsMutex;
// Empty until SetBrowserSettings is called; until then the environment is read anew on each
// request. Once set, these settings replace the environment entirely, without merging the two. The
// mutex guards both access functions.
std::optional<BrowserSettings> gSettings;

BrowserSettings FromEnvironment() {
    BrowserSettings s;
    // A variable that is set but empty is treated like one that is not set, so the default in
    // BrowserSettings remains.
    if (const char* e = std::getenv("VFSIM_BROWSER"); e && *e) s.engine = e;
    if (const char* c = std::getenv("VFSIM_CHROMIUM"); c && *c) s.chromium = c;
    return s;
}

// Runs `f` as an event of the host's loop and returns once it ran.
void Deliver(const std::function<void()>& f) {
    bool ran = false;
    Host::Get().PostEvent([&] {
        f();
        ran = true;
    });
    Host::Get().RunUntil([&] { return ran; }, std::chrono::minutes(5));
}

// Delivers nothing unless the panel processes events. The loop runs over a copy, so a callback may
// attach or detach observers without disturbing it; one attached meanwhile gets its first event
// next time.
template <class F>
void ToPanelObservers(DG::Detail::PanelState* p, F f) {
    if (p->processing <= 0) return;
    for (DG::PanelObserver* o : std::vector<DG::PanelObserver*>(p->observers)) f(o);
}

// Same rules as for panels, with the processing count taken from the item's panel; an item whose
// panel is gone delivers nothing.
template <class F>
void ToItemObservers(DG::Detail::ItemState* i, F f) {
    if (!i->panel || i->panel->processing <= 0) return;
    for (DG::ItemObserver* o : std::vector<DG::ItemObserver*>(i->observers)) f(o);
}

}  // namespace

void SetBrowserSettings(const BrowserSettings& settings) {
    std::lock_guard lock(gSettingsMutex);
    gSettings = settings;
}

BrowserSettings GetBrowserSettings() {
    std::lock_guard lock(gSettingsMutex);
    return gSettings ? *gSettings : FromEnvironment();
}

namespace panels {

using DG::Detail::Access;

// Builds a snapshot: rectangles and strings are copied, so the result does not follow later
// changes. The browser fields keep their defaults for a panel without a browser item.
std::vector<PanelInfo> List() {
    std::vector<PanelInfo> out;
    for (DG::Detail::PanelState* p : DG::R().panels) {
        PanelInfo i;
        i.dialog = p->dialog;
        i.title = p->title;
        i.guid = p->guid;
        i.visible = p->visible;
        i.itemsEnabled = p->itemsEnabled;
        i.processingEvents = p->processing > 0;
        i.client = {0, 0, p->width, p->height};
        i.items = p->itemRects;
        i.panelObservers = p->observers.size();
        for (DG::Detail::ItemState* it : p->items) {
            if (!it->browser) continue;
            i.hasBrowser = true;
            if (auto* r = DG::RectOf(*it)) i.browser = *r;
            i.zoomLevel = it->browser->zoomLevel;
            i.zoomingDisabled = it->browser->zoomingDisabled;
            i.wheelHook = static_cast<bool>(it->browser->native.Hook());
            i.url = it->browser->url;
            i.document = it->browser->document;
        }
        out.push_back(std::move(i));
    }
    return out;
}

// Counts panels, the items they list and the observers known to the registry. One palette with two
// items and one observer attached to both gives 1 + 2 + 1 = 4.
size_t AliveObjects() {
    size_t items = 0;
    for (auto* p : DG::R().panels) items += p->items.size();
    return DG::R().panels.size() + items + DG::R().observers.size();
}

BrowserEngine* Engine() {
    auto* b = DG::BrowserOf(DG::FirstPalette());
    return b ? b->engine.get() : nullptr;
}

// The palette hides only if an observer sets accepted; with no observer, or while events are not
// processed, it stays visible. The return value says that a palette existed, not that it closed.
bool CloseBox() {
    auto* p = DG::FirstPalette();
    if (!p) return false;
    Deliver([p] {
        bool accepted = false;
        DG::PanelCloseRequestEvent ev(p->owner);
        ToPanelObservers(p, [&](DG::PanelObserver* o) { o->PanelCloseRequested(ev, &accepted); });
        if (accepted) p->visible = false;
    });
    return true;
}

// Changes the size even when no event is delivered, and stops at zero in each direction. The items
// keep their rectangles here; moving them is left to the observers, through Item::Move and
// Item::Resize.
bool Resize(int dWidth, int dHeight) {
    auto* p = DG::FirstPalette();
    if (!p) return false;
    Deliver([p, dWidth, dHeight] {
        p->width = std::max(0, p->width + dWidth);
        p->height = std::max(0, p->height + dHeight);
        DG::PanelResizeEvent ev(p->owner, static_cast<Int16>(dWidth), static_cast<Int16>(dHeight));
        ToPanelObservers(p, [&](DG::PanelObserver* o) { o->PanelResized(ev); });
    });
    return true;
}

// Sends one wheel step in a fixed order: entered and tracked to each item observer in turn, then
// the panel observers, then exited to the item observers, then the native hook, and last the page.
// Setting processed does not stop the sequence.
bool Wheel(Int16 delta, bool ctrl) {
    auto* p = DG::FirstPalette();
    auto* b = DG::BrowserOf(p);
    if (!b) return false;
    Deliver([p, b, delta, ctrl] {
        DG::Item* item = b->item->owner;
        bool processed = false;
        DG::ItemWheelTrackEvent enter(item, 0, 0, ctrl), track(item, 0, delta, ctrl);
        ToItemObservers(b->item, [&](DG::ItemObserver* o) {
            o->ItemWheelTrackEntered(enter, &processed);
            o->ItemWheelTracked(track, &processed);
        });
        DG::PanelWheelTrackEvent pev(p->owner, item, 0, delta, ctrl);
        ToPanelObservers(p, [&](DG::PanelObserver* o) { o->PanelWheelTracked(pev, &processed); });
        ToItemObservers(b->item,
                        [&](DG::ItemObserver* o) { o->ItemWheelTrackExited(enter, &processed); });
        // The hook belongs to the native view, not to the observers, so it runs even when the
        // panel does not process events.
        if (ctrl && b->native.Hook()) b->native.Hook()(delta);
    });
    // The control swallows Control with the wheel while zooming is disabled (the native view
    // handed it to its hook above); anything else reaches the page as trusted input.
    if ((!ctrl || !b->zoomingDisabled) && b->engine)
        return b->engine->Wheel(b->pointerX, b->pointerY, -delta / 120.0 * 100.0, ctrl);
    return true;
}

namespace {

bool ItemMouse(bool down) {
    auto* b = DG::BrowserOf(DG::FirstPalette());
    if (!b) return false;
    Deliver([b, down] {
        bool processed = false;
        DG::Item* item = b->item->owner;
        ToItemObservers(b->item, [&](DG::ItemObserver* o) {
            if (down)
                o->ItemMouseDown(DG::ItemMouseDownEvent(item), &processed);
            else
                o->ItemMouseUp(DG::ItemMouseUpEvent(item), &processed);
        });
    });
    return true;
}

}  // namespace

bool MouseDown() {
    return ItemMouse(true);
}

bool MouseUp() {
    return ItemMouse(false);
}

// Observers get down, up and then the double click, each as an event of its own. The page is
// clicked only by a running engine that is not the recording one, and then that click decides the
// result; otherwise the call succeeds once a browser exists.
bool DoubleClick(double x, double y) {
    auto* b = DG::BrowserOf(DG::FirstPalette());
    if (!b) return false;
    MouseDown();
    MouseUp();
    Deliver([b, x, y] {
        // Kept for Wheel, which has no position of its own.
        b->pointerX = x;
        b->pointerY = y;
        bool processed = false;
        ToItemObservers(b->item, [&](DG::ItemObserver* o) {
            o->ItemDoubleClicked(DG::ItemDoubleClickEvent(b->item->owner), &processed);
        });
    });
    return !b->engine || std::string(b->engine->Kind()) == "recording" || b->engine->Click(x, y, 2);
}

// Sends the message to the first modeless window the host knows, or returns APIERR_BADID if there
// is none. The result code and the answer are read only after Deliver has run the event.
GSErrCode PaletteMessage(API_PaletteMessageID message, bool* visible) {
    const auto windows = Host::Get().ModelessWindows();
    if (windows.empty()) return APIERR_BADID;
    GSErrCode rc = NoError;
    bool answer = false;
    // Only the visibility question carries the address of answer for the add-on to write to. Other
    // messages get 0, so *visible then becomes false.
    const GS::IntPtr param =
        message == APIPalMsg_IsPaletteVisible ? reinterpret_cast<GS::IntPtr>(&answer) : 0;
    Deliver(
        [&] { rc = Host::Get().SendPaletteMessage(windows.front().referenceID, message, param); });
    if (visible) *visible = answer;
    return rc;
}

// Records one violation for each panel left, but a single one with the count for all observers.
// Detaching an observer is not enough to pass, since only its destruction takes it out of the
// registry.
void CheckAfterFreeData() {
    for (auto* p : DG::R().panels)
        Host::Get().RecordViolation(Check::DGAliveAfterFreeData,
                                    "panel '" + p->title + "' is still alive after FreeData");
    if (!DG::R().observers.empty())
        Host::Get().RecordViolation(
            Check::DGAliveAfterFreeData,
            std::to_string(DG::R().observers.size()) + " observer(s) still alive after FreeData");
}

namespace {

// The host runs it after every FreeData (Host::QuitAddOn).
[[maybe_unused]] const bool kFreeDataCheckAdded =
    (Host::AddFreeDataCheck(CheckAfterFreeData), true);

}  // namespace

}  // namespace panels

}  // namespace vfsim
