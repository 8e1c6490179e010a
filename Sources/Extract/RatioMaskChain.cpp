// The mask's pixel work after the two saves: decode, ratio, snap, canvas alignment, safe frame,
// PNG. Each refusal is logged here, so the renderer only maps it to its error code.
#include <string>

#include "Extract/MaskImageCodec.h"
#include "Extract/RatioMask.h"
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

struct Raster {
    std::vector<uint8_t> rgb;
    int32_t width = 0;
    int32_t height = 0;
};

bool DecodePair(const std::vector<uint8_t>& colourBmp, const std::vector<uint8_t>& whiteBmp,
                Raster& a, Raster& b) {
    if (DecodeBmpToRgb(colourBmp, a.width, a.height, a.rgb) &&
        DecodeBmpToRgb(whiteBmp, b.width, b.height, b.rgb)) {
        if (a.width == b.width && a.height == b.height) return true;
        LogError("capture pair sizes diverge (" + Size(a.width, a.height) + " vs " +
                 Size(b.width, b.height) + "); skipping mask");
        return false;
    }
    LogError("BMP decode failed; header: " + RmDescribeBmpHeader(colourBmp));
    const std::string logDir = Logger::Get().LogDir();
    if (!logDir.empty()) RmWriteAllBytes(GS::UniString(logDir + "/ratio_fail_a.bmp"), colourBmp);
    return false;
}

// The beauty of a tiled capture is k x k windows large while the mask is captured at the window's
// own size: pixel replication brings it there without a new colour. Any other difference means
// the two would not line up.
bool AlignToCanvas(Raster& mask, int32_t canvasWidth, int32_t canvasHeight) {
    if (mask.width != canvasWidth || mask.height != canvasHeight) {
        const int32_t k = canvasWidth / mask.width;
        if (k >= 2 && canvasWidth == k * mask.width && canvasHeight == k * mask.height) {
            Raster scaled;
            if (ScaleRgbNearest(mask.rgb, mask.width, mask.height, canvasWidth, canvasHeight,
                                scaled.rgb)) {
                scaled.width = canvasWidth;
                scaled.height = canvasHeight;
                mask = std::move(scaled);
                Logger::Get().Log(LogLevel::INFO, "RatioMask: NN-upscaled x" + std::to_string(k) +
                                                      " onto the stitched beauty canvas (" +
                                                      Size(canvasWidth, canvasHeight) + ")");
            }
        }
    }
    if (mask.width == canvasWidth && mask.height == canvasHeight) return true;
    LogError("capture raster " + Size(mask.width, mask.height) + " != beauty canvas " +
             Size(canvasWidth, canvasHeight) +
             " (deferred-restore invariant broken?); skipping mask");
    return false;
}

}  // namespace

bool RmMaskFromCaptures(const std::vector<uint8_t>& colourBmp, const std::vector<uint8_t>& whiteBmp,
                        const std::vector<bool>& used, Int32 canvasWidth, Int32 canvasHeight,
                        const SafeFrameRect& safeFrame, MaskImage& out) {
    Raster mask;
    {
        Raster a, b;
        if (!DecodePair(colourBmp, whiteBmp, a, b)) return false;
        if (!RatioRecoverColors(a.rgb, b.rgb, a.width, a.height, mask.rgb, kMinReference))
            return false;
        mask.width = a.width;
        mask.height = a.height;
    }
    SnapRgbToLatticeSet(mask.rgb, mask.width, mask.height, used, kWhiteThreshold,
                        kMaxSnapDistanceSq);
    if (canvasWidth >= 1 && canvasHeight >= 1 && !AlignToCanvas(mask, canvasWidth, canvasHeight))
        return false;
    if (safeFrame.active && !CropRgbInPlace(mask.rgb, mask.width, mask.height, safeFrame)) {
        LogError(
            "safe-frame crop does not fit the mask canvas; skipping mask (never ship "
            "unaligned)");
        return false;
    }
    out.foregroundFraction =
        MaskForegroundFraction(mask.rgb, mask.width, mask.height, kWhiteThreshold);
    if (!EncodeRgbToPng(mask.rgb, mask.width, mask.height, out.png) || out.png.empty()) {
        LogError("PNG encode failed");
        return false;
    }
    out.width = mask.width;
    out.height = mask.height;
    return true;
}

}  // namespace Vantagefield
