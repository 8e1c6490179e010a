#include "Export/SendModelUpload.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "Export/ModelExportStep.h"
#include "Export/ModelSendProgress.h"
#include "Logger/Logger.h"
#include "MainThreadDispatcher/MainThreadDispatcher.h"
#include "Seams/Seams.h"
#include "Settings/Settings.h"
#include "WebAppPalette/WebAppSink.h"

namespace Vantagefield {

namespace {

constexpr const char* kNoUploadAddress = "The server did not return an upload address.";

void Log(LogLevel level, const std::string& text) {
    Logger::Get().Log(level, text);
}

// Main thread: the end of a successful send.
void ShowModelUploaded(std::uint32_t triangles) {
    const std::string message = BuildModelUploadedMessage(triangles);
    if (WebAppSink::Model().Exists()) WebAppSink::Model().PushComplete();
    ACAPI_WriteReport("%s", false, message.c_str());
}

// The end of a worker that an exception stopped. Nothing may leave the thread's function, so a
// failure to log is swallowed too.
void LogUploadStopped(const std::exception_ptr& error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            Log(LogLevel::ERROR, std::string("SendModel: upload stopped: ") + e.what());
        } catch (...) {
            Log(LogLevel::ERROR, "SendModel: upload stopped by an unknown exception");
        }
    } catch (...) {
    }
}

// The three requests. `told` is set once the run's last message has been handed to the main
// thread. One function: the begin's answer (address, model id, refreshed token) feeds the PUT and
// the confirm, and each step's failure ends the run the same way, so it reads as the sequence.
void UploadModel(const ModelUploadJob& job, bool& told) {
    PostStep(30, "Uploading");

    const Uploader::TokenRefresher refresher = Uploader::MakeTokenRefresher(
        kSendTokenRefreshLog, [] { WebAppSink::Model().RequestAuthTokenRefresh(); });

    const UploadResult begin =
        Uploader::PostRawBlocking(job.endpoint, job.token, "application/json", job.beginBody.data(),
                                  job.beginBody.size(), refresher);
    if (begin.outcome != UploadOutcome::Ok) {
        FailOnMainThread(kSendBeginFailed, begin);
        told = true;
        return;
    }
    const std::string modelId = ExtractJsonStringField(begin.body, "model_id");
    const std::string uploadUrl = ExtractJsonStringField(begin.body, "upload_url");
    const std::string key = ExtractJsonStringField(begin.body, "key");
    if (modelId.empty() || uploadUrl.empty()) {
        std::string logged = RedactJsonStringField(begin.body, "upload_url");
        logged = RedactUploadAddress(logged, uploadUrl);
        Log(LogLevel::ERROR, "SendModel: begin returned no model_id/upload_url: " + logged);
        UploadResult missing;
        missing.outcome = begin.outcome;
        missing.httpStatus = begin.httpStatus;
        missing.body = kNoUploadAddress;
        FailOnMainThread(kSendBeginFailed, missing);
        told = true;
        return;
    }
    // From here on every text of the service is cleaned of the address before it is logged or
    // shown: a service may quote it anywhere.
    const auto clean = [&uploadUrl](const std::string& text) {
        return RedactUploadAddress(RedactJsonStringField(text, "upload_url"), uploadUrl);
    };
    Log(LogLevel::INFO, "SendModel: begin OK, model_id=" + clean(modelId) + " key=" + clean(key));

    // Calls arrive one after another on the transport's thread while this one waits, so the
    // throttle needs no lock.
    UploadProgressThrottle throttle(30, std::chrono::steady_clock::now(),
                                    std::chrono::milliseconds(250));
    // Called from inside the transport, which an exception must not cross: a step that cannot be
    // handed over is dropped, and the next one comes.
    const MacHttpProgress progress = [&throttle](std::uint64_t sent, std::uint64_t total) {
        try {
            const auto percent = static_cast<Int32>(ModelUploadPercent(sent, total));
            if (throttle.ShouldSend(percent, std::chrono::steady_clock::now())) {
                PostStep(percent, "Uploading");
            }
        } catch (...) {
        }
    };
    UploadResult put = Uploader::PutRawBlocking(uploadUrl, "model/gltf-binary", job.glb.data(),
                                                job.glb.size(), progress);
    if (put.outcome != UploadOutcome::Ok) {
        // Storage services may quote the request's address or signature back.
        put.body = clean(put.body);
        Log(LogLevel::ERROR, "SendModel: PUT failed, status=" + std::to_string(put.httpStatus) +
                                 " body=" + put.body);
        FailOnMainThread(kSendPutFailed, put);
        told = true;
        return;
    }
    Log(LogLevel::INFO, "SendModel: PUT OK (" + std::to_string(job.byteCount) + " bytes)");

    PostStep(95, "Checking");

    // A token refreshed during the begin is the one to use now.
    std::string token = Settings::Get().AuthToken();
    if (token.empty()) token = job.token;
    const std::string confirmBody = BuildConfirmJson(modelId);
    UploadResult confirm = Uploader::PostRawBlocking(
        job.endpoint, token, "application/json", confirmBody.data(), confirmBody.size(), refresher);
    confirm.body = clean(confirm.body);
    if (confirm.outcome != UploadOutcome::Ok) {
        Log(LogLevel::ERROR, "SendModel: confirm failed, status=" +
                                 std::to_string(confirm.httpStatus) + " body=" + confirm.body);
        FailOnMainThread(kSendConfirmFailed, confirm);
        told = true;
        return;
    }
    Log(LogLevel::INFO, "SendModel: confirm OK, model_id=" + clean(modelId) +
                            " key=" + ExtractJsonStringField(confirm.body, "key"));
    const std::uint32_t triangles = job.triangleCount;
    MainThreadDispatcher::Post([triangles] { ShowModelUploaded(triangles); });
    told = true;
}

}  // namespace

