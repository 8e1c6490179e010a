#include "ExtractCommand/ExtractCommand.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ACAPI_View.h"
#include "Extract/JpegRecodeMac.h"
#include "Extract/MaskImageCodec.h"
#include "Extract/RatioMask.h"
#include "Extract/SafeFrame.h"
#include "Files/ReplaceFile.h"
#include "Files/WholeFile.h"
#include "Logger/Logger.h"
#include "MainThreadDispatcher/MainThreadDispatcher.h"
#include "Seams/Seams.h"
#include "Threads/InFlight.h"
#include "Uploader/Uploader.h"
#include "ViewExtractor/ViewExtractor.h"
#include "WebAppPalette/WebAppSink.h"

namespace Vantagefield {

namespace {

constexpr const char* kAlreadyRunning = "Vantagefield: an extraction is already in progress.";
constexpr const char* kNotSignedIn =
    "Vantagefield: please sign in via the Vantagefield panel before extracting.";
constexpr const char* kNo3DView = "Vantagefield: please open a 3D view before extracting.";
constexpr const char* kCaptureFailed = "Vantagefield: could not capture the 3D view.";
constexpr const char* kReadFailed = "Vantagefield: failed to read the captured image.";
constexpr const char* kTokenRefreshLog =
    "ExtractCommand: 401 retry picked up a freshly pulled auth token";
constexpr const char* kPluginVersion = "0.1.0";
// A mask with less foreground than this shows nothing worth segmenting.
constexpr double kBlankMaskFraction = 0.004;

// Set on the main thread when a run is accepted, cleared where the run ends: on the main thread
// after a failed capture, on the upload's thread when the answer is in.
InFlightFlag gRun;

void Log(LogLevel level, const std::string& text) {
    Logger::Get().Log(level, text);
}

// Removes a temporary file when it goes out of scope, unless it was taken care of (Forget).
class TempFile {
public:
    explicit TempFile(GS::UniString path) : path_(std::move(path)) {}
    ~TempFile() { DeleteTempFileQuiet(path_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void Forget() { path_.Clear(); }

private:
    GS::UniString path_;
};

void DeleteFileQuiet(const GS::UniString& path) {
    DeleteTempFileQuiet(path);
}

void WriteDebugDump(const char* name, const std::vector<std::uint8_t>& bytes) {
    try {
        const std::string dir = Logger::Get().LogDir();
        if (dir.empty()) return;
        (void)ReplaceFile((std::filesystem::path(dir) / name).string(), bytes.data(), bytes.size());
    } catch (...) {
    }
}

ExtractedView Capture(const ExtractOptions& options) {
    const auto seams = Seams::Current();
    if (seams->extractView) return seams->extractView(options);
    return ExtractCurrentView(options);
}

MaskResult RenderMask(const CameraParams& camera, const MaskOptions& options) {
    const auto seams = Seams::Current();
    if (seams->renderMask) return seams->renderMask(camera, options);
    return RatioMaskRenderer::RenderMask(camera, options);
}

// Main thread. A failure for the web app when the palette exists, and for the report window with
// the dialog unless the page is visible, loaded and signed in (it shows the error then).
void TellFailure(const std::string& message, bool alwaysAlert = false) {
    bool alert = true;
    if (WebAppSink::View().Exists()) {
        const PaletteState state = WebAppSink::View().State();
        WebAppSink::View().PushError(message);
        alert = alwaysAlert || !(state.visible && state.documentReady && state.hasAuthToken);
    }
    ACAPI_WriteReport("%s", alert, message.c_str());
}

// Main thread. What the capture and the mask could not put back of the 3D window: the user is the
// only one left who can, so it is always shown with the dialog. The extraction goes on.
void TellNotRestored(const std::vector<std::string>& notRestored) {
    if (notRestored.empty()) return;
    std::string message = "Vantagefield: the 3D window could not be restored: ";
    for (size_t i = 0; i < notRestored.size(); ++i) message += (i ? "; " : "") + notRestored[i];
    message += ".";
    ACAPI_WriteReport("%s", true, message.c_str());
}

void PushProgress(Int32 percent, const char* status) {
    if (WebAppSink::View().Exists()) WebAppSink::View().PushProgress(percent, status);
}

std::string OutcomeMessage(UploadOutcome outcome, std::int64_t httpStatus) {
    switch (outcome) {
        case UploadOutcome::Ok:
            return "Vantagefield: upload complete. The new scene will appear in the panel.";
        case UploadOutcome::Auth:
            return "Vantagefield: upload rejected - you are not signed in. Sign in via the "
                   "Vantagefield panel and try again.";
        case UploadOutcome::Forbidden:
            return "Vantagefield: upload forbidden (403). Please contact support.";
        case UploadOutcome::AspectRatio:
            return "Vantagefield: the captured image aspect ratio is out of range. Try a "
                   "different 3D view.";
        case UploadOutcome::Network:
            return "Vantagefield: network error during upload. Check your connection and try "
                   "again.";
        case UploadOutcome::Other:
            break;
    }
    return "Vantagefield: upload failed (HTTP " + std::to_string(httpStatus) + ").";
}

// Main thread: how the upload ended, for the user and the web app.
void ShowOutcome(UploadOutcome outcome, std::int64_t httpStatus) {
    const std::string message = OutcomeMessage(outcome, httpStatus);
    if (outcome != UploadOutcome::Ok) {
        TellFailure(message, outcome == UploadOutcome::Auth);
        return;
    }
    if (WebAppSink::View().Exists()) WebAppSink::View().PushComplete();
    ACAPI_WriteReport("%s", false, message.c_str());
}

// The upload's thread (the main thread for a payload refused by its size). Nothing may leave it:
// the uploader's thread has nobody to catch it.
void CompleteUpload(const UploadResult& result) noexcept {
    InFlight::Adopt(gRun).End();  // before the outcome is posted: a new run may start with it
    try {
        Log(LogLevel::INFO, std::string("ExtractCommand: upload outcome=") +
                                UploadOutcomeName(result.outcome) +
                                " status=" + std::to_string(result.httpStatus));
        const UploadOutcome outcome = result.outcome;
        const std::int64_t status = result.httpStatus;
        MainThreadDispatcher::Post([outcome, status] { ShowOutcome(outcome, status); });
    } catch (...) {
    }
}

std::string Size(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// What the safe-frame step leaves for the check line and the mask.
struct Framing {
    Int32 expectedWidth = 0;
    Int32 expectedHeight = 0;
    const char* label = " (3D window)";
    std::optional<SafeFrameRect> maskCrop;  // the crop applied to the beauty
};

// The crop is recomputed on the JPEG's own pixels: the canvas is in window units, which differ
// from the saved picture on a scaled display.
Framing ApplySafeFrame(const ExtractedView& view, Int32 jpegWidth, Int32 jpegHeight,
                       std::vector<std::uint8_t>& beauty) {
    Framing f;
    f.expectedWidth = view.canvasWidth;
    f.expectedHeight = view.canvasHeight;
    if (!view.safeFramePending) return f;
    if (view.renderWidth < 1 || view.renderHeight < 1 || jpegWidth == 0) {
        Log(LogLevel::WARN,
            "ExtractCommand: cannot recompute the safe-frame rect (JPEG size unparseable or "
            "render aspect missing); skipping the crop - uploading uncropped, mask stays "
            "uncropped");
        return f;
    }
    if (view.canvasWidth != jpegWidth || view.canvasHeight != jpegHeight) {
        Log(LogLevel::WARN, "ExtractCommand: capture canvas " +
                                Size(view.canvasWidth, view.canvasHeight) + " but saved JPEG is " +
                                Size(jpegWidth, jpegHeight) +
                                " (window-units vs raster mismatch - display scaling?); "
                                "safe-frame crop recomputed on the JPEG size");
    }
    const SafeFrameRect crop =
        ComputeSafeFrameCrop(jpegWidth, jpegHeight, view.renderWidth, view.renderHeight);
    f.expectedWidth = jpegWidth;
    f.expectedHeight = jpegHeight;
    if (!crop.active) {
        Log(LogLevel::INFO,
            "ExtractCommand: safe-frame: saved JPEG already matches the render aspect; no beauty "
            "crop needed");
        f.label = " (safe-frame crop)";
        return f;
    }
    std::vector<std::uint8_t> cropped;
    if (!CropJpegCentered(beauty, crop.x, crop.y, crop.width, crop.height, cropped) ||
        cropped.empty()) {
        Log(LogLevel::WARN,
            "ExtractCommand: safe-frame crop failed; uploading the uncropped capture (mask stays "
            "uncropped for alignment)");
        return f;
    }
    beauty = std::move(cropped);
    f.maskCrop = crop;
    f.expectedWidth = crop.width;
    f.expectedHeight = crop.height;
    f.label = " (safe-frame crop)";
    Log(LogLevel::INFO, "ExtractCommand: safe-frame crop applied: " + Size(jpegWidth, jpegHeight) +
                            " -> " + Size(crop.width, crop.height) + " at (" +
                            std::to_string(crop.x) + "," + std::to_string(crop.y) + ")");
    return f;
}

// The mask's PNG, or nothing: every problem of the mask degrades to an upload of the beauty
// alone.
std::vector<std::uint8_t> MaskForUpload(const ExtractOptions& options, const ExtractedView& view,
                                        Int32 jpegWidth, Int32 jpegHeight, const Framing& framing,
                                        std::vector<std::string>& notRestored) {
    PushProgress(25, "Building selection mask");
    MaskOptions maskOptions;
    maskOptions.splitInstances = options.maskSplitInstances;
    if (framing.maskCrop) {
        maskOptions.safeFrame = *framing.maskCrop;
        maskOptions.safeFrame.active = true;
    }
    CameraParams camera = view.camera;
    if (jpegWidth > 0 && jpegHeight > 0) {
        camera.canvasWidth = jpegWidth;
        camera.canvasHeight = jpegHeight;
    }
    MaskResult mask;
    try {
        mask = RenderMask(camera, maskOptions);
    } catch (...) {
        Log(LogLevel::ERROR, "ExtractCommand: mask render threw; uploading beauty only");
        mask = MaskResult();
    }
    notRestored.insert(notRestored.end(), mask.notRestored.begin(), mask.notRestored.end());
    TempFile file(mask.maskPath);
    if (mask.err == NoError && !mask.maskPath.IsEmpty() && mask.foregroundFraction >= 0.0 &&
        mask.foregroundFraction < kBlankMaskFraction) {
        const int percent = static_cast<int>(mask.foregroundFraction * 100.0 + 0.5);
        Log(LogLevel::WARN, "ExtractCommand: mask effectively blank (" + std::to_string(percent) +
                                "%); uploading beauty only");
        mask.maskPath.Clear();
    }
    std::vector<std::uint8_t> bytes;
    if (mask.err != NoError || mask.maskPath.IsEmpty()) {
        Log(LogLevel::WARN,
            "ExtractCommand: mask render skipped/failed (ratio mask); uploading beauty only");
        return bytes;
    }
    if (!ReadWholeFile(mask.maskPath, bytes)) return {};
    if (options.debugDump) WriteDebugDump("last_mask.png", bytes);
    return bytes;
}

UploadRequest BuildRequest(const ExtractOptions& options, std::vector<std::uint8_t> beauty,
                           std::vector<std::uint8_t> mask) {
    UploadRequest request;
    request.viewportBytes = std::move(beauty);
    request.viewportMime = "image/jpeg";
    request.hasMask = !mask.empty();
    request.maskBytes = std::move(mask);
    request.maskMime = "image/png";
    request.viewName = "Unnamed View";
    request.displayStyle = options.displayStyle.empty() ? "CurrentView" : options.displayStyle;
    request.useCurrentViewSettings = options.useCurrentViewSettings;
    request.pluginVersion = kPluginVersion;
    return request;
}

// Main thread, the delayed closure's body: capture, frame, mask, redraw, and the upload, which
// then owns the run.
void CaptureAndUpload(const ExtractOptions& options, const std::string& token) {
    InFlight run = InFlight::Adopt(gRun);
    const ExtractedView view = Capture(options);
    std::vector<std::string> notRestored = view.notRestored;
    if (view.err != NoError) {
        DeleteFileQuiet(view.imagePath);
        TellNotRestored(notRestored);
        TellFailure(view.err == APIERR_BADWINDOW ? kNo3DView : kCaptureFailed);
        Log(LogLevel::ERROR, "ExtractCommand: capture failed, err=" + std::to_string(view.err));
        return;
    }
    std::vector<std::uint8_t> beauty;
    {
        const TempFile image(view.imagePath);
        if (!ReadWholeFile(view.imagePath, beauty)) {
            TellNotRestored(notRestored);
            TellFailure(kReadFailed);
            Log(LogLevel::ERROR, "ExtractCommand: could not read beauty bytes");
            return;
        }
    }
    Int32 jpegWidth = 0;
    Int32 jpegHeight = 0;
    if (!JpegPixelSize(beauty, jpegWidth, jpegHeight) || jpegWidth < 1 || jpegHeight < 1) {
        jpegWidth = 0;
        jpegHeight = 0;
    }
    const Framing framing = ApplySafeFrame(view, jpegWidth, jpegHeight, beauty);
    Int32 sentWidth = 0;
    Int32 sentHeight = 0;
    if (JpegPixelSize(beauty, sentWidth, sentHeight)) {
        Log(LogLevel::INFO, "ExtractCommand: Vantagefield DIAG: expected=" +
                                Size(framing.expectedWidth, framing.expectedHeight) +
                                framing.label + ", uploaded JPEG=" + Size(sentWidth, sentHeight));
    } else {
        Log(LogLevel::WARN, "ExtractCommand: could not parse uploaded JPEG dimensions");
    }
    if (options.debugDump) WriteDebugDump("last_extract.jpg", beauty);

    std::vector<std::uint8_t> mask;
    if (options.includeMask && !view.notRestored.empty()) {
        // The window no longer shows what the image does: a mask of it would not match.
        PushProgress(25, "Building selection mask");
        Log(LogLevel::WARN,
            "ExtractCommand: the capture left the 3D window changed; no mask (it would not match "
            "the image); uploading beauty only");
    } else if (options.includeMask) {
        mask = MaskForUpload(options, view, jpegWidth, jpegHeight, framing, notRestored);
    }
    TellNotRestored(notRestored);

    const GSErrCode redraw = ACAPI_View_Redraw();
    if (redraw != NoError) {
        Log(LogLevel::WARN,
            "ExtractCommand: post-capture View_Redraw failed, err=" + std::to_string(redraw));
    } else {
        Log(LogLevel::INFO, "ExtractCommand: post-capture View_Redraw OK (overlay refresh)");
    }

    const UploadRequest request = BuildRequest(options, std::move(beauty), std::move(mask));
    const std::string endpoint = Settings::Get().apiBaseUrl + "/extractions-upload";
    Log(LogLevel::INFO, std::string("ExtractCommand: starting upload (hasMask=") +
                            (request.hasMask ? "true" : "false") + ")");
    PushProgress(options.includeMask ? 60 : 35, "Uploading");
    try {
        Uploader::Post(endpoint, token, request, &CompleteUpload,
                       Uploader::MakeTokenRefresher(
                           kTokenRefreshLog, [] { WebAppSink::View().RequestAuthTokenRefresh(); }));
    } catch (const std::system_error& e) {
        Log(LogLevel::ERROR,
            std::string("ExtractCommand: could not start the upload: ") + e.what());
        run.End();
        ShowOutcome(UploadOutcome::Other, 0);
        return;
    }
    run.Release();
}

// A run that stops on an exception ends here: the flag is already clear, and the user and the
// page, which waits for an answer, hear that the extraction did not happen.
void CaptureAndUploadOrReport(const ExtractOptions& options, const std::string& token) {
    try {
        CaptureAndUpload(options, token);
    } catch (const std::exception& e) {
        Log(LogLevel::ERROR, std::string("ExtractCommand: extraction stopped: ") + e.what());
        TellFailure(kCaptureFailed);
    } catch (...) {
        Log(LogLevel::ERROR, "ExtractCommand: extraction stopped by an unknown exception");
        TellFailure(kCaptureFailed);
    }
}

}  // namespace

bool IsExtractInProgress() {
    return gRun.Busy();
}

GSErrCode RunExtractAndUpload(const ExtractOptions& options) {
    InFlight run(gRun);
    if (!run.Held()) {
        ACAPI_WriteReport("%s", true, kAlreadyRunning);
        return APIERR_GENERAL;
    }

    const std::string token = Settings::Get().AuthToken();
    if (token.empty()) {
        Log(LogLevel::WARN, "ExtractCommand: no auth token; aborting extract");
        if (WebAppSink::View().Exists()) WebAppSink::View().PushError(kNotSignedIn);
        ACAPI_WriteReport("%s", true, kNotSignedIn);
        return APIERR_GENERAL;
    }

    PushProgress(5, "Capturing 3D view");
    try {
        MainThreadDispatcher::PostAfter(
            kExtractCaptureDelayMs, [options, token] { CaptureAndUploadOrReport(options, token); });
    } catch (const std::system_error& e) {
        Log(LogLevel::ERROR,
            std::string("ExtractCommand: could not schedule the capture: ") + e.what());
        TellFailure(kCaptureFailed);
        return APIERR_GENERAL;
    }
    run.Release();
    return NoError;
}

}  // namespace Vantagefield
