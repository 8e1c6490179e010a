// What the two model commands share: the one in-flight flag and its scope guard, the export step
// that makes the .glb and keeps its copy in the log folder, and how a failure reaches the user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ACAPI_Environment.h"
#include "Export/GlbWriter.h"
#include "Export/ModelExport.h"
#include "Files/ReplaceFile.h"
#include "Threads/InFlight.h"
#include "WebAppPalette/WebAppPalette.h"

namespace Vantagefield {

// Who hears about a failure of the shared export step.
enum class Audience : int {
    ReportWindow = 0,  // the report window only (export to disk)
    WebApp = 1,        // the web app palette as well, when it exists (send model)
};

// True while a model command (send or export to disk) runs.
bool IsSendModelInProgress();

// The flag both model commands share (one model run at a time); their stages hold InFlight
// guards on it.
InFlightFlag& ModelRunFlag();

// Main thread. Exports the visible model with the current settings' export options into `result`
// and keeps a copy as "last_model.glb" in the log folder, written while the .glb is built. True
// when there is a non-empty .glb; `savedPath` then holds the copy's path, or is empty when no copy
// could be written. False when there was nothing to export or the export failed; the user has been
// told.
bool ExportAndReport(ModelExportResult& result, std::string& savedPath, Audience audience);

// The copy of the .glb kept as "last_model.glb" in the log folder. It takes the .glb while the
// export builds it (or at once from a ready one) into a new file beside the old copy, which Commit
// renames over it: a copy that cannot be written whole leaves the previous one.
class LastModelCopy final : public GlbSink {
public:
    explicit LastModelCopy(std::string path) noexcept : file_(std::move(path)) {}
    // The copy in `folder`; null when there is no folder (or no memory for its path).
    static std::unique_ptr<LastModelCopy> In(const std::string& folder) noexcept;

    void Expect(uint64_t size) override { file_.Reserve(size); }
    bool Take(const uint8_t* data, size_t size) override { return file_.Append(data, size); }
    // True when the copy now holds all it took. Once only.
    bool Commit() noexcept { return file_.Commit(); }
    const std::string& Path() const noexcept { return file_.Path(); }

private:
    FileReplacement file_;
};

// How a failure of a model command reaches the user.
struct FailureNotice {
    bool tellWebApp = false;  // push an extractionError event to the palette
    bool alert = true;        // show the report line as an alert dialog too
};
// Only the web-app audience with an existing palette tells the page; the dialog is left out only
// when that palette is visible, loaded and signed in.
FailureNotice PlanFailureNotice(Audience audience, bool paletteExists, const PaletteState& state);

// Main thread. Tells the user about a failed model command by PlanFailureNotice; the message is
// shown as plain text.
void ReportModelFailure(const std::string& message, Audience audience);

// "%.1f MB" from 1 MiB up, "%.0f KB" below.
std::string FormatModelFileSize(uint64_t bytes);

}  // namespace Vantagefield
