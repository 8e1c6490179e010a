/*
 * Runs the two model commands around one in-flight flag. The export to disk does its work in a
 * single call and holds the flag throughout. Sending goes in stages: the command checks the token
 * and schedules a closure, the closure exports and fills the job, and a worker thread uploads it.
 * Each stage hands the flag to the next by releasing it without clearing, and only once the next
 * stage is sure to run; a stage that ends early clears it.
 */
#include "Export/SendModelCommand.h"

#include <system_error>
#include <utility>

#include "Export/ModelExportStep.h"
#include "Export/SendModelUpload.h"
#include "Logger/Logger.h"
#include "MainThreadDispatcher/MainThreadDispatcher.h"
#include "Settings/Settings.h"
#include "WebAppPalette/WebAppSink.h"

namespace Vantagefield {

namespace {

constexpr const char* kNotSignedIn =
    "Vantagefield: please sign in via the Vantagefield panel before sending a model.";

void Log(LogLevel level, const std::string& text) {
    Logger::Get().Log(level, text);
}

// The delayed closure, on the main thread: export, check the size, prepare the job and start the
// worker, which then owns the run.
void ExportAndUpload(const std::string& token) {
    // Takes over the flag that RunSendModelToVantagefield left set; a return before Release clears
    // it again.
    InFlight run = InFlight::Adopt(ModelRunFlag());
    ModelExportResult result;
    std::string savedPath;
    if (!ExportAndReport(result, savedPath, Audience::WebApp)) return;

    const std::uint64_t bytes = result.glb.size();
    // Checked before any request is made; a model of exactly the limit still goes out.
    if (bytes > kMaxModelUploadBytes) {
        ReportModelFailure(BuildModelTooLargeMessage(bytes), Audience::WebApp);
        Log(LogLevel::ERROR,
            "SendModel: glb " + std::to_string(bytes) + " bytes exceeds the 200 MB cap");
        return;
    }

    ModelUploadJob job;
    // Metadata and size are taken before the glb is moved out of the result below.
    job.beginBody = BuildBeginJson(ModelUploadMetadataFrom(result));
    Log(LogLevel::INFO, "SendModel: begin " + job.beginBody);
    job.endpoint = Settings::Get().ModelUploadEndpoint();
    Log(LogLevel::INFO,
        "SendModel: uploading " + std::to_string(bytes) + " bytes via " + job.endpoint);
    job.token = token;
    job.triangleCount = result.stats.triangles;
    job.byteCount = bytes;
    job.glb = std::move(result.glb);

    // On failure StartModelUpload has already told the user; on success the worker adopts the
    // flag, so it must stay set here.
    if (!StartModelUpload(std::move(job))) return;
    run.Release();
}

}  // namespace

std::string BuildModelExportSummary(uint32_t triangles, uint64_t bytes,
                                    const std::string& savedPath) {
    std::string text = "Vantagefield: model exported. ";
    text += std::to_string(triangles);
    text += " triangles, ";
    text += FormatModelFileSize(bytes);
    text += ".";
    if (!savedPath.empty()) {
        text += "\nSaved to ";
        text += savedPath;
    }
    return text;
}

GSErrCode RunExportModelToDisk() {
    const InFlight run(ModelRunFlag());
    if (!run.Held()) {
        ACAPI_WriteReport("%s", true, "Vantagefield: a model is already being prepared.");
        return APIERR_GENERAL;
    }
    ModelExportResult result;
    std::string savedPath;
    if (!ExportAndReport(result, savedPath, Audience::ReportWindow)) return NoError;

    const std::string summary =
        BuildModelExportSummary(result.stats.triangles, result.glb.size(), savedPath);
    // The text goes in as an argument, since a percent sign in the path would otherwise be read as
    // a format.
    ACAPI_WriteReport("%s", false, summary.c_str());
    return NoError;
}

GSErrCode RunSendModelToVantagefield() {
    InFlight run(ModelRunFlag());
    if (!run.Held()) {
        ACAPI_WriteReport("%s", true, "Vantagefield: a model is already being sent.");
        return APIERR_GENERAL;
    }

    const std::string token = Settings::Get().AuthToken();
    if (token.empty()) {
        Log(LogLevel::WARN, "SendModel: no auth token; aborting");
        if (WebAppSink::Model().Exists()) WebAppSink::Model().PushError(kNotSignedIn);
        ACAPI_WriteReport("%s", true, kNotSignedIn);
        return APIERR_GENERAL;
    }

    // First step of the bar; the worker goes on from 30.
    if (WebAppSink::Model().Exists()) WebAppSink::Model().PushProgress(5, "Exporting");
    try {
        MainThreadDispatcher::PostAfter(kSendModelExportDelayMs,
                                        [token] { ExportAndUpload(token); });
    } catch (const std::system_error& e) {
        Log(LogLevel::ERROR, std::string("SendModel: could not schedule the export: ") + e.what());
        // The run is still held here, so returning clears the flag and the next attempt is not
        // refused.
        ShowUploadFailure(kSendBeginFailed, UploadOutcome::Other, 0, std::string());
        return APIERR_GENERAL;
    }
    // Keeps the flag set through the delay, so a second command is refused until the closure
    // adopts it.
    run.Release();
    return NoError;
}

}  // namespace Vantagefield
