// The Chromium engine: one headless Chromium per browser control, one page target, driven over
// the DevTools pipe. Page calls of registered objects arrive through one binding and are settled
// by a small page-side helper; every report to the client goes through the host's event loop.
//
// Execution contexts are told apart by their unique id: the numeric ids start again in every
// renderer process, so after a cross-site round trip a frame inside the page may carry the id
// that the page had before. Only the top frame's current page context is a document; every
// script and reply is addressed by unique id, so none lands in a context that took an old id.
#include <cmath>
#include <fstream>
#include <memory>

#include "Browser/DevToolsPipe.h"
#include "Browser/Engine.h"
#include "Core/SimHost.h"

namespace vfsim {

namespace {

using nlohmann::json;

constexpr const char* kBinding = "__vfBridgeCall";

// Defines window.__vfBridge once per document: call() hands a call to the binding and returns a
// promise that settle() resolves or rejects; install() places an object of such functions.
constexpr const char* kHelper =
    "if(!window.__vfBridge){(function(){var P={},n=0;Object.defineProperty(window,'__vfBridge',"
    "{value:{call:function(o,f,a){var t=typeof a;var k=t==='string'?'s':t==='number'?'n':"
    "t==='boolean'?'b':'u';return new Promise(function(res,rej){var id=++n;P[id]=[res,rej];"
    "window.__vfBridgeCall(JSON.stringify({id:id,o:o,f:f,k:k,v:k==='u'?null:a}));});},"
    "settle:function(id,ok,v){var p=P[id];if(!p)return;delete P[id];if(ok)p[0](v);"
    "else p[1](new Error(v));},install:function(o,fs){var obj={};fs.forEach(function(f){"
    "obj[f]=function(a){return window.__vfBridge.call(o,f,a);};});window[o]=obj;}}});})();}";

std::string InstallScript(const std::string& object, const std::vector<std::string>& fns) {
    return std::string(kHelper) + "window.__vfBridge.install(" + json(object).dump() + "," +
           json(fns).dump() + ");";
}

BridgeValue FromCall(const json& call) {
    BridgeValue v;
    const std::string k = call.value("k", "u");
    const json& val = call.contains("v") ? call["v"] : json();
    if (k == "s" && val.is_string()) {
        v.kind = BridgeValue::String;
        v.text = val.get<std::string>();
    } else if (k == "n" && val.is_number()) {
        v.kind = BridgeValue::Number;
        v.number = val.get<double>();
    } else if (k == "b" && val.is_boolean()) {
        v.kind = BridgeValue::Bool;
        v.b = val.get<bool>();
    }
    return v;
}

json ToJson(const BridgeValue& v) {
    switch (v.kind) {
        case BridgeValue::Bool:
            return v.b;
        case BridgeValue::Number:
            return std::isfinite(v.number) ? json(v.number) : json();
        case BridgeValue::String:
            return v.text;
        default:
            return json();
    }
}

std::string Base64Decode(const std::string& in) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : in) {
        size_t p = kAlphabet.find(c);
        if (p == std::string::npos) continue;
        acc = (acc << 6) | static_cast<unsigned>(p);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

class ChromiumEngine : public BrowserEngine {
public:
    bool Start(const std::string& exe, std::string* error);
    // The pipe goes first: its reader thread uses the fields below until it is joined.
    ~ChromiumEngine() override {
        alive_->store(false);
        pipe_.reset();
    }

    void Load(const std::string& url) override;
    bool Execute(const std::string& script, std::uint64_t shown) override;
    void InstallObject(const std::string& object, const std::vector<std::string>& functions,
                       std::uint64_t shown, bool alsoNext) override;
    void SetZoomLevel(double level) override;
    void DisableZooming() override {}
    void SetViewSize(int width, int height) override;
    bool Evaluate(const std::string& expression, std::string* json, std::string* error,
                  std::chrono::milliseconds timeout) override;
    bool MouseMove(double x, double y) override;
    bool Click(double x, double y, int clickCount) override;
    bool Wheel(double x, double y, double deltaY, bool ctrl) override;
    bool InsertText(const std::string& text) override;
    bool Screenshot(const std::filesystem::path& png, std::string* error) override;
    std::string Url() const override;
    const char* Kind() const override { return "chromium"; }

private:
    void OnEvent(const json& msg);
    void OnContextCreated(const json& ctx);
    // `unique` (when the protocol names it) keeps a late report of a gone process from removing
    // a newer context that took the same id.
    void OnContextDestroyed(int id, const std::string& unique);
    void OnBindingCalled(const json& params);
    // Runs `expression` in the context of unique id `context`, not waiting for its answer.
    void EvaluateIn(const std::string& context, const std::string& expression);
    // Runs `f` on the main thread unless this engine is gone by then.
    void Post(std::function<void()> f);
    // Waits for the answer. With `pump`, the host's events run meanwhile (so that a page call
    // made while waiting is answered); never from inside an event.
    std::optional<json> Call(const std::string& method, json params,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10),
                             bool pump = true);

    std::unique_ptr<DevToolsPipe> pipe_ = std::make_unique<DevToolsPipe>();
    std::string session_;
    std::string mainFrame_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

    mutable std::mutex mutex_;  // guards the fields below (reader thread and main thread)
    std::string url_;
    std::map<int, std::string> contexts_;  // the live contexts: numeric id -> unique id
    int pageContext_ = 0;                  // the top frame's page context (0: none now)
    std::uint64_t document_ = 0;           // counts the top frame's page contexts since Load
    bool loading_ = false;
    bool loadedOnce_ = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> forNext_;
};

bool ChromiumEngine::Start(const std::string& exe, std::string* error) {
    pipe_->OnEvent([this](const json& m) { OnEvent(m); });
    if (!pipe_->Start(exe, error)) return false;
    const auto t = std::chrono::seconds(20);
    auto target = Call("Target.createTarget", {{"url", "about:blank"}}, t, false);
    if (!target || !target->contains("result")) {
        *error = "Chromium did not open a page (no answer on the DevTools pipe)";
        return false;
    }
    mainFrame_ = (*target)["result"].value("targetId", "");
    auto attached =
        Call("Target.attachToTarget", {{"targetId", mainFrame_}, {"flatten", true}}, t, false);
    if (!attached || !attached->contains("result")) {
        *error = "Chromium did not let the simulator attach to its page";
        return false;
    }
    session_ = (*attached)["result"].value("sessionId", "");
    for (const char* m : {"Page.enable", "Runtime.enable"}) Call(m, json::object(), t, false);
    Call("Runtime.addBinding", {{"name", kBinding}}, t, false);
    return true;
}

std::optional<json> ChromiumEngine::Call(const std::string& method, json params,
                                         std::chrono::milliseconds timeout, bool pump) {
    std::function<void(std::chrono::milliseconds)> run;
    Host& host = Host::Get();
    if (pump && host.IsMainThread()) run = [&host](std::chrono::milliseconds d) { host.RunFor(d); };
    return pipe_->Call(method, std::move(params), session_, timeout, run);
}

void ChromiumEngine::Post(std::function<void()> f) {
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    Host::Get().PostEvent([alive, f = std::move(f)] {
        if (auto a = alive.lock(); a && a->load()) f();
    });
}

void ChromiumEngine::OnEvent(const json& msg) {
    const std::string method = msg.value("method", "");
    const json params = msg.value("params", json::object());
    if (method == "Runtime.executionContextCreated") {
        OnContextCreated(params.value("context", json::object()));
    } else if (method == "Runtime.executionContextDestroyed") {
        OnContextDestroyed(params.value("executionContextId", 0),
                           params.value("executionContextUniqueId", ""));
    } else if (method == "Runtime.executionContextsCleared") {
        std::lock_guard lock(mutex_);
        contexts_.clear();
        pageContext_ = 0;
    } else if (method == "Runtime.bindingCalled" && params.value("name", "") == kBinding) {
        OnBindingCalled(params);
    } else if (method == "Page.frameNavigated") {
        const json frame = params.value("frame", json::object());
        if (frame.contains("parentId")) return;
        std::lock_guard lock(mutex_);
        url_ = frame.value("url", "") + frame.value("urlFragment", "");
    } else if (method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
        if (params.value("frameId", "") != mainFrame_) return;
        const bool started = method == "Page.frameStartedLoading";
        {
            std::lock_guard lock(mutex_);
            if (loading_ == started || !loadedOnce_) return;
            loading_ = started;
        }
        Post([this, started] { client_->LoadingStateChanged(started); });
    }
}

// A new page context of the top frame is a new document: objects meant for it are placed now.
// The blank page the target starts with is none: documents count from the first Load.
void ChromiumEngine::OnContextCreated(const json& ctx) {
    const json aux = ctx.value("auxData", json::object());
    const int id = ctx.value("id", 0);
    const std::string unique = ctx.value("uniqueId", "");
    std::uint64_t doc;
    std::vector<std::pair<std::string, std::vector<std::string>>> objects;
    std::string url;
    {
        std::lock_guard lock(mutex_);
        if (unique.empty()) return;  // cannot be addressed safely
        contexts_[id] = unique;
        if (!aux.value("isDefault", false) || aux.value("frameId", "") != mainFrame_ ||
            !loadedOnce_)
            return;
        pageContext_ = id;
        doc = ++document_;
        objects.swap(forNext_);
        url = url_;
    }
    Post([this, doc, url] { client_->DocumentCommitted(doc, url); });
    for (const auto& [o, fns] : objects) EvaluateIn(unique, InstallScript(o, fns));
}

void ChromiumEngine::OnContextDestroyed(int id, const std::string& unique) {
    std::lock_guard lock(mutex_);
    auto it = contexts_.find(id);
    if (it == contexts_.end() || (!unique.empty() && it->second != unique)) return;
    contexts_.erase(it);
    if (pageContext_ == id) pageContext_ = 0;
}

void ChromiumEngine::EvaluateIn(const std::string& context, const std::string& expression) {
    pipe_->Send("Runtime.evaluate", {{"expression", expression}, {"uniqueContextId", context}},
                session_);
}

// Only the top frame's current page is answered as a document; a call from any other context
// (a frame inside it) is answered as one from no document, in its own context.
void ChromiumEngine::OnBindingCalled(const json& params) {
    const int ctx = params.value("executionContextId", 0);
    json call = json::parse(params.value("payload", ""), nullptr, false);
    if (!call.is_object() || !call.contains("id")) return;
    std::uint64_t doc = 0;
    std::string caller;
    {
        std::lock_guard lock(mutex_);
        auto it = contexts_.find(ctx);
        if (it == contexts_.end()) return;
        caller = it->second;
        if (ctx == pageContext_) doc = document_;
    }
    const json id = call["id"];
    const std::string object = call.value("o", ""), function = call.value("f", "");
    const BridgeValue arg = FromCall(call);
    Post([this, doc, caller, id, object, function, arg] {
        client_->PageCalled(
            doc, object, function, arg,
            [this, caller, id](bool ok, const BridgeValue& v, const std::string& err) {
                EvaluateIn(caller, "window.__vfBridge&&window.__vfBridge.settle(" + id.dump() +
                                       "," + (ok ? "true" : "false") + "," +
                                       (ok ? ToJson(v) : json(err)).dump() + ");");
            });
    });
}

void ChromiumEngine::Load(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        loadedOnce_ = true;
        if (loading_) {
            pipe_->Send("Page.navigate", {{"url", url}}, session_);
            return;
        }
        loading_ = true;
    }
    Post([this] { client_->LoadingStateChanged(true); });
    // A load that fails before any document (an unknown host, a refused port) still ends.
    pipe_->Send("Page.navigate", {{"url", url}}, session_, [this](const json& answer) {
        const json r = answer.value("result", json::object());
        if (!answer.contains("error") && r.value("errorText", "").empty()) return;
        {
            std::lock_guard lock(mutex_);
            if (!loading_) return;
            loading_ = false;
        }
        Post([this] { client_->LoadingStateChanged(false); });
    });
}

