#include "Export/ModelExportStep.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "Logger/Logger.h"
#include "Seams/Seams.h"
#include "Settings/Settings.h"
#include "Text/CLocaleFormat.h"
#include "WebAppPalette/WebAppSink.h"

namespace Vantagefield {

namespace {

constexpr const char* kLastModelName = "last_model.glb";

// Shared by both model commands; the send's worker thread ends its runs.
InFlightFlag gModelRun;

// The export, streaming its .glb into `copy` as it is built; `streamed` tells whether it did (a
// result supplied by a test has taken no copy).
ModelExportResult RunModelExport(const ModelExportOptions& options, LastModelCopy* copy,
                                 bool& streamed) {
    const std::shared_ptr<const Seams> seams = Seams::Current();
    streamed = false;
    if (seams->exportModel) return seams->exportModel(options);
    streamed = copy != nullptr;
    return ExportVisible3DModelToGlb(options, copy);
}

}  // namespace

bool IsSendModelInProgress() {
    return gModelRun.Busy();
}

InFlightFlag& ModelRunFlag() {
    return gModelRun;
}

std::string FormatModelFileSize(uint64_t bytes) {
    char buf[64];
    if (bytes >= 1048576u) {
        FormatC(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    } else {
        FormatC(buf, sizeof buf, "%.0f KB", static_cast<double>(bytes) / 1024.0);
    }
    return buf;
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

void ReportModelFailure(const std::string& message, Audience audience) {
    const bool paletteExists = audience == Audience::WebApp && WebAppSink::Model().Exists();
    PaletteState state;
    if (paletteExists) state = WebAppSink::Model().State();
    const FailureNotice notice = PlanFailureNotice(audience, paletteExists, state);
    if (notice.tellWebApp) WebAppSink::Model().PushError(message);
    ACAPI_WriteReport("%s", notice.alert, message.c_str());
}

std::unique_ptr<LastModelCopy> LastModelCopy::In(const std::string& folder) noexcept {
    try {
        if (folder.empty()) return nullptr;
        return std::make_unique<LastModelCopy>(
            (std::filesystem::path(folder) / kLastModelName).string());
    } catch (...) {
        return nullptr;
    }
}

bool ExportAndReport(ModelExportResult& result, std::string& savedPath, Audience audience) {
    const ModelExportOptions options = Settings::Get().modelExport;
    // Ends without a Commit, and so leaves the previous copy alone, whenever the export fails.
    const std::unique_ptr<LastModelCopy> copy = LastModelCopy::In(Logger::Get().LogDir());
    bool streamed = false;
    result = RunModelExport(options, copy.get(), streamed);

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

    if (copy && !streamed) copy->Take(result.glb.data(), result.glb.size());
    savedPath = copy && copy->Commit() ? copy->Path() : std::string();
    if (!savedPath.empty()) {
        Logger::Get().Log(LogLevel::INFO, "SendModel: wrote " + savedPath);
    } else {
        Logger::Get().Log(LogLevel::WARN,
                          "SendModel: could not write the .glb copy to the log folder");
    }
    return true;
}

}  // namespace Vantagefield
