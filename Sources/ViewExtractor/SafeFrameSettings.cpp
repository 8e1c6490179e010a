// The render image settings read as a safe frame, with the probe line that lists what was read.
#include <cstdio>
#include <memory>
#include <string>

#include "Logger/Logger.h"
#include "Text/CLocaleFormat.h"
#include "ViewExtractor/ViewExtractor.h"

namespace Vantagefield {

namespace {

std::string Rect(const API_Rect& r) {
    return "[t=" + std::to_string(r.top) + ",l=" + std::to_string(r.left) +
           ",b=" + std::to_string(r.bottom) + ",r=" + std::to_string(r.right) + "]";
}

std::string Colour(const API_RGBColor& c) {
    char buf[96];
    FormatC(buf, sizeof buf, "(%f,%f,%f)", c.f_red, c.f_green, c.f_blue);
    return buf;
}

std::string Flag(bool b) {
    return b ? "1" : "0";
}

// Lists the settings as read, before they are interpreted. The background picture appears only as
// set or null, so its path stays out of the log.
std::string ProbeLine(const API_RendImage& r) {
    return "ViewExtractor: RendImage probe: hSize=" + std::to_string(r.hSize) +
           " vSize=" + std::to_string(r.vSize) +
           " outResolution=" + std::to_string(r.outResolution) +
           " proportional=" + Flag(r.proportional) + " scaleType=" + std::to_string(r.scaleType) +
           " bkgScaleType=" + std::to_string(r.bkgScaleType) +
           " partialRendering=" + Flag(r.partialRendering) + " partialRect=" + Rect(r.partialRect) +
           " bkgPict=" + Flag(r.bkgPict) + " bkgSkyRGB=" + Colour(r.bkgSkyRGB) +
           " bkgEarthRGB=" + Colour(r.bkgEarthRGB) + " bkgPictRect=" + Rect(r.bkgPictRect) +
           " bkgResolution=" + std::to_string(r.bkgResolution) +
           " bkgPictFile=" + (r.bkgPictFile != nullptr ? "set" : "null");
}

}  // namespace

// Reports no error to the caller: a failed read is logged and looks like a safe frame that is off,
// so the extraction goes on uncropped.
void ReadSafeFrameSettings(bool& on, Int32& renderWidth, Int32& renderHeight) {
    // Cleared first, so that the early return below leaves off and 0 x 0 and not the caller's old
    // values.
    on = false;
    renderWidth = 0;
    renderHeight = 0;
    // The braces zero the struct. The owner below needs that: if the call fails without filling it
    // in, bkgPictFile is null and nothing is deleted.
    API_RendImage settings{};
    const GSErrCode err = ACAPI_Rendering_GetRenderingSets(&settings, APIRendSet_ImageID, nullptr);
    // A background picture location the host hands out is ours to release, on every path.
    const std::unique_ptr<IO::Location> background(settings.bkgPictFile);
    if (err != NoError) {
        Logger::Get().Log(
            LogLevel::WARN,
            "ViewExtractor: RendImage probe: GetRenderingSets failed, err=" + std::to_string(err));
        return;
    }
    Logger::Get().Log(LogLevel::INFO, ProbeLine(settings));
    // Only scale type 1 counts as a safe frame. The sizes are handed out either way, so callers
    // must look at on before using them.
    on = settings.scaleType == 1;
    renderWidth = settings.hSize;
    renderHeight = settings.vSize;
}

}  // namespace Vantagefield
