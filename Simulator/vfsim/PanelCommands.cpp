// The handlers of vfsim's commands for the add-on's palette and the page in its browser: what a
// user does with the panel (show, hide, close, wheel, double-click, sign in) and what a script
// reads of the page. CommandTable.cpp lists them.
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "Browser/Panels.h"
#include "Commands.h"
#include "Core/SimHost.h"

namespace vfsim {

namespace {

constexpr auto kPageTimeout = std::chrono::seconds(20);

bool ParseNumber(const std::string& s, double* v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
    return ec == std::errc() && p == s.data() + s.size();
}

BrowserEngine* PageEngine(std::string* err) {
    BrowserEngine* e = panels::Engine();
    if (!e) *err = "there is no panel with a browser (open it first: panel show)";
    return e;
}

bool Eval(BrowserEngine* e, const std::string& js, std::string* json, std::string* err) {
    return e->Evaluate(js, json, err, kPageTimeout);
}

// The centre of the first element matching `selector`, scrolled into view; false when none.
bool ElementCentre(BrowserEngine* e, const std::string& selector, double* x, double* y,
                   std::string* err) {
    std::string json;
    const std::string js = "(function(){var e=document.querySelector(" +
                           nlohmann::json(selector).dump() +
                           ");if(!e)return null;e.scrollIntoView({block:'center'});"
                           "var r=e.getBoundingClientRect();return[r.left+r.width/2,"
                           "r.top+r.height/2];})()";
    if (!Eval(e, js, &json, err)) return false;
    const auto v = nlohmann::json::parse(json, nullptr, false);
    if (!v.is_array() || v.size() != 2) {
        *err = "no element matches " + selector;
        return false;
    }
    *x = v[0].get<double>();
    *y = v[1].get<double>();
    return true;
}

// Runs the event loop until `selector` matches an element of the page.
bool WaitFor(BrowserEngine* e, const std::string& selector, std::chrono::milliseconds timeout,
             std::string* err) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string js = "!!document.querySelector(" + nlohmann::json(selector).dump() + ")";
    std::string json, evalErr;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Eval(e, js, &json, &evalErr) && json == "true") return true;
        Host::Get().RunFor(std::chrono::milliseconds(50));
    }
    *err = "no element matches " + selector + " within " + std::to_string(timeout.count() / 1000) +
           " s" + (evalErr.empty() ? "" : " (" + evalErr + ")");
    return false;
}

bool Click(BrowserEngine* e, const std::string& selector, std::string* err) {
    double x = 0, y = 0;
    if (!ElementCentre(e, selector, &x, &y, err)) return false;
    if (!e->Click(x, y, 1)) {
        *err = "the click did not reach the page";
        return false;
    }
    return true;
}

// Clicks into the field, selects what it holds and types over it.
bool Type(BrowserEngine* e, const std::string& selector, const std::string& text,
          std::string* err) {
    if (!Click(e, selector, err)) return false;
    std::string json;
    Eval(e,
         "(function(){var e=document.querySelector(" + nlohmann::json(selector).dump() +
             ");if(e&&e.select)e.select();})()",
         &json, err);
    if (!e->InsertText(text)) {
        *err = "the text did not reach the page";
        return false;
    }
    return true;
}

}  // namespace

bool RunPanel(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    const std::string what = a.size() == 2 ? a[1] : "";
    const auto list = panels::List();
    const bool visible = !list.empty() && list.front().visible;
    if (what == "show" || what == "hide") {
        // The user's way: the panel's menu item toggles it.
        if (visible != (what == "show") && Host::Get().InvokeMenu(32500, 1) != NoError) {
            *err = "the panel's menu item is not available";
            return false;
        }
    } else if (what == "close") {
        if (!panels::CloseBox()) {
            *err = "there is no panel to close";
            return false;
        }
    } else {
        *err = "usage: panel show|hide|close";
        return false;
    }
    const auto after = panels::List();
    ctx.out << "[vfsim] panel "
            << (after.empty()           ? "absent"
                : after.front().visible ? "visible"
                                        : "hidden")
            << std::endl;
    return true;
}

