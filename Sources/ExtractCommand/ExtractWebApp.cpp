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
    return WebAppSink::Exists(StandIn());
}

PaletteState State() {
    return WebAppSink::State(StandIn());
}

void PushProgress(Int32 percent, const std::string& status) {
    WebAppSink::PushProgress(StandIn(), ExtractionKind::View, percent, status);
}

void PushComplete() {
    WebAppSink::PushComplete(StandIn(), ExtractionKind::View);
}

void PushError(const std::string& message) {
    WebAppSink::PushError(StandIn(), ExtractionKind::View, message);
}

void RequestAuthTokenRefresh() {
    WebAppSink::RequestAuthTokenRefresh(StandIn());
}

}  // namespace ExtractWebApp

}  // namespace Vantagefield