bool ChromiumEngine::Execute(const std::string& script, std::uint64_t shown) {
    std::string context;
    {
        std::lock_guard lock(mutex_);
        if (shown == 0 || shown != document_ || pageContext_ == 0) return false;
        context = contexts_[pageContext_];
    }
    EvaluateIn(context, script);
    return pipe_->Alive();
}

// `shown` may lag behind: a document that committed since is the one `alsoNext` meant.
void ChromiumEngine::InstallObject(const std::string& object,
                                   const std::vector<std::string>& functions, std::uint64_t shown,
                                   bool alsoNext) {
    std::string context;
    {
        std::lock_guard lock(mutex_);
        const bool now =
            pageContext_ != 0 && (shown == document_ || (alsoNext && shown + 1 == document_));
        if (now) context = contexts_[pageContext_];
        std::erase_if(forNext_, [&](const auto& o) { return o.first == object; });
        if (alsoNext && shown == document_) forNext_.emplace_back(object, functions);
    }
    if (!context.empty()) EvaluateIn(context, InstallScript(object, functions));
}

void ChromiumEngine::SetZoomLevel(double level) {
    pipe_->Send("Emulation.setPageScaleFactor", {{"pageScaleFactor", std::pow(1.2, level)}},
                session_);
}

void ChromiumEngine::SetViewSize(int width, int height) {
    if (width <= 0 || height <= 0) return;
    pipe_->Send("Emulation.setDeviceMetricsOverride",
                {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}},
                session_);
}

