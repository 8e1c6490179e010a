#include "ExtractCommand/ExtractWebApp.h"

#include <memory>

#include "Export/ModelWebApp.h"
#include "Seams/Seams.h"

namespace Vantagefield {

namespace {

std::shared_ptr<ModelWebAppStandIn> StandIn() {
    return Seams::Current()->extractWebApp;
}

}  // namespace

namespace ExtractWebApp {

bool Exists() {
    return StandIn() != nullptr || WebAppPalette::HasInstance();
}

PaletteState State() {
    if (const auto standIn = StandIn()) return standIn->CurrentState();
    return WebAppPalette::GetInstance().CurrentState();
}

void PushProgress(Int32 percent, const std::string& status) {
    if (const auto standIn = StandIn()) {
        standIn->PushProgress(percent, status);
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionProgress(ExtractionKind::View, percent,
                                                            GS::UniString(status));
    }
}

void PushComplete() {
    if (const auto standIn = StandIn()) {
        standIn->PushComplete();
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionComplete(ExtractionKind::View);
    }
}

void PushError(const std::string& message) {
    if (const auto standIn = StandIn()) {
        standIn->PushError(message);
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionError(ExtractionKind::View,
                                                         GS::UniString(message));
    }
}

void RequestAuthTokenRefresh() {
    if (const auto standIn = StandIn()) {
        standIn->RequestAuthTokenRefresh();
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().RequestAuthTokenRefresh();
    }
}

}  // namespace ExtractWebApp

}  // namespace Vantagefield
