#include "Export/SendModelCommand.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "Export/SendModelUpload.h"
#include "Logger/Logger.h"
#include "Settings/Settings.h"

namespace Vantagefield {

namespace {

constexpr const char* kLastModelName = "last_model.glb";

// Shared by both model commands. Atomic because the send's worker thread clears it.
std::atomic<bool> gInFlight{false};

ModelExportRunner gExportRunnerForTesting;

// Clears the flag when the command's scope ends, however it ends.
class InFlightRelease {
public:
    InFlightRelease() = default;
    ~InFlightRelease() { ReleaseModelInFlight(); }
    InFlightRelease(const InFlightRelease&) = delete;
    InFlightRelease& operator=(const InFlightRelease&) = delete;
};

ModelExportResult RunModelExport(const ModelExportOptions& options) {
    if (gExportRunnerForTesting) return gExportRunnerForTesting(options);
    return ExportVisible3DModelToGlb(options);
}

// Writes the .glb into the log folder; the copy's path, or empty when there is no log folder or
// the file could not be written. Problems here never fail the export.
std::string WriteLastModelCopy(const std::vector<uint8_t>& glb) {
    try {
        const std::string dir = Logger::Get().LogDir();
        if (dir.empty()) return {};
        const std::string path = (std::filesystem::path(dir) / kLastModelName).string();
        std::ofstream out(path, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!out.is_open()) return {};
        out.write(reinterpret_cast<const char*>(glb.data()),
                  static_cast<std::streamsize>(glb.size()));
        out.close();
        if (out.fail()) return {};
        return path;
    } catch (...) {
        return {};
    }
}

}  // namespace

std::string FormatModelFileSize(uint64_t bytes) {
    char buf[64];
    if (bytes >= 1048576u) {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f KB", static_cast<double>(bytes) / 1024.0);
    }
    return buf;
}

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

FailureNotice PlanFailureNotice(Audience audience, bool paletteExists, const PaletteState& state) {
    FailureNotice notice;
    if (audience == Audience::WebApp && paletteExists) {
        notice.tellWebApp = true;
        // The page shows the error itself only when the user can see it and is signed in.
        notice.alert = !(state.visible && state.documentReady && state.hasAuthToken);
    }
    return notice;
}

void SetModelExportRunnerForTesting(ModelExportRunner runner) {
    gExportRunnerForTesting = std::move(runner);
}

bool IsSendModelInProgress() {
    return gInFlight.load();
}

bool TryAcquireModelInFlight() {
    bool expected = false;
    return gInFlight.compare_exchange_strong(expected, true);
}

void ReleaseModelInFlight() {
    gInFlight.store(false);
}

// The message is handed over as plain text, so a '%' from a path or a model's message stays as
// it is.
void ReportModelFailure(const std::string& message, Audience audience) {
    const bool paletteExists = audience == Audience::WebApp && ModelWebApp::Exists();
    PaletteState state;
    if (paletteExists) state = ModelWebApp::State();
    const FailureNotice notice = PlanFailureNotice(audience, paletteExists, state);
    if (notice.tellWebApp) ModelWebApp::PushError(message);
    ACAPI_WriteReport(GS::UniString(message), notice.alert);
}

bool ExportAndReport(ModelExportResult& result, std::string& savedPath, Audience audience) {
    const ModelExportOptions options = Settings::Get().modelExport;
    result = RunModelExport(options);

    // An empty model is reported as such even when the export also set an error code.
    if (result.empty) {
        ReportModelFailure(
            "Vantagefield: nothing to send. There is no visible 3D geometry in this project. "
            "Show the layers you want to place, then try again.",
            audience);
        Logger::Get().Log(LogLevel::WARN, "SendModel: empty model (" + result.message + ")");
        return false;
    }
    if (result.err != NoError || result.glb.empty()) {
        ReportModelFailure("Vantagefield: could not read the 3D model. " + result.message,
                           audience);
        Logger::Get().Log(LogLevel::ERROR, "SendModel: export failed: " + result.message);
        return false;
    }

    savedPath = WriteLastModelCopy(result.glb);
    if (!savedPath.empty()) {
        Logger::Get().Log(LogLevel::INFO, "SendModel: wrote " + savedPath);
    } else {
        Logger::Get().Log(LogLevel::WARN,
                          "SendModel: could not write the .glb copy to the log folder");
    }
    return true;
}

GSErrCode RunExportModelToDisk() {
    if (!TryAcquireModelInFlight()) {
        ACAPI_WriteReport("Vantagefield: a model is already being prepared.", true);
        return APIERR_GENERAL;
    }
    const InFlightRelease release;

    ModelExportResult result;
    std::string savedPath;
    if (!ExportAndReport(result, savedPath, Audience::ReportWindow)) return NoError;

    ACAPI_WriteReport(GS::UniString(BuildModelExportSummary(result.stats.triangles,
                                                            result.glb.size(), savedPath)),
                      false);
    return NoError;
}

}  // namespace Vantagefield