bool ChromiumEngine::Evaluate(const std::string& expression, std::string* out, std::string* error,
                              std::chrono::milliseconds timeout) {
    auto a = Call("Runtime.evaluate",
                  {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                  timeout);
    if (!a) {
        *error = "no answer from the page within " + std::to_string(timeout.count()) + " ms";
        return false;
    }
    if (a->contains("error")) {
        *error = (*a)["error"].value("message", "DevTools error");
        return false;
    }
    const json r = a->value("result", json::object());
    if (r.contains("exceptionDetails")) {
        const json ex = r["exceptionDetails"];
        *error = ex.contains("exception")
                     ? ex["exception"].value("description", ex.value("text", "exception"))
                     : ex.value("text", "exception");
        return false;
    }
    const json res = r.value("result", json::object());
    *out = res.contains("value") ? res["value"].dump() : "null";
    return true;
}

bool ChromiumEngine::MouseMove(double x, double y) {
    return Call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}})
        .has_value();
}

bool ChromiumEngine::Click(double x, double y, int clickCount) {
    if (!MouseMove(x, y)) return false;
    for (int c = 1; c <= clickCount; ++c)
        for (const char* type : {"mousePressed", "mouseReleased"})
            if (!Call("Input.dispatchMouseEvent", {{"type", type},
                                                   {"x", x},
                                                   {"y", y},
                                                   {"button", "left"},
                                                   {"buttons", 1},
                                                   {"clickCount", c}}))
                return false;
    return true;
}

