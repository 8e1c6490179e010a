#include "InputHook/InputHook.h"

#include "DG.h"

namespace Vantagefield::InputHook {

namespace {

DG::NativeBrowserView* gView = nullptr;

}  // namespace

// On this platform the browser's native view offers a wheel hook of its own.
void EnsureInstalled(void* nativeBrowserObject, std::function<void(Int16 delta)> onWheel) {
    auto* view = static_cast<DG::NativeBrowserView*>(nativeBrowserObject);
    if (view == nullptr) return;
    if (gView != nullptr && gView != view) gView->SetWheelHook(nullptr);
    gView = view;
    gView->SetWheelHook(std::move(onWheel));
}

void Uninstall() {
    if (gView != nullptr) gView->SetWheelHook(nullptr);
    gView = nullptr;
}

}  // namespace Vantagefield::InputHook
