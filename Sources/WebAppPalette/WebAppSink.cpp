#include "WebAppPalette/WebAppSink.h"

#include <utility>

#include "Seams/Seams.h"

namespace Vantagefield {

WebAppSink::WebAppSink(std::shared_ptr<WebAppStandIn> standIn, ExtractionKind kind)
    : standIn_(std::move(standIn)), kind_(kind) {}

WebAppSink WebAppSink::Model() {
    return WebAppSink(Seams::Current()->modelWebApp, ExtractionKind::Model);
}

WebAppSink WebAppSink::View() {
    return WebAppSink(Seams::Current()->extractWebApp, ExtractionKind::View);
}

bool WebAppSink::Exists() const {
    return standIn_ != nullptr || WebAppPalette::HasInstance();
}

PaletteState WebAppSink::State() const {
    if (standIn_) return standIn_->CurrentState();
    return WebAppPalette::GetInstance().CurrentState();
}

void WebAppSink::PushProgress(Int32 percent, const std::string& status) const {
    if (standIn_) {
        standIn_->PushProgress(percent, status);
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionProgress(kind_, percent, GS::UniString(status));
    }
}

void WebAppSink::PushComplete() const {
    if (standIn_) {
        standIn_->PushComplete();
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionComplete(kind_);
    }
}

void WebAppSink::PushError(const std::string& message) const {
    if (standIn_) {
        standIn_->PushError(message);
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionError(kind_, GS::UniString(message));
    }
}

void WebAppSink::RequestAuthTokenRefresh() const {
    if (standIn_) {
        standIn_->RequestAuthTokenRefresh();
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().RequestAuthTokenRefresh();
    }
}

}  // namespace Vantagefield
