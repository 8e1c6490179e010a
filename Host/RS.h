// Resource strings of an add-on's own resource file.
#pragma once

#include "GSRoot.h"

using GSResModule = Int32;
constexpr GSResModule InvalidResModule = -1;

// String `index` (1-based) of string list `resID` in `module`; false when there is none.
bool RSGetIndString(GS::UniString* str, GSResID resID, Int32 index, GSResModule module);
