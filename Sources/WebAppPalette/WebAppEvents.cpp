// Events to the web app: window.postMessage calls run in the page, and the two page calls the
// palette offers besides.
#include <algorithm>
#include <string>

#include "Logger/Logger.h"
#include "WebAppPalette/WebAppJson.h"
#include "WebAppPalette/WebAppPalette.h"
#include "Wire/WireText.h"

namespace Vantagefield {

// `fields` is a run of finished JSON members without braces or a trailing comma. Empty fields for
// a view give the data {"kind":"view","source":"ArchiCAD"}; otherwise the fields come first,
// followed by a comma.
void WebAppPalette::PostExtractionMessage(const char* action, ExtractionKind kind,
                                          const GS::UniString& fields) {
    if (!documentReady) return;
    // Events carry the user's work; a page of another origin does not get them.
    if (!PageIsWebApp()) return;
    GS::UniString data("{");
    if (!fields.IsEmpty()) data += fields + GS::UniString(",");
    data += kind == ExtractionKind::Model ? "\"kind\":\"model\"," : "\"kind\":\"view\",";
    data += "\"source\":\"ArchiCAD\"}";
    const GS::UniString script = GS::UniString("window.postMessage({\"action\":") +
                                 JsonQuote(action) + GS::UniString(",\"data\":") + data +
                                 GS::UniString("},\"*\");");
    (void)browser.ExecuteJS(script);
}

void WebAppPalette::PushExtractionProgress(ExtractionKind kind, Int32 percent,
                                           const GS::UniString& status) {
    // Keeps the figure within 1 to 99: -5 and 0 become 1, 50 stays, 100 becomes 99. The end of the
    // work is told by PushExtractionComplete, not by a percentage.
    const Int32 p = percent < 2 ? 1 : std::min<Int32>(percent, 99);
    const GS::UniString fields =
        GS::UniString("\"progress\":" + std::to_string(p) + ",\"status\":") + JsonQuote(status);
    PostExtractionMessage("extractionProgress", kind, fields);
}

void WebAppPalette::PushExtractionComplete(ExtractionKind kind) {
    PostExtractionMessage("extractionComplete", kind, GS::UniString());
}

// The message goes through JsonQuote because it becomes part of a script; a raw quote or line
// break in it would end the string early.
void WebAppPalette::PushExtractionError(ExtractionKind kind, const GS::UniString& message) {
    PostExtractionMessage("extractionError", kind,
                          GS::UniString("\"error\":") + JsonQuote(message));
}

// `json` is placed in the script as it is, so the caller must pass complete, valid JSON. The &&
// test makes the call do nothing on a page that has not defined the handler.
void WebAppPalette::PushEvent(const GS::UniString& json) {
    if (!documentReady) {
        Logger::Get().Log(LogLevel::WARN, "WebAppPalette: PushEvent dropped (document not ready)");
        return;
    }
    if (!PageIsWebApp()) return;
    (void)browser.ExecuteJS(
        GS::UniString("window.Vantagefield_OnEvent && window.Vantagefield_OnEvent(") + json +
        GS::UniString(");"));
}

void WebAppPalette::PushAuthToken(const GS::UniString& token) {
    // Cached before the checks, so a token that arrives while the page is loading is kept and
    // JS_GetAuthToken can hand it out later. The settings are not written here.
    cachedAuthToken = token;
    // The token goes only to the web app's own page.
    if (!documentReady || !PageIsWebApp()) return;
    (void)browser.ExecuteJS(
        GS::UniString("window.Vantagefield_SetAuthToken && window.Vantagefield_SetAuthToken(") +
        JsonQuote(token) + GS::UniString(");"));
}

}  // namespace Vantagefield
