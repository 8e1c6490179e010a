#include "Export/ModelWebApp.h"

#include <memory>

#include "Seams/Seams.h"

namespace Vantagefield {

namespace {

std::shared_ptr<ModelWebAppStandIn> StandIn() {
    return Seams::Current()->modelWebApp;
}

}  // namespace

namespace WebAppSink {

bool Exists(const std::shared_ptr<ModelWebAppStandIn>& standIn) {
    return standIn != nullptr || WebAppPalette::HasInstance();
}

PaletteState State(const std::shared_ptr<ModelWebAppStandIn>& standIn) {
    if (standIn) return standIn->CurrentState();
    // The caller must have seen Exists return true; unlike the pushes, this does not check for a
    // palette.
    return WebAppPalette::GetInstance().CurrentState();
}

void PushProgress(const std::shared_ptr<ModelWebAppStandIn>& standIn, ExtractionKind kind,
                  Int32 percent, const std::string& status) {
    if (standIn) {
        standIn->PushProgress(percent, status);
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionProgress(kind, percent, GS::UniString(status));
    }
}

void PushComplete(const std::shared_ptr<ModelWebAppStandIn>& standIn, ExtractionKind kind) {
    if (standIn) {
        standIn->PushComplete();
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionComplete(kind);
    }
}

void PushError(const std::shared_ptr<ModelWebAppStandIn>& standIn, ExtractionKind kind,
               const std::string& message) {
    if (standIn) {
        standIn->PushError(message);
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionError(kind, GS::UniString(message));
    }
}

void RequestAuthTokenRefresh(const std::shared_ptr<ModelWebAppStandIn>& standIn) {
    if (standIn) {
        standIn->RequestAuthTokenRefresh();
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().RequestAuthTokenRefresh();
    }
}

}  // namespace WebAppSink

namespace ModelWebApp {

bool Exists() {
    return WebAppSink::Exists(StandIn());
}

PaletteState State() {
    return WebAppSink::State(StandIn());
}

void PushProgress(Int32 percent, const std::string& status) {
    WebAppSink::PushProgress(StandIn(), ExtractionKind::Model, percent, status);
}

void PushComplete() {
    WebAppSink::PushComplete(StandIn(), ExtractionKind::Model);
}

void PushError(const std::string& message) {
    WebAppSink::PushError(StandIn(), ExtractionKind::Model, message);
}

void RequestAuthTokenRefresh() {
    WebAppSink::RequestAuthTokenRefresh(StandIn());
}

}  // namespace ModelWebApp

}  // namespace Vantagefield
