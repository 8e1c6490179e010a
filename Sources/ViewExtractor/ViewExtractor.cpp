/*
 * Captures the current 3D view into a temporary JPEG and gathers the camera and safe-frame facts
 * that go with it. ExtractCurrentView makes sure a 3D window is current, reads the settings and
 * projection, and saves the native picture; UpgradeToTiled may then replace that file with a
 * larger stitched one. The tile factor it returns scales the canvas size, from which
 * ReportSafeFrame derives the crop, so these steps must keep their order. Failures up to the
 * native save end the extraction with an error, while a failed upgrade just keeps the native
 * picture.
 */
#include "ViewExtractor/ViewExtractor.h"

#include <exception>
#include <string>
#include <vector>

#include "Extract/MaskImageCodec.h"
#include "Extract/TiledCapture.h"
#include "Files/WholeFile.h"
#include "Logger/Logger.h"
#include "ViewExtractor/HighResPlan.h"

namespace Vantagefield {

namespace {

void Log(LogLevel level, const std::string& text) {
    Logger::Get().Log(level, "ViewExtractor: " + text);
}

std::string Num(Int64 v) {
    return std::to_string(v);
}

// Makes sure the 3D window is current, switching to it when asked: 0, or the code for err.
GSErrCode EnsureCurrent3DWindow(bool switchTo3D) {
    API_WindowInfo window;
    GSErrCode err = ACAPI_Window_GetCurrentWindow(&window);
    if (err != NoError) {
        Log(LogLevel::ERROR, "GetCurrentWindow failed");
        return err;
    }
    // A 3D window that is already current is left as it is; ShowAllIn3D is called only from
    // another window.
    if (window.typeID == APIWind_3DModelID) return NoError;
    if (!switchTo3D) {
        Log(LogLevel::WARN, "current window is not 3D; aborting");
        return APIERR_BADWINDOW;
    }
    Log(LogLevel::INFO, "switching to 3D window (ShowAllIn3D)");
    err = ACAPI_View_ShowAllIn3D();
    if (err != NoError) {
        Log(LogLevel::ERROR, "ACAPI_View_ShowAllIn3D failed");
        return err;
    }
    // Success of the switch is not taken as proof: the current window is asked for again, and
    // anything but the 3D window is still an error.
    API_WindowInfo again;
    err = ACAPI_Window_GetCurrentWindow(&again);
    if (err != NoError) return err;
    return again.typeID == APIWind_3DModelID ? NoError : APIERR_BADWINDOW;
}

void CopyProjection(const API_3DProjectionInfo& projection, CameraParams& camera) {
    camera.projection = projection;
    camera.isPersp = projection.isPersp;
    // The perspective member of the union has meaning only for a perspective view. For other
    // projections the single fields below keep their defaults, and camera.projection carries the
    // data.
    if (!camera.isPersp) return;
    const API_PerspPars& p = projection.u.persp;
    camera.azimuth = p.azimuth;
    camera.viewCone = p.viewCone;
    camera.rollAngle = p.rollAngle;
    camera.distance = p.distance;
    camera.cameraZ = p.cameraZ;
    camera.targetZ = p.targetZ;
    camera.pos = p.pos;
    camera.target = p.target;
}

struct SafeFrameSettings {
    bool on = false;
    Int32 renderWidth = 0;
    Int32 renderHeight = 0;
};

// The tiled capture that replaces the native one at imagePath when the native picture ships less
// than the target; the tile factor used, 1 when the native capture stays.
Int32 UpgradeToTiled(const ExtractOptions& options, const API_3DWindowInfo& window,
                     const SafeFrameSettings& frame, GS::UniString& imagePath,
                     std::vector<std::string>& notRestored) {
    Int32 jpegWidth = 0;
    Int32 jpegHeight = 0;
    {
        // The inner block frees the file's bytes before the tiled capture needs memory of its own.
        std::vector<uint8_t> bytes;
        // The size comes from the saved picture itself, not from the window settings, because the
        // pixels in the file are what would be shipped.
        if (!ReadWholeFile(imagePath, bytes) || !JpegPixelSize(bytes, jpegWidth, jpegHeight) ||
            jpegWidth < 1 || jpegHeight < 1) {
            Log(LogLevel::WARN,
                "high-res: native save undecodable; cannot size the tile grid - shipping the "
                "native capture");
            return 1;
        }
    }
    // Compared after the crop: a capture 2000 wide that the safe frame cuts to a long edge of 1200
    // counts as 1200, and may need tiles although the full picture would not.
    const Int32 longEdge = ve_detail::ShippedLongEdge(jpegWidth, jpegHeight, frame.on,
                                                      frame.renderWidth, frame.renderHeight);
    const Int32 target = options.highResLongEdge;
    // TileFactorFor would answer 1 here as well; the separate test lets the log say why there is
    // no tiling. Past it, n is between 2 and 4.
    if (longEdge >= target) {
        Log(LogLevel::INFO, "high-res: native save " + Num(jpegWidth) + "x" + Num(jpegHeight) +
                                " ships long edge " + Num(longEdge) + " >= target " + Num(target) +
                                "; no tiling needed");
        return 1;
    }
    const Int32 n = ve_detail::TileFactorFor(longEdge, target);
    Log(LogLevel::INFO, "high-res: native ships " + Num(longEdge) + " < target " + Num(target) +
                            "; tiling " + Num(n) + "x" + Num(n));
    std::vector<uint8_t> jpeg;
    Int32 width = 0;
    Int32 height = 0;
    GSErrCode err = APIERR_GENERAL;
    try {
        err = CaptureTiledJpeg(window, n, options.outputFolder, jpeg, width, height, notRestored);
    } catch (const std::exception&) {
        // The tiled capture restored the window on its way out; the native capture stays.
        err = APIERR_GENERAL;
        // Drops whatever was written before the exception, so that no partial picture goes
        // further.
        jpeg.clear();
    }
    if (err != NoError || jpeg.empty()) {
        Log(LogLevel::WARN, "tiled capture failed (err=" + Num(err) +
                                "); shipping the native capture (window restored)");
        return 1;
    }
    IO::Location location;
    GS::UniString path;
    // The stitched picture gets a path of its own, so the native file stays intact as the fallback
    // until the new one is written.
    if (ve_detail::ResolveTempImageLocation(options.outputFolder, "jpg", location, path) != NoError)
        return 1;
    if (!WriteWholeFile(path, jpeg)) {
        Log(LogLevel::WARN, "could not persist the stitched JPEG; shipping the native capture");
        // A failed write may leave part of a file behind. imagePath still names the native
        // capture.
        DeleteTempFileQuiet(path);
        return 1;
    }
    // Only now is the native file dispensable. Deleting it earlier would leave no picture if the
    // write failed.
    DeleteTempFileQuiet(imagePath);
    imagePath = path;
    // The caller multiplies the canvas by this number, so each path that keeps the native file
    // must return 1.
    return n;
}

// Nothing is cropped here: the view only records the rectangle and the render size, and is marked
// pending for whoever uses the picture.
void ReportSafeFrame(const SafeFrameSettings& frame, ExtractedView& view) {
    if (!frame.on) return;
    // Worked out on the final canvas, so after tiling the rectangle is in the scale of the
    // enlarged picture. view.canvasWidth and view.canvasHeight must be set before the call.
    const SafeFrameRect crop = ComputeSafeFrameCrop(view.canvasWidth, view.canvasHeight,
                                                    frame.renderWidth, frame.renderHeight);
    if (!crop.active) return;
    view.safeFramePending = true;
    view.safeFrame = {crop.x, crop.y, crop.width, crop.height};
    view.renderWidth = frame.renderWidth;
    view.renderHeight = frame.renderHeight;
    Log(LogLevel::INFO, "safe-frame crop pending: capture " + Num(view.canvasWidth) + "x" +
                            Num(view.canvasHeight) + " -> " + Num(crop.width) + "x" +
                            Num(crop.height) + " at (" + Num(crop.x) + "," + Num(crop.y) +
                            "), render aspect " + Num(frame.renderWidth) + ":" +
                            Num(frame.renderHeight));
}

}  // namespace

ExtractedView ExtractCurrentView(const ExtractOptions& options) {
    ExtractedView view;
    view.err = EnsureCurrent3DWindow(options.switchTo3D);
    // On this and the later error returns imagePath is still unset, so callers must check err
    // before they use the view.
    if (view.err != NoError) return view;
    SafeFrameSettings frame;
    ReadSafeFrameSettings(frame.on, frame.renderWidth, frame.renderHeight);
    CameraParams camera;
    // Tolerated: without the window settings the canvas is 0 x 0 and nothing is tiled or cropped.
    camera.windowValid = ACAPI_View_Get3DWindowSets(&camera.window) == NoError;
    Int32 canvasWidth = camera.windowValid ? camera.window.hSize : 0;
    Int32 canvasHeight = camera.windowValid ? camera.window.vSize : 0;
    API_3DProjectionInfo projection;
    view.err = ACAPI_View_Get3DProjectionSets(&projection);
    if (view.err != NoError) {
        Log(LogLevel::ERROR, "Get3DProjectionSets failed");
        return view;
    }
    CopyProjection(projection, camera);
    IO::Location location;
    GS::UniString path;
    view.err = ve_detail::ResolveTempImageLocation(options.outputFolder, "jpg", location, path);
    if (view.err != NoError) return view;
    view.err =
        ve_detail::SaveCurrent3DWindow(location, APIFType_JPEGFile, APIColorDepth_MiC, false);
    if (view.err != NoError) {
        DeleteTempFileQuiet(path);  // whatever a failed save may have left
        return view;
    }
    Int32 n = 1;
    // Without a usable canvas size n stays 1 and the native capture is shipped as saved.
    if (camera.windowValid && canvasWidth >= 1 && canvasHeight >= 1) {
        n = UpgradeToTiled(options, camera.window, frame, path, view.notRestored);
    }
    // A 1200 x 800 window captured with n = 3 is reported as 3600 x 2400. camera.window keeps the
    // size read from the host.
    canvasWidth *= n;
    canvasHeight *= n;
    view.imagePath = path;
    camera.canvasWidth = canvasWidth;
    camera.canvasHeight = canvasHeight;
    // Copied once the canvas fields are filled in; a change made to camera after this would not
    // reach the view.
    view.camera = camera;
    view.canvasWidth = canvasWidth;
    view.canvasHeight = canvasHeight;
    ReportSafeFrame(frame, view);
    Log(LogLevel::INFO, n > 1 ? "captured current 3D view to temp JPEG (tiled high-res)"
                              : "captured current 3D view to temp JPEG (WYSIWYG)");
    return view;
}

}  // namespace Vantagefield
