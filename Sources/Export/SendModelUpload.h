// The send-model command: the exported .glb goes to the service in three requests (begin, a PUT
// to the signed upload address it hands out, confirm) on one worker thread, while progress, the
// outcome and the messages return to the main thread through the dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Export/ModelExport.h"
#include "Export/ModelUploadPayload.h"
#include "Export/UploadAddressRedaction.h"
#include "GSRoot.h"
#include "Uploader/Uploader.h"

namespace Vantagefield {

// The largest .glb that is sent: 200 MiB, this size included.
inline constexpr std::uint64_t kMaxModelUploadBytes = 209715200;

// How the failure messages name the request that failed.
inline constexpr const char* kSendBeginFailed = "could not start the upload";
inline constexpr const char* kSendPutFailed = "could not upload the model file";
inline constexpr const char* kSendConfirmFailed = "the server rejected the uploaded model";

inline constexpr const char* kSendTokenRefreshLog =
    "SendModel: 401 retry picked up a freshly pulled auth token";

// What the worker thread owns: everything the three requests need, by value.
struct ModelUploadJob {
    std::string endpoint;           // Settings::ModelUploadEndpoint() when the model was exported
    std::string token;              // the sign-in token read when the command started
    std::string beginBody;          // BuildBeginJson of the model's metadata
    std::vector<std::uint8_t> glb;  // moved out of the export result, never copied
    std::uint32_t triangleCount = 0;
    std::uint64_t byteCount = 0;
};

// ---- Pure parts ------------------------------------------------------------------------------

// The begin request's description of an exported model.
ModelUploadMetadata ModelUploadMetadataFrom(const ModelExportResult& result);

// "Vantagefield: this model is too large to send (<size>, the limit is 200 MB). ...".
std::string BuildModelTooLargeMessage(std::uint64_t bytes);
// "Vantagefield: model uploaded. <n> triangles. You can now place it in the Location widget."
std::string BuildModelUploadedMessage(std::uint32_t triangles);
// The user's message for a failed request, by its outcome; `what` names the request.
std::string BuildUploadFailureMessage(const std::string& what, UploadOutcome outcome,
                                      std::int64_t httpStatus, const std::string& body);

// ---- The command's pieces ----------------------------------------------------------------------

// Any thread. Hands a progress event for the web app to the main thread.
void PostStep(Int32 percent, const std::string& text);

// Worker thread. Logs the failed request and hands the user's message to the main thread.
void FailOnMainThread(const std::string& what, const UploadResult& result);

// Main thread: the user's message for a failed request, to the web app and the report window.
void ShowUploadFailure(const std::string& what, UploadOutcome outcome, std::int64_t httpStatus,
                       const std::string& body);

// The worker's body, on the calling thread: begin, PUT, confirm, and the last message. It ends
// the run: the in-flight flag is cleared on every way out, an exception included.
void RunModelUploadWorker(ModelUploadJob job);

// Main thread, holding the run's flag. Starts the worker with the job; when no thread can be
// started, logs it, tells the user and returns false (the flag is then still the caller's).
bool StartModelUpload(ModelUploadJob job);

}  // namespace Vantagefield
