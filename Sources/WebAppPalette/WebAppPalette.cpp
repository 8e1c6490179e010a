#include "WebAppPalette/WebAppPalette.h"

#include <cstring>
#include <stdexcept>

namespace Vantagefield {

const API_Guid WebAppPalette::paletteGuid =
    GS::StringToGuid("{B8E5B0B0-1C2D-4E5F-9A7B-0C1D2E3F4A5B}");
const Int32 WebAppPalette::referenceId = WebAppPalette::ReferenceIdOf(WebAppPalette::paletteGuid);

Int32 WebAppPalette::ReferenceIdOf(const API_Guid& guid) {
    UInt32 words[4];
    static_assert(sizeof words == sizeof guid);
    std::memcpy(words, &guid, sizeof words);
    const UInt32 sum = words[0] + words[1] + words[2] + words[3];
    return static_cast<Int32>(sum);
}

bool WebAppPalette::HasInstance() {
    return false;
}

WebAppPalette& WebAppPalette::GetInstance() {
    throw std::logic_error("WebAppPalette: there is no palette instance");
}

// No palette window, page or token exists in this build, so there is nothing visible, loaded or
// signed in to report.
PaletteState WebAppPalette::CurrentState() const {
    return {};
}

// Events for a page that has not loaded are dropped, all three kinds; this build never loads the
// page.
void WebAppPalette::PushExtractionError(ExtractionKind /*kind*/, const GS::UniString& /*message*/) {
}

void WebAppPalette::PushExtractionProgress(ExtractionKind /*kind*/, Int32 /*percent*/,
                                           const GS::UniString& /*status*/) {}

void WebAppPalette::PushExtractionComplete(ExtractionKind /*kind*/) {}

// Without a page there is nobody to ask; the uploader's wait for a new token then runs out and
// the request's 401 stands.
void WebAppPalette::RequestAuthTokenRefresh() {}

GSErrCode WebAppPalette::RegisterPaletteControlCallBack() {
    return ACAPI_RegisterModelessWindow(referenceId, PaletteControlCallBack, kPaletteEnabledFlags,
                                        paletteGuid);
}

GSErrCode WebAppPalette::PaletteControlCallBack(Int32 /*refId*/, API_PaletteMessageID message,
                                                GS::IntPtr param) {
    if (message == APIPalMsg_IsPaletteVisible && param != 0) {
        *reinterpret_cast<bool*>(param) = HasInstance();
    }
    return NoError;
}

}  // namespace Vantagefield
