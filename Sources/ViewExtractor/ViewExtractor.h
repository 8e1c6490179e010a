// The view extractor: saves what the 3D window shows as a JPEG in a temporary folder, enlarged by
// tiled capture when the native picture is below the configured long edge, and reports the
// render safe frame's pending crop. Also the small host helpers that the tiled capture and the
// mask renderer share with it (temporary names, saving the window, applying window settings).
// Main thread only, except ComputeSafeFrameCrop (SafeFrame.h). Logs with the tag "ViewExtractor: ".
#pragma once

#include "ACAPI_Environment.h"
#include "ACAPI_View.h"
#include "GSRoot.h"
#include "IO.h"
#include "Settings/Settings.h"
#include "ViewExtractor/SafeFrame.h"

namespace Vantagefield {

// The 3D view as captured, handed on to the mask renderer. Only canvasWidth and canvasHeight are
// read downstream; the rest is carried as the host answered.
struct CameraParams {
    API_3DProjectionInfo projection;  // as ACAPI_View_Get3DProjectionSets answered
    bool isPersp = true;              // projection.isPersp
    // The perspective values of the projection when isPersp, else zero.
    double azimuth = 0.0;
    double viewCone = 0.0;
    double rollAngle = 0.0;
    double distance = 0.0;
    double cameraZ = 0.0;
    double targetZ = 0.0;
    API_Coord pos;
    API_Coord target;
    // The capture canvas in 3D-window units (times the tile factor when tiled). The extract
    // command overwrites them with the captured JPEG's pixel size before the mask is rendered.
    Int32 canvasWidth = 0;
    Int32 canvasHeight = 0;
    API_3DWindowInfo window;   // as ACAPI_View_Get3DWindowSets answered
    bool windowValid = false;  // that read succeeded
};

// The result of ExtractCurrentView.
struct ExtractedView {
    // 0, the failing host call's code, or APIERR_BADWINDOW when no 3D window is current.
    GSErrCode err = 0;
    GS::UniString imagePath;  // the temporary JPEG (native or stitched); empty on failure
    CameraParams camera;
    Int32 canvasWidth = 0;  // as camera.canvasWidth
    Int32 canvasHeight = 0;
    bool safeFramePending = false;  // the safe frame is on and crops this canvas
    struct Rect {
        Int32 x = 0;
        Int32 y = 0;
        Int32 width = 0;
        Int32 height = 0;
    } safeFrame;  // the crop on the canvas, valid when safeFramePending
    // The render image size whose ratio is the safe-frame aspect; set with safeFramePending.
    Int32 renderWidth = 0;
    Int32 renderHeight = 0;
};

// Saves the current 3D window (switching to it when options.switchTo3D) as "VFD_scene_<n>.jpg" in
// options.outputFolder or the host's temporary folder, tiled up to options.highResLongEdge.
// Reads switchTo3D, outputFolder and highResLongEdge. The file belongs to the caller.
ExtractedView ExtractCurrentView(const ExtractOptions& options);

// True when the current window is the 3D model window.
bool IsCurrent3DWindow();

// The render image settings as a safe frame: on when the scale type is 1, with the render image
// size. Off with sizes 0 when the settings cannot be read (one WARN line); otherwise one INFO
// line lists what was read.
void ReadSafeFrameSettings(bool& on, Int32& renderWidth, Int32& renderHeight);

// Removes the file at path if the path is not empty. Every error, a missing file included, is
// ignored and nothing is logged.
void DeleteTempFileQuiet(const GS::UniString& path);

namespace ve_detail {

// The next temporary capture file "VFD_scene_<n>.<extension>" (extension without the dot) in
// folder, or in the host's temporary folder when folder is empty. One running number, starting at
// 1, is shared by every capture of the add-on (views, tiles, mask files) for as long as it is
// loaded. Nothing is created on disk. The special-folder call's code when the temporary folder
// cannot be resolved (logged).
GSErrCode ResolveTempImageLocation(const GS::UniString& folder, const char* extension,
                                   IO::Location& location, GS::UniString& path);

// ResolveTempImageLocation with the extension "png".
GSErrCode ResolveTempPngLocation(const GS::UniString& folder, IO::Location& location,
                                 GS::UniString& path);

// Saves the current window as a picture of fileType at location (replacing any file there), at
// the window's own size. Callers pass APIColorDepth_TC32 and false. Logs the failure.
GSErrCode SaveCurrent3DWindow(const IO::Location& location, API_FTypeID fileType,
                              API_ColorDepthID colorDepth, bool keepSelectionHighlight);

// Applies the sizes and the zoom block of windowInfo (its change flags are set here), then
// rebuilds the 3D view so that the window shows them. The change call's code if it failed
// (logged), else the rebuild's.
GSErrCode ApplyWindowInfo(const API_3DWindowInfo& windowInfo);

}  // namespace ve_detail

}  // namespace Vantagefield
