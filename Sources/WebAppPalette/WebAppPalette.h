// The dockable palette that hosts the web app. This build registers it with the host only; the
// palette object itself does not exist yet, so the host's palette messages find no palette.
#pragma once

#include "ACAPI_Environment.h"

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

class WebAppPalette {
public:
    // Controls enabled for the palette at registration.
    static constexpr GSFlags kPaletteEnabledFlags = 1015;

    static const API_Guid paletteGuid;
    // The 32-bit wrap-around sum of the four 32-bit words of paletteGuid as API_Guid stores them.
    static const Int32 referenceId;

    static bool HasInstance();
    // The palette. Callers test HasInstance first; without a palette this throws.
    static WebAppPalette& GetInstance();
    // Registers the palette as a modeless window with the host.
    static GSErrCode RegisterPaletteControlCallBack();
    // The host's palette callback; always answers 0.
    static GSErrCode PaletteControlCallBack(Int32 refId, API_PaletteMessageID message,
                                            GS::IntPtr param);

    // The reference id of any GUID, by the same rule as referenceId.
    static Int32 ReferenceIdOf(const API_Guid& guid);

    // Main thread, on the instance.
    PaletteState CurrentState() const;
    // The extractionProgress event for the page.
    void PushExtractionProgress(ExtractionKind kind, Int32 percent, const GS::UniString& status);
    // The extractionComplete event for the page.
    void PushExtractionComplete(ExtractionKind kind);
    // The extractionError event for the page.
    void PushExtractionError(ExtractionKind kind, const GS::UniString& message);
    // Asks the page for a fresh sign-in token, which it hands over asynchronously.
    void RequestAuthTokenRefresh();

private:
    WebAppPalette() = default;
};

}  // namespace Vantagefield
