// The view extractor: saves what the 3D window shows as a JPEG in a temporary folder, enlarged by
// tiled capture when the native picture is below the configured long edge, and reports the
// render safe frame's pending crop. The small host helpers that the tiled capture and the mask
// renderer share with it are in Extract/CaptureHost.h.
// Main thread only, except ComputeSafeFrameCrop (SafeFrame.h). Logs with the tag "ViewExtractor: ".
#pragma once

#include <string>
#include <vector>

#include "ACAPI_Environment.h"
#include "ACAPI_View.h"
#include "Extract/CameraParams.h"
#include "Extract/CaptureHost.h"
#include "Extract/SafeFrame.h"
#include "GSRoot.h"
#include "IO.h"
#include "Settings/Settings.h"

namespace Vantagefield {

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
    // What the capture changed of the 3D window and could not put back (the host refused twice),
    // each as the user's message names it ("its zoom is ..."); empty when all is as before.
    std::vector<std::string> notRestored;
};

// Saves the current 3D window (switching to it when options.switchTo3D) as "VFD_scene_<n>.jpg" in
// options.outputFolder or the host's temporary folder, tiled up to options.highResLongEdge.
// Reads switchTo3D, outputFolder and highResLongEdge. The file belongs to the caller.
ExtractedView ExtractCurrentView(const ExtractOptions& options);

// The render image settings as a safe frame: on when the scale type is 1, with the render image
// size. Off with sizes 0 when the settings cannot be read (one WARN line); otherwise one INFO
// line lists what was read.
void ReadSafeFrameSettings(bool& on, Int32& renderWidth, Int32& renderHeight);

}  // namespace Vantagefield
