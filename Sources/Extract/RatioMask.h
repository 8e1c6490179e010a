// The semantic mask of an extracted view: every pixel white (background) or the flat palette
// colour of the element category, or of the single element, seen there, framed exactly like the
// beauty image. The 3D window is saved twice through the host's element highlight, once with the
// elements in their palette colours and once all in white; the ratio of the two cancels the
// shading. Main thread only; the 3D style and the highlight are as before when RenderMask returns.
// Logs with the tag "RatioMask: ".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ACAPI_View.h"
#include "Extract/CameraParams.h"
#include "Extract/CaptureHost.h"
#include "Extract/SafeFrame.h"
#include "GSRoot.h"

namespace Vantagefield {

struct MaskOptions {
    // Folder for the BMP captures and the mask PNG; empty: the host's temporary folder.
    GS::UniString outputFolder;
    // One colour per element instead of one per category.
    bool splitInstances = false;
    // Applied after the mask is scaled onto the beauty canvas, exactly as on the beauty.
    SafeFrameRect safeFrame;
};

struct MaskResult {
    GSErrCode err = NoError;           // also NoError when nothing is shown to mask
    GS::UniString maskPath;            // the written PNG, for the caller to read and delete
    Int32 categoryCount = 0;           // categories that had elements in the 3D window
    double foregroundFraction = -1.0;  // share of non-white pixels; -1 until measured
    // What the renderer changed of the 3D window and could not put back (the host refused
    // twice), each as the user's message names it; empty when all is as before.
    std::vector<std::string> notRestored;
};

class RatioMaskRenderer {
public:
    // Reads only camera.canvasWidth and camera.canvasHeight: the beauty's pixel size before its
    // safe-frame crop, onto which the mask is scaled (0 x 0: the mask keeps the capture size).
    static MaskResult RenderMask(const CameraParams& camera, const MaskOptions& options);
};

// Steps after the two saves: decodes both captures, recovers and snaps the colours onto `used`,
// scales the raster onto the canvasWidth x canvasHeight beauty canvas (when that is at least
// 1 x 1), applies the safe frame and encodes the PNG. Logs each refusal; false when there is no
// mask to ship. RmMaskFromCaptures is the two halves in a row; a caller that can let the captures
// go before the mask reaches the canvas's size calls them one after the other.
struct MaskImage {
    std::vector<uint8_t> png;
    int32_t width = 0;
    int32_t height = 0;
    double foregroundFraction = -1.0;
};
bool RmMaskFromCaptures(const std::vector<uint8_t>& colourBmp, const std::vector<uint8_t>& whiteBmp,
                        const std::vector<bool>& used, Int32 canvasWidth, Int32 canvasHeight,
                        const SafeFrameRect& safeFrame, MaskImage& out);

// The mask at the captures' own size, snapped: the first half. It is made over the colour
// capture's own bytes (std::move it in; RmMaskFromCaptures copies it).
struct MaskRaster {
    std::vector<uint8_t> rgb;
    int32_t width = 0;
    int32_t height = 0;
};
bool RmWindowMask(std::vector<uint8_t> colourBmp, const std::vector<uint8_t>& whiteBmp,
                  const std::vector<bool>& used, MaskRaster& out);

// The second half: onto the canvas, the safe frame, the foreground share and the PNG. Takes the
// raster over.
bool RmMaskOntoCanvas(MaskRaster mask, Int32 canvasWidth, Int32 canvasHeight,
                      const SafeFrameRect& safeFrame, MaskImage& out);

// Saves the 3D window as a BMP in a temporary file of folder and reads it whole into out; the file
// is gone again afterwards. True when the file was read completely and is not empty.
bool RmCaptureWindowBmp(const GS::UniString& folder, std::vector<uint8_t>& out);

// "size=<n> magic=<cc> dataOff=... hdrSize=... w=... h=... bppPlanes=... compr=...": the header of
// a capture that did not decode, as far as it holds one.
std::string RmDescribeBmpHeader(const std::vector<uint8_t>& bmp);

// Puts back the 3D style that was current before the renderer changed it, once armed: at Restore,
// or when it goes out of scope without one. A refused restore is tried once more; if the host
// refuses again it is logged (ERROR), and Restore names what is left changed.
class StyleGuard {
public:
    StyleGuard() = default;
    StyleGuard(const StyleGuard&) = delete;
    StyleGuard& operator=(const StyleGuard&) = delete;
    ~StyleGuard() { (void)Restore(); }

    void Arm(const API_3DStyle& original);
    // Empty when the style is as before (or was never changed); later calls do nothing.
    std::string Restore();

private:
    API_3DStyle original_;
    bool armed_ = false;
};

// Clears the element highlight and redraws the window: at Restore, or when it goes out of scope
// without one. A refusal is tried once more; if the host refuses again it is logged (ERROR, with
// the code), and Restore names what is left changed.
class HighlightGuard {
public:
    HighlightGuard() = default;
    HighlightGuard(const HighlightGuard&) = delete;
    HighlightGuard& operator=(const HighlightGuard&) = delete;
    ~HighlightGuard() { (void)Restore(); }

    // Empty when the highlight is gone from the window; later calls do nothing.
    std::string Restore();

private:
    bool done_ = false;
};

}  // namespace Vantagefield
