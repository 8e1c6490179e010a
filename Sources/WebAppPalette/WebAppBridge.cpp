// window.vantagefield and the sign-in token: the bridge object, the page-load handling that
// (re)installs it, and the refusal of pages that are not the web app's own.
#include <algorithm>
#include <cctype>
#include <utility>

#include "InputHook/InputHook.h"
#include "Logger/Logger.h"
#include "MainThreadDispatcher/MainThreadDispatcher.h"
#include "Seams/Seams.h"
#include "Settings/Settings.h"
#include "WebAppPalette/WebAppJson.h"
#include "WebAppPalette/WebAppPalette.h"
#include "WebAppPalette/WebAppScripts.h"

namespace Vantagefield {

namespace {

// Gives an empty string for a value that is not a JS::Value or that holds another type, so callers
// cannot tell a number or an object from an empty text.
GS::UniString StringFromJS(const GS::Ref<JS::Base>& value) {
    const auto* v = dynamic_cast<const JS::Value*>(value.Get());
    return v && v->GetType() == JS::Value::STRING ? v->GetString() : GS::UniString();
}

GS::Ref<JS::Value> Bool(bool b) {
    return GS::Ref<JS::Value>(new JS::Value(b));
}

std::string Lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The static is built on first use, so installing actions does not depend on the order in which
// statics of different files are initialised.
WebAppActions& InstalledActions() {
    static WebAppActions actions;
    return actions;
}

}  // namespace

void InstallWebAppActions(WebAppActions actions) {
    InstalledActions() = std::move(actions);
}

// Two addresses of one site must give equal text here, since PageIsWebApp compares the results as
// strings. Under the scheme HTTPS, the authority "me@Host" becomes "host:443", and the path, query
// and fragment are dropped.
std::string OriginOf(const std::string& url) {
    const size_t colon = url.find("://");
    if (colon == std::string::npos) return {};
    const std::string scheme = Lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return {};
    const size_t start = colon + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    // User information ends at the last '@'. It has to go, or a name placed before the '@' would
    // be compared as if it were part of the host.
    if (authority.find('@') != std::string::npos) authority.erase(0, authority.rfind('@') + 1);
    authority = Lower(authority);
    if (authority.empty()) return {};
    const size_t portColon = authority.rfind(':');
    // A colon with a ']' after it lies inside a bracketed IPv6 host and starts no port: "[::1]"
    // under http gets ":80" added, while "[::1]:8080" stays as it is.
    const bool hasPort =
        portColon != std::string::npos && authority.find(']', portColon) == std::string::npos;
    if (!hasPort) authority += scheme == "https" ? ":443" : ":80";
    return scheme + "://" + authority;
}

// Reads the browser's address afresh on each call, so the answer follows navigation. A configured
// address that OriginOf cannot read leaves `own` empty, and then no page passes.
bool WebAppPalette::PageIsWebApp() {
    const std::string& configured = Settings::Get().webAppUrl;
    const std::string own = OriginOf(configured.empty() ? kDefaultWebAppUrl : configured);
    const std::string shown = browser.GetURL().ToUtf8();
    const std::string origin = OriginOf(shown);
    if (!own.empty() && origin == own) {
        // Forgetting the last refusal lets a foreign page be logged again when it returns after
        // the web app's own page.
        refusedOriginLogged.clear();
        return true;
    }
    const std::string& named = origin.empty() ? shown : origin;
    // One page may call the bridge many times; the warning is written only when the refused
    // origin, or the raw address if it has no origin, differs from the last one.
    if (named != refusedOriginLogged) {
        refusedOriginLogged = named;
        std::string page = "a page without an address";
        if (!origin.empty())
            page = "origin " + LogAddress(origin);
        else if (!shown.empty())
            page = "the address " + LogAddress(shown);
        Logger::Get().Log(LogLevel::WARN, "WebAppPalette: bridge refused for " + page +
                                              " (not the web app's origin)");
    }
    return false;
}

void WebAppPalette::RunScript(const char* script) {
    (void)browser.ExecuteJS(GS::UniString(script));
}

GS::Ref<JS::Object> WebAppPalette::BuildVantagefieldJSObject() {
    GS::Ref<JS::Object> object(new JS::Object("vantagefield"));
    using Member = GS::Ref<JS::Value> (WebAppPalette::*)(GS::Ref<JS::Base>);
    const std::pair<const char*, Member> kFunctions[] = {
        {"getAuthToken", &WebAppPalette::JS_GetAuthToken},
        {"onAuthToken", &WebAppPalette::JS_OnAuthToken},
        {"requestExtract", &WebAppPalette::JS_RequestExtract},
        {"log", &WebAppPalette::JS_Log},
    };
    // `member` is copied by an init-capture because C++17 does not let a lambda capture a
    // structured binding by name. The functions hold a plain `this`, so they may be called only
    // while the palette lives.
    for (const auto& [name, member] : kFunctions) {
        object->AddItem(GS::Ref<JS::Function>(new JS::Function(
            name, [this, member = member](GS::Ref<JS::Base> arg) -> GS::Ref<JS::Base> {
                return (this->*member)(std::move(arg));
            })));
    }
    return object;
}

// Runs once from InitBrowserControl and again after each finished load. The object is built the
// first time and kept in bridgeObject, so later calls send the same one.
void WebAppPalette::RegisterVantagefieldJSObject() {
    const bool existed = static_cast<bool>(bridgeObject);
    if (!existed) bridgeObject = BuildVantagefieldJSObject();
    const bool registered = browser.RegisterAsynchJSObject(bridgeObject);
    std::string line = existed ? "WebAppPalette: window.vantagefield bridge re-sent"
                               : "WebAppPalette: window.vantagefield bridge registered";
    if (!registered) line += " (RegisterAsynchJSObject returned false)";
    LogInfo(GS::UniString(line));
}

// Called at both the start and the end of a load. At the start it only clears documentReady, which
// makes the event methods drop what they would send to the outgoing page.
void WebAppPalette::HandleLoadingState(bool isLoading) {
    documentReady = !isLoading;
    LogInfo(GS::UniString(std::string("WebAppPalette: document load-state changed (ready=") +
                          (documentReady ? "true" : "false") + ")"));
    if (!documentReady) return;
    // The object is registered whatever the page's origin, so each JS_ function has to test
    // PageIsWebApp itself, and a new one must do the same.
    RegisterVantagefieldJSObject();
    // A page of another origin gets neither the sign-in token pull nor the bridge's answers.
    if (PageIsWebApp()) RunScript(kTokenPullScript);
    browser.SetZoomLevel(0.0);
    RunScript(kInputShimScript);
    InputHook::EnsureInstalled(browser.GetNativeObjectRef(), [](Int16 delta) {
        // The job tests HasInstance when it runs, not when it is posted, because the palette may
        // have been destroyed in between.
        MainThreadDispatcher::Post([delta] {
            if (HasInstance()) GetInstance().DispatchSyntheticCtrlWheel(delta);
        });
    });
}

void WebAppPalette::RequestAuthTokenRefresh() {
    if (PageIsWebApp()) RunScript(kTokenPullScript);
}

// Does not wait for the page. With nothing cached it starts a token pull and answers with the
// cache as it stands, normally still empty; JS_OnAuthToken fills it for a later call.
GS::Ref<JS::Value> WebAppPalette::JS_GetAuthToken(GS::Ref<JS::Base> /*arg*/) {
    if (!PageIsWebApp()) return GS::Ref<JS::Value>(new JS::Value(GS::UniString()));
    if (!cachedAuthToken.IsEmpty()) return GS::Ref<JS::Value>(new JS::Value(cachedAuthToken));
    RunScript(kTokenPullScript);
    return GS::Ref<JS::Value>(new JS::Value(cachedAuthToken));
}

// Takes either the bare token or a JSON object with "token" and "email". An empty text, which is
// also what StringFromJS makes of a non-string, drops the cached and the stored token and answers
// false.
GS::Ref<JS::Value> WebAppPalette::JS_OnAuthToken(GS::Ref<JS::Base> arg) {
    if (!PageIsWebApp()) return Bool(false);
    const GS::UniString text = StringFromJS(arg);
    Settings& settings = Settings::Get();
    if (text.IsEmpty()) {
        cachedAuthToken.Clear();
        settings.ClearAuthToken();
        return Bool(false);
    }
    GS::UniString token = text, email;
    if (text.GetAt(0) == u'{') {
        token = JsonExtractString(text, "token");
        email = JsonExtractString(text, "email");
    }
    // An object without a token leaves the cached and stored ones untouched, unlike the empty text
    // above.
    if (token.IsEmpty()) return Bool(false);
    cachedAuthToken = token;
    LogInfo("WebAppPalette: auth token received (value never logged)");
    settings.SetAuthToken(token.ToUtf8());
    if (!email.IsEmpty()) {
        settings.lastLoginEmail = email.ToUtf8();
        (void)settings.SaveLocalFile();
    }
    return Bool(true);
}

GS::Ref<JS::Value> WebAppPalette::JS_RequestExtract(GS::Ref<JS::Base> arg) {
    if (!PageIsWebApp()) return Bool(false);
    const GS::UniString text = StringFromJS(arg);
    LogInfo("WebAppPalette: requestExtract invoked");
    Settings& settings = Settings::Get();
    // The overrides are loaded before settings.extract is copied, so the copy includes them. The
    // page's mask choice then changes this copy alone.
    settings.LoadLocalOverrides();
    ExtractOptions options = settings.extract;
    if (!text.IsEmpty()) {
        const std::string s = text.ToUtf8();
        // Matches the exact text without a space after the colon; any other spelling keeps the
        // configured value.
        if (s.find("\"includeMask\":true") != std::string::npos)
            options.includeMask = true;
        else if (s.find("\"includeMask\":false") != std::string::npos)
            options.includeMask = false;
    }
    // A seam takes precedence over the installed action. `extract` may refer into the seams
    // object, so `seams` has to stay in scope until the call returns.
    const auto seams = Seams::Current();
    const auto& extract = seams->runExtract ? seams->runExtract : InstalledActions().extract;
    return Bool(extract && extract(options) == NoError);
}

GS::Ref<JS::Value> WebAppPalette::JS_Log(GS::Ref<JS::Base> arg) {
    if (!PageIsWebApp()) return Bool(false);
    const GS::UniString text = StringFromJS(arg);
    if (!text.IsEmpty()) LogInfo(GS::UniString("[webapp] ") + text);
    return Bool(true);
}

}  // namespace Vantagefield
