// The web app as one command reaches it: the stand-in the seams context holds for that command
// when a test set one, else the palette when it exists, with the command's ExtractionKind;
// otherwise nothing. A value taken where it is used; main thread only.
#pragma once

#include <memory>
#include <string>

#include "GSRoot.h"
#include "WebAppPalette/WebAppPalette.h"

namespace Vantagefield {

// What tests put in place of the palette (Seams::modelWebApp, Seams::extractWebApp): a palette in
// a chosen state that records what reaches it. Called on the main thread only.
class WebAppStandIn {
public:
    virtual ~WebAppStandIn() = default;
    virtual PaletteState CurrentState() = 0;
    virtual void PushProgress(Int32 percent, const std::string& status) = 0;
    virtual void PushComplete() = 0;
    virtual void PushError(const std::string& message) = 0;
    virtual void RequestAuthTokenRefresh() = 0;
};

class WebAppSink {
public:
    // The model commands' web app: Seams::modelWebApp, ExtractionKind::Model.
    static WebAppSink Model();
    // The extract command's web app: Seams::extractWebApp, ExtractionKind::View.
    static WebAppSink View();

    bool Exists() const;
    PaletteState State() const;  // of an existing palette
    void PushProgress(Int32 percent, const std::string& status) const;
    void PushComplete() const;
    void PushError(const std::string& message) const;
    void RequestAuthTokenRefresh() const;

private:
    WebAppSink(std::shared_ptr<WebAppStandIn> standIn, ExtractionKind kind);

    std::shared_ptr<WebAppStandIn> standIn_;
    ExtractionKind kind_;
};

}  // namespace Vantagefield
