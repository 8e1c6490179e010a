// The web app as the model commands reach it: the palette when it exists, with
// ExtractionKind::Model, otherwise nothing; or the stand-in that the seams context holds.
#pragma once

#include <memory>
#include <string>

#include "GSRoot.h"
#include "WebAppPalette/WebAppPalette.h"

namespace Vantagefield {

// Main thread.
namespace ModelWebApp {
bool Exists();
PaletteState State();  // of an existing palette
void PushProgress(Int32 percent, const std::string& status);
void PushComplete();
void PushError(const std::string& message);
void RequestAuthTokenRefresh();
}  // namespace ModelWebApp

// What tests put in place of the palette (Seams::modelWebApp): a palette in a chosen state that
// records what reaches it. Called on the main thread only.
class ModelWebAppStandIn {
public:
    virtual ~ModelWebAppStandIn() = default;
    virtual PaletteState CurrentState() = 0;
    virtual void PushProgress(Int32 percent, const std::string& status) = 0;
    virtual void PushComplete() = 0;
    virtual void PushError(const std::string& message) = 0;
    virtual void RequestAuthTokenRefresh() = 0;
};

// What ModelWebApp and ExtractWebApp share: the stand-in when a test set one (standIn not null),
// else the palette when it exists, with the command's `kind`; otherwise nothing. Main thread.
namespace WebAppSink {
bool Exists(const std::shared_ptr<ModelWebAppStandIn>& standIn);
PaletteState State(const std::shared_ptr<ModelWebAppStandIn>& standIn);
void PushProgress(const std::shared_ptr<ModelWebAppStandIn>& standIn, ExtractionKind kind,
                  Int32 percent, const std::string& status);
void PushComplete(const std::shared_ptr<ModelWebAppStandIn>& standIn, ExtractionKind kind);
void PushError(const std::shared_ptr<ModelWebAppStandIn>& standIn, ExtractionKind kind,
               const std::string& message);
void RequestAuthTokenRefresh(const std::shared_ptr<ModelWebAppStandIn>& standIn);
}  // namespace WebAppSink

}  // namespace Vantagefield