// ---- Pure parts --------------------------------------------------------------------------------

ModelUploadMetadata ModelUploadMetadataFrom(const ModelExportResult& result) {
    ModelUploadMetadata m;
    m.source = "archicad";
    m.fileName = result.fileName;
    m.triangleCount = result.stats.triangles;
    // The statistics already hold the box in the file's axis order and the offset in the model's.
    m.bboxX = result.stats.bbox[0];
    m.bboxY = result.stats.bbox[1];
    m.bboxZ = result.stats.bbox[2];
    m.originalOffsetX = result.stats.originalOffset[0];
    m.originalOffsetY = result.stats.originalOffset[1];
    m.originalOffsetZ = result.stats.originalOffset[2];
    m.projectName = result.projectName;
    m.viewName = result.viewName;
    m.pluginVersion = "0.2.0";
    m.appVersion = result.appVersion;
    return m;
}

std::string BuildModelTooLargeMessage(std::uint64_t bytes) {
    return "Vantagefield: this model is too large to send (" + FormatModelFileSize(bytes) +
           ", the limit is 200 MB). Hide some layers and try again.";
}

std::string BuildModelUploadedMessage(std::uint32_t triangles) {
    return "Vantagefield: model uploaded. " + std::to_string(triangles) +
           " triangles. You can now place it in the Location widget.";
}

std::string BuildUploadFailureMessage(const std::string& what, UploadOutcome outcome,
                                      std::int64_t httpStatus, const std::string& body) {
    switch (outcome) {
        case UploadOutcome::Network:
            return "Vantagefield: " + what +
                   " because of a network error. Check your connection and try again.";
        case UploadOutcome::Forbidden:
            return "Vantagefield: upload forbidden (403). Please contact support.";
        case UploadOutcome::Auth:
            return "Vantagefield: you are not signed in. Sign in via the Vantagefield panel and "
                   "try again.";
        case UploadOutcome::Ok:
        case UploadOutcome::AspectRatio:
        case UploadOutcome::Other:
            break;
    }
    std::string message = "Vantagefield: " + what + ".";
    const std::string detail = ServerFailureDetail(httpStatus, body);
    if (!detail.empty()) message += " " + detail;
    return message;
}

// ---- The command -------------------------------------------------------------------------------

void PostStep(Int32 percent, const std::string& text) {
    const std::shared_ptr<const Seams> seams = Seams::Current();
    if (seams->postStepObserver) seams->postStepObserver(percent, text);
    MainThreadDispatcher::Post([percent, text] {
        if (WebAppSink::Model().Exists()) WebAppSink::Model().PushProgress(percent, text);
    });
}

void FailOnMainThread(const std::string& what, const UploadResult& result) {
    const std::string body = RedactJsonStringField(result.body, "upload_url");
    Log(LogLevel::ERROR,
        "SendModel: " + what + " (outcome=" + std::to_string(static_cast<int>(result.outcome)) +
            ", status=" + std::to_string(result.httpStatus) + ", body=" + body + ")");
    const UploadOutcome outcome = result.outcome;
    const std::int64_t status = result.httpStatus;
    MainThreadDispatcher::Post(
        [what, outcome, status, body] { ShowUploadFailure(what, outcome, status, body); });
}

void RunModelUploadWorker(ModelUploadJob job) {
    const InFlight run = InFlight::Adopt(ModelRunFlag());
    bool told = false;
    try {
        UploadModel(job, told);
    } catch (...) {
        LogUploadStopped(std::current_exception());
    }
    if (told) return;
    // Whatever stopped the run, the user hears that the model did not arrive.
    try {
        UploadResult stopped;
        stopped.outcome = UploadOutcome::Other;
        FailOnMainThread(kSendPutFailed, stopped);
    } catch (...) {
        // Nothing is left that could tell anyone; the flag is still cleared.
    }
}

void ShowUploadFailure(const std::string& what, UploadOutcome outcome, std::int64_t httpStatus,
                       const std::string& body) {
    const std::string message = BuildUploadFailureMessage(what, outcome, httpStatus, body);
    const bool exists = WebAppSink::Model().Exists();
    const PaletteState state = exists ? WebAppSink::Model().State() : PaletteState{};
    if (exists) WebAppSink::Model().PushError(message);
    // Not signed in always gets the dialog; otherwise the page shows the error itself when it is
    // visible, loaded and signed in.
    const bool alert =
        outcome == UploadOutcome::Auth || PlanFailureNotice(Audience::WebApp, exists, state).alert;
    ACAPI_WriteReport("%s", alert, message.c_str());
}

bool StartModelUpload(ModelUploadJob job) {
    try {
        auto owned = std::make_shared<ModelUploadJob>(std::move(job));
        StartBackgroundThread([owned] { RunModelUploadWorker(std::move(*owned)); });
    } catch (const std::system_error& e) {
        Log(LogLevel::ERROR,
            std::string("SendModel: could not start the upload thread: ") + e.what());
        ShowUploadFailure(kSendBeginFailed, UploadOutcome::Other, 0, std::string());
        return false;
    }
    return true;
}

}  // namespace Vantagefield
