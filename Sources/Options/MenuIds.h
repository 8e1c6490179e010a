// The add-on's two menus, by resource id. A leaf of their own, so the panel can keep its menu
// item's check mark without knowing the commands behind the items.
#pragma once

#include "GSRoot.h"

namespace Vantagefield {

inline constexpr GSResID kMainMenuId = 32500;     // panel, extract, send model, view logs
inline constexpr GSResID kOptionsMenuId = 32501;  // mask, debug capture, mask per element

}  // namespace Vantagefield
