// The extract-and-upload command: captures the current 3D view and uploads it.
#pragma once

#include "ACAPI_Environment.h"
#include "Settings/Settings.h"

namespace Vantagefield {

// Main thread. APIERR_GENERAL when refused, 0 when the work has been scheduled.
GSErrCode RunExtractAndUpload(const ExtractOptions& options);

}  // namespace Vantagefield
