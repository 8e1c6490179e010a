// The few places where tests and benchmarks put a part of their own in place of the product's:
// one context, read by the parts it names. In the product nothing is installed and every member
// is empty, which means the real part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "GSRoot.h"
#include "Options/MacHttpTimeouts.h"

namespace Vantagefield {

// The parts the context stands in for are above it; it names their types and includes none of
// them, so every folder may read it.
class WebAppStandIn;
struct CameraParams;
struct ExtractOptions;
struct ExtractedView;
struct MaskOptions;
struct MaskResult;
struct ModelExportOptions;
struct ModelExportResult;

struct Seams {
    // The model commands' export, in place of ExportVisible3DModelToGlb with the same options.
    std::function<ModelExportResult(const ModelExportOptions&)> exportModel;
    // The web app as the model commands see it, in place of the palette. Main thread only.
    std::shared_ptr<WebAppStandIn> modelWebApp;
    // Sees every progress step of a model send on the thread that makes it, before it is handed
    // to the main thread.
    std::function<void(Int32 percent, const std::string& text)> postStepObserver;
    // The time-outs of every HTTP request, in place of MacHttpTimeoutsFor.
    std::optional<MacHttpTimeouts> httpTimeouts;
    // The extraction that the web app's requestExtract starts, in place of RunExtractAndUpload.
    std::function<GSErrCode(const ExtractOptions&)> runExtract;
    // The web app as the extract command sees it, in place of the palette. Main thread only.
    std::shared_ptr<WebAppStandIn> extractWebApp;
    // The extract command's capture, in place of ExtractCurrentView with the same options.
    std::function<ExtractedView(const ExtractOptions&)> extractView;
    // The extract command's mask, in place of RatioMaskRenderer::RenderMask.
    std::function<MaskResult(const CameraParams&, const MaskOptions&)> renderMask;
    // Starts a background thread in place of AddOnThreads::Start; raises std::system_error when
    // it cannot.
    std::function<void(std::function<void()> body)> startThread;
    // Sees each tile of a tiled capture once it has been read back, before the next is shown;
    // may throw, as any failure between two host calls could.
    std::function<void(Int32 column, Int32 row)> tileCaptured;
    // Sees each replacement of a file (named by the caller's path) once its new content is
    // complete beside the old one, before it is renamed over it; may throw, as an allocation could.
    std::function<void(const std::string& path)> replacingFile;
    // The size from which the GLB builder refuses a file, when below the format's own 4 GiB.
    std::optional<std::uint64_t> glbSizeLimit;

    // The context in force, as a snapshot that any thread may keep reading.
    static std::shared_ptr<const Seams> Current();
};

// Puts `seams` in force while it lives, then the context before it again. Tests install it while
// no command runs.
class ScopedSeams {
public:
    explicit ScopedSeams(Seams seams);
    ~ScopedSeams();
    ScopedSeams(const ScopedSeams&) = delete;
    ScopedSeams& operator=(const ScopedSeams&) = delete;

private:
    std::shared_ptr<const Seams> previous_;
};

// Runs `body` on a thread of the add-on that FreeData ends (AddOnThreads::Start, or
// Seams::startThread when set); raises std::system_error when no thread can be started.
void StartBackgroundThread(std::function<void()> body);

}  // namespace Vantagefield
