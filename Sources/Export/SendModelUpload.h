// The send-model command: the exported .glb goes to the service in three requests (begin, a PUT
// to the signed upload address it hands out, confirm) on one worker thread, while progress, the
// outcome and the messages return to the main thread through the dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Export/ModelExport.h"
#include "Export/ModelUploadPayload.h"
#include "GSRoot.h"
#include "Uploader/Uploader.h"
#include "WebAppPalette/WebAppPalette.h"

namespace Vantagefield {

// The largest .glb that is sent: 200 MiB, this size included.
inline constexpr std::uint64_t kMaxModelUploadBytes = 209715200;
// The command pushes "Exporting" first and exports this much later, so the event reaches the page
// before the main thread is busy with the export.
inline constexpr Int32 kSendModelExportDelayMs = 250;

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

// The signed upload address is a credential and never reaches a log line or a message. These
// replace it with "[redacted]": every string value of `key` in a JSON text (found as
// ExtractJsonStringField finds the first one), and in any text the address itself, its query and
// each of its query values of 8 characters or more.
std::string RedactJsonStringField(const std::string& json, const std::string& key);
std::string RedactUploadAddress(const std::string& text, const std::string& uploadUrl);

// ---- The command's pieces ----------------------------------------------------------------------

// Any thread. Hands a progress event for the web app to the main thread.
void PostStep(Int32 percent, const std::string& text);

// Worker thread. Logs the failed request and hands the user's message to the main thread.
void FailOnMainThread(const std::string& what, const UploadResult& result);

// The worker's body, on the calling thread: begin, PUT, confirm, and the last message. It ends
// the run: the in-flight flag is cleared on every way out, an exception included.
void RunModelUploadWorker(ModelUploadJob job);

// ---- The web app side
// ----------------------------------------------------------------------------

// Main thread. The model commands reach the web app through these: the palette when it exists,
// with ExtractionKind::Model, otherwise nothing (or the test stand-in below when one is set).
namespace ModelWebApp {
bool Exists();
PaletteState State();  // of an existing palette
void PushProgress(Int32 percent, const std::string& status);
void PushComplete();
void PushError(const std::string& message);
void RequestAuthTokenRefresh();
}  // namespace ModelWebApp

// Tests only, since there is no palette yet: plays a palette in a chosen state and records what
// reaches it. Used on the main thread only; set and reset while no model command runs.
class ModelWebAppStandIn {
public:
    virtual ~ModelWebAppStandIn() = default;
    virtual PaletteState CurrentState() = 0;
    virtual void PushProgress(Int32 percent, const std::string& status) = 0;
    virtual void PushComplete() = 0;
    virtual void PushError(const std::string& message) = 0;
    virtual void RequestAuthTokenRefresh() = 0;
};
void SetModelWebAppStandInForTesting(std::shared_ptr<ModelWebAppStandIn> standIn);

// Tests and benchmarks only: called by PostStep itself, on its caller's thread, before the event
// is handed over; so it sees the steps when and in the order they are made.
using PostStepObserver = std::function<void(Int32 percent, const std::string& text)>;
void SetPostStepObserverForTesting(PostStepObserver observer);

}  // namespace Vantagefield