bool RunPage(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    const std::string usage =
        "usage: page click SELECTOR | type SELECTOR TEXT | wait SELECTOR | eval JS | "
        "screenshot FILE";
    if (a.size() < 3) {
        *err = usage;
        return false;
    }
    BrowserEngine* e = PageEngine(err);
    if (!e) return false;
    const std::string& sub = a[1];
    if (sub == "click" && a.size() == 3) return Click(e, a[2], err);
    if (sub == "type" && a.size() >= 4) return Type(e, a[2], ScriptLineRest(ctx.line, 3), err);
    if (sub == "wait" && a.size() == 3) return WaitFor(e, a[2], kPageTimeout, err);
    if (sub == "eval") {
        std::string json;
        if (!Eval(e, ScriptLineRest(ctx.line, 2), &json, err)) return false;
        ctx.out << "[page] " << json << std::endl;
        return true;
    }
    if (sub == "screenshot" && a.size() == 3) {
        std::filesystem::path file = a[2];
        if (file.is_relative()) file = ctx.baseDir / file;
        if (!e->Screenshot(file, err)) return false;
        ctx.out << "[vfsim] page screenshot " << file.string() << std::endl;
        return true;
    }
    *err = usage;
    return false;
}

bool RunWheel(const ScriptArgs& a, ScriptContext&, std::string* err) {
    double d = 0;
    if (a.size() != 2 || !ParseNumber(a[1], &d) || d < -32768 || d > 32767) {
        *err = "usage: wheel DELTA (120 a notch, positive away from the user)";
        return false;
    }
    if (!panels::Wheel(static_cast<Int16>(d), true)) {
        *err = "there is no panel with a browser";
        return false;
    }
    return true;
}

bool RunDblClick(const ScriptArgs& a, ScriptContext&, std::string* err) {
    double x = 0, y = 0;
    if (a.size() != 3 || !ParseNumber(a[1], &x) || !ParseNumber(a[2], &y)) {
        *err = "usage: dblclick X Y";
        return false;
    }
    if (!panels::DoubleClick(x, y)) {
        *err = "there is no panel with a browser";
        return false;
    }
    return true;
}

// Fills the page's sign-in form as a user would and waits until the page is signed in.
bool RunSignIn(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() != 3) {
        *err = "usage: signin EMAIL PASSWORD";
        return false;
    }
    BrowserEngine* e = PageEngine(err);
    if (!e) return false;
    if (!WaitFor(e, "#signin-email", kPageTimeout, err) || !Type(e, "#signin-email", a[1], err) ||
        !Type(e, "#signin-password", a[2], err) || !Click(e, "#signin-submit", err))
        return false;
    std::string waitErr;
    if (!WaitFor(e, "[data-signed-in]", kPageTimeout, &waitErr)) {
        std::string json;
        std::string msgErr;
        Eval(e, "(document.querySelector('#signin-message')||{}).textContent||''", &json, &msgErr);
        *err = "the page did not sign in: " + json;
        return false;
    }
    // The page hands the add-on its token as the JSON text of getFirebaseToken(); the run keeps
    // it to prove the add-on never writes or shows it.
    std::string json, tokenErr;
    if (Eval(e, "(window.getFirebaseToken && window.getFirebaseToken()) || ''", &json, &tokenErr)) {
        const auto text = nlohmann::json::parse(json, nullptr, false);
        if (text.is_string()) {
            const auto doc = nlohmann::json::parse(text.get<std::string>(), nullptr, false);
            if (doc.is_object() && doc.contains("token") && doc["token"].is_string() &&
                !doc["token"].get<std::string>().empty())
                ctx.secrets.push_back(doc["token"].get<std::string>());
        }
    }
    ctx.out << "[vfsim] signed in as " << a[1] << std::endl;
    return true;
}

}  // namespace vfsim
