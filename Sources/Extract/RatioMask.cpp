#include "Extract/RatioMask.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "ACAPI_Model.h"
#include "Extract/CategoryPalette.h"
#include "Files/WholeFile.h"
#include "Logger/Logger.h"
#include "Text/CLocaleFormat.h"

namespace Vantagefield {

namespace {

using HighlightTable = GS::HashTable<API_Guid, API_RGBAColor>;

void Log(LogLevel level, const std::string& text) {
    Logger::Get().Log(level, "RatioMask: " + text);
}

API_RGBAColor HighlightColour(int32_t index) {
    const Rgb8 c = ColorForIndex(index);
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
}

constexpr API_RGBAColor kWhiteHighlight{1.0, 1.0, 1.0, 1.0};

// What the two passes highlight, and which palette colours the mask may therefore hold.
struct Highlights {
    HighlightTable colour;
    HighlightTable white;
    std::vector<bool> used = std::vector<bool>(kPaletteSize, false);
    Int32 categoryCount = 0;
    bool wrapped = false;
};

// Lists the 3D-visible elements of every categorised type, in table order, and gives each its
// category's colour or, per element, the next instance colour (15, 16, ... 2196, 15, ...).
Highlights CollectHighlights(bool splitInstances) {
    Highlights h;
    std::array<bool, kCategoryCount> seen{};
    int32_t next = kFirstInstanceIndex;
    for (const ElemTypeCategory& entry : kMaskElemTypes) {
        GS::Array<API_Guid> elements;
        const API_ElemType type{entry.type, APIVarId_Generic};
        if (ACAPI_Element_GetElemList(type, &elements, APIFilt_In3D) != NoError) continue;
        if (elements.IsEmpty()) continue;
        const auto category = static_cast<int32_t>(entry.category);
        if (!seen[static_cast<size_t>(category)]) {
            seen[static_cast<size_t>(category)] = true;
            ++h.categoryCount;
        }
        for (const API_Guid& guid : elements) {
            int32_t index = category;
            if (splitInstances) {
                if (next > kPaletteSize - 1) {
                    next = kFirstInstanceIndex;
                    h.wrapped = true;
                }
                index = next++;
            }
            h.used[static_cast<size_t>(index)] = true;
            h.colour.Put(guid, HighlightColour(index));
            h.white.Put(guid, kWhiteHighlight);
        }
    }
    return h;
}

// The style of the capture pair: the OpenGL engine, as highlights do not show with the vectorial
// one, and no contour lines, which are dark in both captures and so leave their pixels without a
// colour of their own. The current style's definition is changed and the StyleGuard puts it back.
// A style that cannot be read is left as it is. False when the engine switch was refused (logged),
// as it is in a Teamwork project without the right to modify 3D styles; a refused contour change
// alone leaves the lines in the pair (logged).
bool PrepareCaptureStyle(StyleGuard& styleGuard) {
    API_3DStyle style;
    if (ACAPI_View_Get3DStyle(&style) != NoError) return true;
    const bool engine = style.engineId == APIEngine_Vectorial;
    const bool contours = style.shadCont != APIShadContours_Off;
    if (!engine && !contours) return true;
    API_3DStyle capture = style;
    capture.engineId = APIEngine_OpenGL;
    capture.shadCont = APIShadContours_Off;
    GSErrCode err = ACAPI_View_Change3DStyle(&capture);
    const GSErrCode contourErr = err;
    const bool contoursOff = contours && err == NoError;
    if (err != NoError && engine && contours) {  // the engine alone, as the contours may be why
        capture.shadCont = style.shadCont;
        err = ACAPI_View_Change3DStyle(&capture);
    }
    if (err != NoError && engine) {
        Log(LogLevel::WARN,
            "vectorial engine active and the OpenGL switch failed; skipping mask (highlights "
            "would not render)");
        return false;
    }
    if (err == NoError) styleGuard.Arm(style);
    if (engine)
        Log(LogLevel::INFO,
            "switched the current style to the OpenGL engine for the capture pair (restored "
            "afterwards)");
    if (contoursOff)
        Log(LogLevel::INFO,
            "switched the current style's contour lines off for the capture pair (restored "
            "afterwards)");
    else if (contours)
        Log(LogLevel::WARN, "the current style's contour lines could not be switched off (err=" +
                                std::to_string(contourErr) + "); capturing the pair with them");
    return true;
}

// One highlighted save of the window. A highlight or redraw the host refused would leave the
// picture without the colours asked for, so either ends the mask.
bool CapturePass(const HighlightTable& table, const API_RGBAColor& others,
                 const GS::UniString& folder, std::vector<uint8_t>& bmp) {
    GSErrCode err = ACAPI_UserInput_SetElementHighlight(table, false, others);
    if (err != NoError) {
        Log(LogLevel::ERROR, "element highlight failed (err=" + std::to_string(err) + ")");
        return false;
    }
    err = ACAPI_View_Redraw();
    if (err != NoError) {
        Log(LogLevel::ERROR, "redraw failed (err=" + std::to_string(err) + ")");
        return false;
    }
    return RmCaptureWindowBmp(folder, bmp);
}

// Encodes nothing on failure; the caller's guards restore the host.
MaskResult CaptureAndWrite(const Highlights& h, const CameraParams& camera,
                           const MaskOptions& options, MaskResult result) {
    result.err = APIERR_GENERAL;
    MaskRaster window;
    {
        // The captures go as soon as the mask at their size is made.
        std::vector<uint8_t> colourBmp, whiteBmp;
        if (!CapturePass(h.colour, HighlightColour(static_cast<int32_t>(Category::Other)),
                         options.outputFolder, colourBmp))
            return result;
        if (!CapturePass(h.white, kWhiteHighlight, options.outputFolder, whiteBmp)) return result;
        if (!RmWindowMask(std::move(colourBmp), whiteBmp, h.used, window)) return result;
    }
    MaskImage mask;
    if (!RmMaskOntoCanvas(std::move(window), camera.canvasWidth, camera.canvasHeight,
                          options.safeFrame, mask))
        return result;
    result.foregroundFraction = mask.foregroundFraction;

    IO::Location location;
    GS::UniString path;
    if (ve_detail::ResolveTempPngLocation(options.outputFolder, location, path) != NoError ||
        !WriteWholeFile(path, mask.png)) {
        DeleteTempFileQuiet(path);  // a partly written file is no mask
        Log(LogLevel::ERROR, "could not write the mask PNG");
        return result;
    }
    result.err = NoError;
    result.maskPath = path;
    char fraction[64];
    FormatC(fraction, sizeof fraction, "%f", mask.foregroundFraction);
    Log(LogLevel::INFO, "mask ready " + std::to_string(mask.width) + "x" +
                            std::to_string(mask.height) + " (foreground " + fraction + ")");
    return result;
}

// RenderMask up to the style's restore, which the caller's guard does.
MaskResult RenderWithStyleGuard(const CameraParams& camera, const MaskOptions& options,
                                StyleGuard& styleGuard) {
    MaskResult result;
    if (!IsCurrent3DWindow()) {
        Log(LogLevel::WARN, "current window is not 3D; skipping mask");
        result.err = APIERR_BADWINDOW;
        return result;
    }
    if (!PrepareCaptureStyle(styleGuard)) {
        result.err = APIERR_GENERAL;
        return result;
    }

    Highlights h = CollectHighlights(options.splitInstances);
    result.categoryCount = h.categoryCount;
    if (h.colour.IsEmpty()) {
        Log(LogLevel::WARN, "no 3D-visible elements; skipping mask");
        return result;
    }
    if (h.wrapped)
        Log(LogLevel::WARN, "more than 2182 elements - instance colours wrapped and now repeat");
    h.used[static_cast<size_t>(Category::Other)] = true;  // every element outside the types
    Log(LogLevel::INFO, "highlighting " + std::to_string(h.colour.GetSize()) + " elements across " +
                            std::to_string(h.categoryCount) +
                            (options.splitInstances ? " categories (per-instance colours)"
                                                    : " categories (per-category colours)"));
    // The highlight goes before the style is put back: the window is then redrawn as it was.
    HighlightGuard highlightGuard;
    result = CaptureAndWrite(h, camera, options, std::move(result));
    if (std::string left = highlightGuard.Restore(); !left.empty())
        result.notRestored.push_back(std::move(left));
    return result;
}

}  // namespace

MaskResult RatioMaskRenderer::RenderMask(const CameraParams& camera, const MaskOptions& options) {
    StyleGuard styleGuard;
    MaskResult result = RenderWithStyleGuard(camera, options, styleGuard);
    if (std::string left = styleGuard.Restore(); !left.empty())
        result.notRestored.push_back(std::move(left));
    return result;
}

}  // namespace Vantagefield
