// The web app as the extract command reaches it: the palette when it exists, with
// ExtractionKind::View, otherwise nothing; or the stand-in that the seams context holds.
#pragma once

#include <string>

#include "GSRoot.h"
#include "WebAppPalette/WebAppPalette.h"

namespace Vantagefield {

// Main thread.
namespace ExtractWebApp {
bool Exists();
PaletteState State();  // of an existing palette
void PushProgress(Int32 percent, const std::string& status);
void PushComplete();
void PushError(const std::string& message);
void RequestAuthTokenRefresh();
}  // namespace ExtractWebApp

}  // namespace Vantagefield
