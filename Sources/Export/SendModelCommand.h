// The model commands: send the visible 3D model to the web service, or write it to the log folder.
// Both run the same export step and share one in-flight flag (Export/ModelExportStep.h), so only
// one model command runs at a time.
#pragma once

#include <cstdint>
#include <string>

#include "ACAPI_Environment.h"

namespace Vantagefield {

// The command pushes "Exporting" first and exports this much later, so the event reaches the page
// before the main thread is busy with the export.
inline constexpr Int32 kSendModelExportDelayMs = 250;

// Main thread. APIERR_GENERAL when refused, 0 when the work has been scheduled.
GSErrCode RunSendModelToVantagefield();
// Main thread. APIERR_GENERAL when refused because a model command is running, 0 otherwise (also
// when the export failed: the user has been told).
GSErrCode RunExportModelToDisk();

// The success message of the export to disk; the "Saved to" line only with a path.
std::string BuildModelExportSummary(uint32_t triangles, uint64_t bytes,
                                    const std::string& savedPath);

}  // namespace Vantagefield
