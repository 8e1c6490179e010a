// The mask's pixel work after the two saves: decode, ratio, snap, canvas alignment, safe frame,
// PNG. Each refusal is logged here, so the renderer only maps it to its error code.
#include <algorithm>
#include <string>
#include <utility>

#include "Extract/MaskImageCodec.h"
#include "Extract/PngEncoder.h"
#include "Extract/RatioMask.h"
#include "Files/WholeFile.h"
#include "Logger/Logger.h"

namespace Vantagefield {

namespace {

constexpr uint8_t kMinReference = 4;
constexpr uint8_t kWhiteThreshold = 250;
constexpr int64_t kMaxSnapDistanceSq = 64;

void LogError(const std::string& text) {
    Logger::Get().Log(LogLevel::ERROR, "RatioMask: " + text);
}

std::string Size(int32_t w, int32_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

using Raster = MaskRaster;

// The two captures read where they lie in the BMPs, divided and snapped; the colour capture
// becomes the mask.
bool RecoverFromCaptures(std::vector<uint8_t>& colourBmp, const std::vector<uint8_t>& whiteBmp,
                         const std::vector<bool>& used, Raster& mask) {
    BmpRowReader a, b;
    if (!a.Open(colourBmp) || !b.Open(whiteBmp)) {
        LogError("BMP decode failed; header: " + RmDescribeBmpHeader(colourBmp));
        const std::string logDir = Logger::Get().LogDir();
        if (!logDir.empty()) WriteWholeFile(GS::UniString(logDir + "/ratio_fail_a.bmp"), colourBmp);
        return false;
    }
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
        LogError("capture pair sizes diverge (" + Size(a.Width(), a.Height()) + " vs " +
                 Size(b.Width(), b.Height()) + "); skipping mask");
        return false;
    }
    if (!RecoverAndSnapCaptures(colourBmp, a, b, kMinReference, used, kWhiteThreshold,
                                kMaxSnapDistanceSq))
        return false;
    mask.width = a.Width();
    mask.height = a.Height();
    mask.rgb = std::move(colourBmp);
    return true;
}

void LogCropRefused() {
    LogError("safe-frame crop does not fit the mask canvas; skipping mask (never ship unaligned)");
}

// The beauty of a tiled capture is k x k windows large while the mask is captured at the window's
// own size: pixel replication brings it there without a new colour, and only the safe frame's part
// of the scaled mask is ever made. Any other difference means the two would not line up. The
// foreground share of what is kept comes with it.
bool OntoCanvas(Raster& mask, int32_t canvasWidth, int32_t canvasHeight,
                const SafeFrameRect& safeFrame, double& foregroundFraction) {
    if (mask.width == canvasWidth && mask.height == canvasHeight) {
        if (CropRgbInPlace(mask.rgb, mask.width, mask.height, safeFrame)) {
            foregroundFraction =
                MaskForegroundFraction(mask.rgb, mask.width, mask.height, kWhiteThreshold);
            return true;
        }
        LogCropRefused();
        return false;
    }
    const int32_t k = canvasWidth / mask.width;
    if (k >= 2 && canvasWidth == k * mask.width && canvasHeight == k * mask.height) {
        const bool fits =
            !safeFrame.active ||
            (safeFrame.width >= 1 && safeFrame.height >= 1 && safeFrame.x >= 0 &&
             safeFrame.y >= 0 && int64_t{safeFrame.x} + safeFrame.width <= canvasWidth &&
             int64_t{safeFrame.y} + safeFrame.height <= canvasHeight);
        if (!fits) {
            LogCropRefused();
            return false;
        }
        Raster scaled;
        uint64_t foreground = 0;
        if (ScaleRgbNearestCropped(mask.rgb, mask.width, mask.height, canvasWidth, canvasHeight,
                                   safeFrame, scaled.rgb, kWhiteThreshold, &foreground)) {
            scaled.width = safeFrame.active ? safeFrame.width : canvasWidth;
            scaled.height = safeFrame.active ? safeFrame.height : canvasHeight;
            mask = std::move(scaled);
            foregroundFraction = ForegroundShare(
                foreground, static_cast<uint64_t>(mask.width) * static_cast<uint64_t>(mask.height));
            Logger::Get().Log(LogLevel::INFO, "RatioMask: NN-upscaled x" + std::to_string(k) +
                                                  " onto the stitched beauty canvas (" +
                                                  Size(canvasWidth, canvasHeight) + ")");
            return true;
        }
    }
    LogError("capture raster " + Size(mask.width, mask.height) + " != beauty canvas " +
             Size(canvasWidth, canvasHeight) +
             " (deferred-restore invariant broken?); skipping mask");
    return false;
}

}  // namespace

bool RmWindowMask(std::vector<uint8_t> colourBmp, const std::vector<uint8_t>& whiteBmp,
                  const std::vector<bool>& used, MaskRaster& out) {
    return RecoverFromCaptures(colourBmp, whiteBmp, used, out);
}

bool RmMaskOntoCanvas(MaskRaster mask, Int32 canvasWidth, Int32 canvasHeight,
                      const SafeFrameRect& safeFrame, MaskImage& out) {
    const bool toCanvas = canvasWidth >= 1 && canvasHeight >= 1;
    if (!OntoCanvas(mask, toCanvas ? canvasWidth : mask.width,
                    toCanvas ? canvasHeight : mask.height, safeFrame, out.foregroundFraction))
        return false;
    // On one thread the encoder holds little beyond its output; threads would each hold a share of
    // the image's size again, for a few milliseconds saved.
    if (!EncodeImageToPngSplit(mask.rgb, mask.width, mask.height, 3, 1, 0, out.png) ||
        out.png.empty()) {
        LogError("PNG encode failed");
        return false;
    }
    out.width = mask.width;
    out.height = mask.height;
    return true;
}

bool RmMaskFromCaptures(const std::vector<uint8_t>& colourBmp, const std::vector<uint8_t>& whiteBmp,
                        const std::vector<bool>& used, Int32 canvasWidth, Int32 canvasHeight,
                        const SafeFrameRect& safeFrame, MaskImage& out) {
    MaskRaster mask;
    return RmWindowMask(colourBmp, whiteBmp, used, mask) &&
           RmMaskOntoCanvas(std::move(mask), canvasWidth, canvasHeight, safeFrame, out);
}

}  // namespace Vantagefield
