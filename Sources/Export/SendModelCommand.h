// The model commands: send the visible 3D model to the web service, or write it to the log folder.
// Both run the same export step and share one in-flight flag, so only one model command runs at a
// time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ACAPI_Environment.h"
#include "Export/ModelExport.h"
#include "Export/ModelExportOptions.h"
#include "WebAppPalette/WebAppPalette.h"

namespace Vantagefield {

// Who hears about a failure of the shared export step.
enum class Audience : int {
    ReportWindow = 0,  // the report window only (export to disk)
    WebApp = 1,        // the web app palette as well, when it exists (send model)
};

// Main thread. APIERR_GENERAL when refused, 0 when the work has been scheduled. It lives with
// the upload it starts, in SendModelUpload.cpp.
GSErrCode RunSendModelToVantagefield();
// Main thread. APIERR_GENERAL when refused because a model command is running, 0 otherwise (also
// when the export failed: the user has been told).
GSErrCode RunExportModelToDisk();

// Main thread. Exports the visible model with the current settings' export options into `result`
// and keeps a copy as "last_model.glb" in the log folder. True when there is a non-empty .glb;
// `savedPath` then holds the copy's path, or is empty when no copy could be written. False when
// there was nothing to export or the export failed; the user has been told.
bool ExportAndReport(ModelExportResult& result, std::string& savedPath, Audience audience);

// True while a model command (send or export to disk) runs.
bool IsSendModelInProgress();

// The shared in-flight flag, for the send, whose run ends on its worker thread. Acquire takes it
// from idle to busy in one step and is false when a model command already holds it.
bool TryAcquireModelInFlight();
void ReleaseModelInFlight();

// Tells the user about a failed model command: the report window and, for the web app audience,
// the palette's error event (see PlanFailureNotice). Main thread.
void ReportModelFailure(const std::string& message, Audience audience);

// "%.1f MB" from 1 MiB up, "%.0f KB" below.
std::string FormatModelFileSize(uint64_t bytes);
// The success message of the export to disk; the "Saved to" line only with a path.
std::string BuildModelExportSummary(uint32_t triangles, uint64_t bytes,
                                    const std::string& savedPath);

// How a failure of the shared step reaches the user.
struct FailureNotice {
    bool tellWebApp = false;  // push an extractionError event to the palette
    bool alert = true;        // show the report line as an alert dialog too
};
// Only the web-app audience with an existing palette tells the page; the dialog is left out only
// when that palette is visible, loaded and signed in.
FailureNotice PlanFailureNotice(Audience audience, bool paletteExists, const PaletteState& state);

// Tests only: when set, the shared export step calls this instead of ExportVisible3DModelToGlb,
// with the same options. Empty (the real export) by default.
using ModelExportRunner = std::function<ModelExportResult(const ModelExportOptions&)>;
void SetModelExportRunnerForTesting(ModelExportRunner runner);

}  // namespace Vantagefield