bool ChromiumEngine::Wheel(double x, double y, double deltaY, bool ctrl) {
    return Call("Input.dispatchMouseEvent", {{"type", "mouseWheel"},
                                             {"x", x},
                                             {"y", y},
                                             {"deltaX", 0},
                                             {"deltaY", deltaY},
                                             {"modifiers", ctrl ? 2 : 0}})
        .has_value();
}

bool ChromiumEngine::InsertText(const std::string& text) {
    return Call("Input.insertText", {{"text", text}}).has_value();
}

bool ChromiumEngine::Screenshot(const std::filesystem::path& png, std::string* error) {
    auto a = Call("Page.captureScreenshot", {{"format", "png"}}, std::chrono::seconds(20));
    if (!a || !a->contains("result")) {
        *error = "Chromium took no screenshot";
        return false;
    }
    std::ofstream out(png, std::ios::binary);
    out << Base64Decode((*a)["result"].value("data", ""));
    if (!out.flush()) {
        *error = "cannot write " + png.string();
        return false;
    }
    return true;
}

std::string ChromiumEngine::Url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

}  // namespace

std::unique_ptr<BrowserEngine> StartChromium(const std::string& executable, std::string* error) {
    auto engine = std::make_unique<ChromiumEngine>();
    if (!engine->Start(executable, error)) return nullptr;
    return engine;
}

}  // namespace vfsim
