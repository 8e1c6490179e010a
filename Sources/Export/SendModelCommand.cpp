#include "Export/SendModelCommand.h"

#include "Logger/Logger.h"

namespace Vantagefield {

// The model export and upload are not part of this build yet; the commands say so instead of
// pretending to run.
GSErrCode RunSendModelToVantagefield() {
    Logger::Get().Log(LogLevel::WARN, "SendModel: send model is not available in this build");
    ACAPI_WriteReport("Vantagefield: Extract 3D Model is not available in this build yet.", true);
    return APIERR_GENERAL;
}

GSErrCode RunExportModelToDisk() {
    Logger::Get().Log(LogLevel::WARN, "SendModel: export model is not available in this build");
    ACAPI_WriteReport("Vantagefield: Export 3D Model is not available in this build yet.", true);
    return APIERR_GENERAL;
}

}  // namespace Vantagefield
