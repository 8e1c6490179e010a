#include "ExtractCommand/ExtractCommand.h"

#include "Logger/Logger.h"

namespace Vantagefield {

// The view capture and upload are not part of this build yet; the command says so instead of
// pretending to run.
GSErrCode RunExtractAndUpload(const ExtractOptions& /*options*/) {
    Logger::Get().Log(LogLevel::WARN,
                      "ExtractCommand: extract view is not available in this build");
    ACAPI_WriteReport("Vantagefield: Extract 3D View is not available in this build yet.", true);
    return APIERR_GENERAL;
}

}  // namespace Vantagefield
