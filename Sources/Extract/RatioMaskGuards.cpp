#include <string>

#include "Extract/CaptureHost.h"
#include "Extract/RatioMask.h"
#include "Logger/Logger.h"

namespace Vantagefield {

void StyleGuard::Arm(const API_3DStyle& original) {
    original_ = original;
    armed_ = true;
}

std::string StyleGuard::Restore() {
    if (!armed_) return {};
    armed_ = false;
    if (ve_detail::RetriedOnce([this] { return ACAPI_View_Change3DStyle(&original_); }) !=
        NoError) {
        Logger::Get().Log(LogLevel::ERROR,
                          "RatioMask: could NOT restore the original 3D style - restore it "
                          "manually via the 3D Styles dialog");
        return "its 3D style still uses the OpenGL engine of the mask";
    }
    // The window shows a style from its next redraw on; without one it would keep showing the
    // capture's engine.
    ACAPI_View_Redraw();
    return {};
}

std::string HighlightGuard::Restore() {
    if (done_) return {};
    done_ = true;
    const GSErrCode err = ve_detail::RetriedOnce([] {
        const GSErrCode cleared = ACAPI_UserInput_ClearElementHighlight();
        const GSErrCode redrawn = ACAPI_View_Redraw();  // the window shows the highlight until then
        return cleared != NoError ? cleared : redrawn;
    });
    if (err == NoError) return {};
    Logger::Get().Log(LogLevel::ERROR, "RatioMask: could not clear the element highlight (err=" +
                                           std::to_string(err) + ")");
    return "its elements are still highlighted in the mask's colours";
}

}  // namespace Vantagefield
