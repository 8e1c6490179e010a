#include "Export/SendModelUpload.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "Export/ModelSendProgress.h"
#include "Export/SendModelCommand.h"
#include "Logger/Logger.h"
#include "MainThreadDispatcher/MainThreadDispatcher.h"
#include "Settings/Settings.h"

namespace Vantagefield {

namespace {

constexpr const char* kRedacted = "[redacted]";
constexpr const char* kNotSignedIn =
    "Vantagefield: please sign in via the Vantagefield panel before sending a model.";
constexpr const char* kNoUploadAddress = "The server did not return an upload address.";
// Query values shorter than this (flags, small numbers) are too common to be worth hiding.
constexpr std::size_t kMinSecretQueryValue = 8;

std::shared_ptr<ModelWebAppStandIn> gStandIn;

std::mutex gObserverMutex;
PostStepObserver gPostStepObserver;

void Log(LogLevel level, const std::string& text) {
    Logger::Get().Log(level, text);
}

// Holds the shared in-flight flag for one stage of a run and clears it when the stage ends,
// however it ends, unless the stage handed the run on (Release).
class InFlightRun {
public:
    InFlightRun() = default;
    ~InFlightRun() {
        if (held_) ReleaseModelInFlight();
    }
    InFlightRun(const InFlightRun&) = delete;
    InFlightRun& operator=(const InFlightRun&) = delete;
    void Release() { held_ = false; }

private:
    bool held_ = true;
};

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void ReplaceAll(std::string& text, const std::string& secret) {
    if (secret.empty()) return;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + std::char_traits<char>::length(kRedacted))) {
        text.replace(at, secret.size(), kRedacted);
    }
}

// Main thread: the user's message for a failed request, to the web app and the report window.
// Not signed in always gets the dialog; otherwise the page shows the error itself when it is
// visible, loaded and signed in.
void ShowUploadFailure(const std::string& what, UploadOutcome outcome, std::int64_t httpStatus,
                       const std::string& body) {
    const std::string message = BuildUploadFailureMessage(what, outcome, httpStatus, body);
    const bool exists = ModelWebApp::Exists();
    const PaletteState state = exists ? ModelWebApp::State() : PaletteState{};
    if (exists) ModelWebApp::PushError(message);
    const bool alert =
        outcome == UploadOutcome::Auth || PlanFailureNotice(Audience::WebApp, exists, state).alert;
    ACAPI_WriteReport(GS::UniString(message), alert);
}

