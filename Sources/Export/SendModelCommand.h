// The model commands: send the visible 3D model to the web service, or write it to the log folder.
#pragma once

#include "ACAPI_Environment.h"

namespace Vantagefield {

// Main thread. APIERR_GENERAL when refused, 0 when the work has been scheduled.
GSErrCode RunSendModelToVantagefield();
// Main thread. APIERR_GENERAL when refused, 0 otherwise.
GSErrCode RunExportModelToDisk();

}  // namespace Vantagefield
