// The extract-and-upload command: captures the current 3D view as a JPEG, brings it to the render
// safe frame's aspect, optionally renders the semantic mask of the same view, and uploads both in
// one request; the user and the web app hear how it ended. Logs with the tag "ExtractCommand: ".
#pragma once

#include "ACAPI_Environment.h"
#include "Settings/Settings.h"

namespace Vantagefield {

// The command waits this long after its first progress event, so the event reaches the page
// before the main thread is busy with the capture.
inline constexpr Int32 kExtractCaptureDelayMs = 250;

// Main thread. APIERR_GENERAL when refused (an extraction runs, or no sign-in token is held), 0
// when the capture has been scheduled. Reads the options only, and keeps a copy.
GSErrCode RunExtractAndUpload(const ExtractOptions& options);

// True from an accepted RunExtractAndUpload until its run ended. Any thread.
bool IsExtractInProgress();

}  // namespace Vantagefield