// Main thread: the end of a successful send.
void ShowModelUploaded(std::uint32_t triangles) {
    const std::string message = BuildModelUploadedMessage(triangles);
    if (ModelWebApp::Exists()) ModelWebApp::PushComplete();
    ACAPI_WriteReport(GS::UniString(message), false);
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
// thread.
void UploadModel(const ModelUploadJob& job, bool& told) {
    PostStep(30, "Uploading");

    const Uploader::TokenRefresher refresher = Uploader::MakeTokenRefresher(
        kSendTokenRefreshLog, [] { ModelWebApp::RequestAuthTokenRefresh(); });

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
    Log(LogLevel::INFO, "SendModel: begin OK, model_id=" + modelId + " key=" + key);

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
        put.body = RedactUploadAddress(put.body, uploadUrl);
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
    const UploadResult confirm = Uploader::PostRawBlocking(
        job.endpoint, token, "application/json", confirmBody.data(), confirmBody.size(), refresher);
    if (confirm.outcome != UploadOutcome::Ok) {
        Log(LogLevel::ERROR,
            "SendModel: confirm failed, status=" + std::to_string(confirm.httpStatus) +
                " body=" + RedactJsonStringField(confirm.body, "upload_url"));
        FailOnMainThread(kSendConfirmFailed, confirm);
        told = true;
        return;
    }
    Log(LogLevel::INFO, "SendModel: confirm OK, model_id=" + modelId +
                            " key=" + ExtractJsonStringField(confirm.body, "key"));
    const std::uint32_t triangles = job.triangleCount;
    MainThreadDispatcher::Post([triangles] { ShowModelUploaded(triangles); });
    told = true;
}

// The delayed closure, on the main thread: export, check the size, prepare the job and start the
// worker, which then owns the run.
void ExportAndUpload(const std::string& token) {
    InFlightRun run;
    ModelExportResult result;
    std::string savedPath;
    if (!ExportAndReport(result, savedPath, Audience::WebApp)) return;

    const std::uint64_t bytes = result.glb.size();
    if (bytes > kMaxModelUploadBytes) {
        ReportModelFailure(BuildModelTooLargeMessage(bytes), Audience::WebApp);
        Log(LogLevel::ERROR,
            "SendModel: glb " + std::to_string(bytes) + " bytes exceeds the 200 MB cap");
        return;
    }

    ModelUploadJob job;
    job.beginBody = BuildBeginJson(ModelUploadMetadataFrom(result));
    Log(LogLevel::INFO, "SendModel: begin " + job.beginBody);
    job.endpoint = Settings::Get().ModelUploadEndpoint();
    Log(LogLevel::INFO,
        "SendModel: uploading " + std::to_string(bytes) + " bytes via " + job.endpoint);
    job.token = token;
    job.triangleCount = result.stats.triangles;
    job.byteCount = bytes;
    job.glb = std::move(result.glb);

    try {
        std::thread(RunModelUploadWorker, std::move(job)).detach();
    } catch (const std::system_error& e) {
        Log(LogLevel::ERROR,
            std::string("SendModel: could not start the upload thread: ") + e.what());
        ShowUploadFailure(kSendBeginFailed, UploadOutcome::Other, 0, std::string());
        return;
    }
    run.Release();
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

std::string RedactJsonStringField(const std::string& json, const std::string& key) {
    const std::string needle = "\"" + key + "\"";
    std::string out;
    std::size_t copied = 0;
    std::size_t at = json.find(needle);
    while (at != std::string::npos) {
        std::size_t i = at + needle.size();
        while (i < json.size() && IsJsonSpace(json[i])) ++i;
        const bool hasColon = i < json.size() && json[i] == ':';
        if (hasColon) ++i;
        while (i < json.size() && IsJsonSpace(json[i])) ++i;
        if (!hasColon || i >= json.size() || json[i] != '"') {
            at = json.find(needle, at + 1);
            continue;
        }
        const std::size_t start = i + 1;
        std::size_t end = start;
        while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
        end = std::min(end, json.size());  // an unterminated value is hidden to the end
        out.append(json, copied, start - copied);
        out += kRedacted;
        copied = end;
        at = json.find(needle, end);
    }
    out.append(json, copied, std::string::npos);
    return out;
}

std::string RedactUploadAddress(const std::string& text, const std::string& uploadUrl) {
    std::string out = text;
    if (uploadUrl.empty()) return out;
    ReplaceAll(out, uploadUrl);
    const std::size_t q = uploadUrl.find('?');
    if (q == std::string::npos) return out;
    std::string query = uploadUrl.substr(q + 1);
    const std::size_t hash = query.find('#');
    if (hash != std::string::npos) query.resize(hash);
    ReplaceAll(out, query);
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::size_t eq = query.find('=', start);
        if (eq != std::string::npos && eq < end) {
            const std::string value = query.substr(eq + 1, end - eq - 1);
            if (value.size() >= kMinSecretQueryValue) ReplaceAll(out, value);
        }
        start = end + 1;
    }
    return out;
}

// ---- The web app side
// ----------------------------------------------------------------------------

namespace ModelWebApp {

bool Exists() {
    return gStandIn != nullptr || WebAppPalette::HasInstance();
}

PaletteState State() {
    if (gStandIn) return gStandIn->CurrentState();
    return WebAppPalette::GetInstance().CurrentState();
}

void PushProgress(Int32 percent, const std::string& status) {
    if (gStandIn) {
        gStandIn->PushProgress(percent, status);
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionProgress(ExtractionKind::Model, percent,
                                                            GS::UniString(status));
    }
}

void PushComplete() {
    if (gStandIn) {
        gStandIn->PushComplete();
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionComplete(ExtractionKind::Model);
    }
}

void PushError(const std::string& message) {
    if (gStandIn) {
        gStandIn->PushError(message);
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().PushExtractionError(ExtractionKind::Model,
                                                         GS::UniString(message));
    }
}

void RequestAuthTokenRefresh() {
    if (gStandIn) {
        gStandIn->RequestAuthTokenRefresh();
    } else if (WebAppPalette::HasInstance()) {
        WebAppPalette::GetInstance().RequestAuthTokenRefresh();
    }
}

}  // namespace ModelWebApp

void SetModelWebAppStandInForTesting(std::shared_ptr<ModelWebAppStandIn> standIn) {
    gStandIn = std::move(standIn);
}

void SetPostStepObserverForTesting(PostStepObserver observer) {
    std::lock_guard<std::mutex> lock(gObserverMutex);
    gPostStepObserver = std::move(observer);
}

// ---- The command -------------------------------------------------------------------------------

void PostStep(Int32 percent, const std::string& text) {
    PostStepObserver observer;
    {
        std::lock_guard<std::mutex> lock(gObserverMutex);
        if (gPostStepObserver) observer = gPostStepObserver;
    }
    if (observer) observer(percent, text);  // outside the lock: it may log
    MainThreadDispatcher::Post([percent, text] {
        if (ModelWebApp::Exists()) ModelWebApp::PushProgress(percent, text);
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
    const InFlightRun run;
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

GSErrCode RunSendModelToVantagefield() {
    if (!TryAcquireModelInFlight()) {
        ACAPI_WriteReport("Vantagefield: a model is already being sent.", true);
        return APIERR_GENERAL;
    }
    InFlightRun run;

    const std::string token = Settings::Get().AuthToken();
    if (token.empty()) {
        Log(LogLevel::WARN, "SendModel: no auth token; aborting");
        if (ModelWebApp::Exists()) ModelWebApp::PushError(kNotSignedIn);
        ACAPI_WriteReport(kNotSignedIn, true);
        return APIERR_GENERAL;
    }

    if (ModelWebApp::Exists()) ModelWebApp::PushProgress(5, "Exporting");
    try {
        MainThreadDispatcher::PostAfter(kSendModelExportDelayMs,
                                        [token] { ExportAndUpload(token); });
    } catch (const std::system_error& e) {
        Log(LogLevel::ERROR, std::string("SendModel: could not schedule the export: ") + e.what());
        ShowUploadFailure(kSendBeginFailed, UploadOutcome::Other, 0, std::string());
        return APIERR_GENERAL;
    }
    run.Release();
    return NoError;
}

}  // namespace Vantagefield
