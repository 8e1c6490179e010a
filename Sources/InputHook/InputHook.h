// The native wheel hook of the web app's browser: delivers the wheel events that the browser
// control swallows (Control with the wheel while zooming is disabled) to a closure. Main thread.
#pragma once

#include <functional>

#include "GSRoot.h"

namespace Vantagefield::InputHook {

// Installs the hook on `nativeBrowserObject` (what DG::BrowserBase::GetNativeObjectRef gives),
// replacing one installed before; a null object installs nothing.
void EnsureInstalled(void* nativeBrowserObject, std::function<void(Int16 delta)> onWheel);
// Removes the hook, if any.
void Uninstall();

}  // namespace Vantagefield::InputHook
