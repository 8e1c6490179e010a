#include "Extract/RatioMask.h"
#include "Logger/Logger.h"

namespace Vantagefield {

StyleGuard::~StyleGuard() {
    if (!armed_) return;
    if (ACAPI_View_Change3DStyle(&original_) != NoError) {
        Logger::Get().Log(LogLevel::ERROR,
                          "RatioMask: could NOT restore the original 3D style - restore it "
                          "manually via the 3D Styles dialog");
        return;
    }
    // The window shows a style from its next redraw on; without one it would keep showing the
    // capture's engine.
    ACAPI_View_Redraw();
}

void StyleGuard::Arm(const API_3DStyle& original) {
    original_ = original;
    armed_ = true;
}

HighlightGuard::~HighlightGuard() {
    ACAPI_UserInput_ClearElementHighlight();
    ACAPI_View_Redraw();
}

}  // namespace Vantagefield
