// The recording engine: no page runs; scripts, loads and installed objects are recorded, and a
// test plays the page's part (load states, calls of the page-facing functions).
#include <algorithm>

#include "Browser/Engine.h"
#include "Core/SimHost.h"

namespace vfsim {

void RecordingEngine::Load(const std::string& url) {
    loads.push_back(url);
    pending_ = url;
}

bool RecordingEngine::Execute(const std::string& script, std::uint64_t shown) {
    if (document == 0 || shown != document) return false;
    scripts.push_back(script);
    return true;
}

void RecordingEngine::InstallObject(const std::string& object,
                                    const std::vector<std::string>& functions, std::uint64_t shown,
                                    bool alsoNext) {
    auto put = [&](std::vector<Obj>& into) {
        std::erase_if(into, [&](const Obj& o) { return o.name == object; });
        into.push_back({object, functions});
    };
    if (document != 0 && shown == document) {
        put(shown_);
        installs.push_back({document, object, functions});
    }
    if (alsoNext || document == 0) put(next_);
}

bool RecordingEngine::Evaluate(const std::string&, std::string*, std::string* error,
                               std::chrono::milliseconds) {
    *error = "the recording engine runs no page";
    return false;
}

bool RecordingEngine::MouseMove(double x, double y) {
    inputs.push_back("move " + std::to_string(x) + " " + std::to_string(y));
    return true;
}

bool RecordingEngine::Click(double x, double y, int clickCount) {
    inputs.push_back("click " + std::to_string(x) + " " + std::to_string(y) + " " +
                     std::to_string(clickCount));
    return true;
}

bool RecordingEngine::Wheel(double x, double y, double deltaY, bool ctrl) {
    inputs.push_back("wheel " + std::to_string(x) + " " + std::to_string(y) + " " +
                     std::to_string(deltaY) + (ctrl ? " ctrl" : ""));
    return true;
}

bool RecordingEngine::Screenshot(const std::filesystem::path&, std::string* error) {
    *error = "the recording engine draws no page";
    return false;
}

void RecordingEngine::FireLoadStarted() {
    if (pending_.empty()) pending_ = url_;
    url_ = pending_;
    pending_.clear();
    ++document;
    shown_ = std::move(next_);
    next_.clear();
    for (const auto& o : shown_) installs.push_back({document, o.name, o.functions});
    Client* c = client_;
    const std::uint64_t doc = document;
    const std::string url = url_;
    Host::Get().PostEvent([c, doc, url] {
        c->DocumentCommitted(doc, url);
        c->LoadingStateChanged(true);
    });
    Host::Get().RunUntilIdle();
}

void RecordingEngine::FireLoadFinished() {
    Client* c = client_;
    Host::Get().PostEvent([c] { c->LoadingStateChanged(false); });
    Host::Get().RunUntilIdle();
}

void RecordingEngine::FireLoad(const std::string& url) {
    pending_ = url;
    FireLoadStarted();
    FireLoadFinished();
}

bool RecordingEngine::HasObject(const std::string& object) const {
    return std::any_of(shown_.begin(), shown_.end(),
                       [&](const Obj& o) { return o.name == object; });
}

bool RecordingEngine::CallPage(const std::string& object, const std::string& function,
                               const BridgeValue& arg, BridgeValue* result, std::string* rejected) {
    auto it =
        std::find_if(shown_.begin(), shown_.end(), [&](const Obj& o) { return o.name == object; });
    if (it == shown_.end() ||
        std::find(it->functions.begin(), it->functions.end(), function) == it->functions.end())
        return false;
    bool settled = false, ok = false;
    BridgeValue value;
    std::string err;
    Client* c = client_;
    const std::uint64_t doc = document;
    Host::Get().PostEvent([&, c, doc] {
        c->PageCalled(doc, object, function, arg,
                      [&](bool good, const BridgeValue& v, const std::string& e) {
                          ok = good;
                          value = v;
                          err = e;
                          settled = true;
                      });
    });
    Host::Get().RunUntil([&] { return settled; }, std::chrono::seconds(30));
    if (result) *result = value;
    if (rejected) *rejected = ok ? std::string() : (settled ? err : "never settled");
    return settled;
}

}  // namespace vfsim
