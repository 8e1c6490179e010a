// The bundle's own translation unit. The entry functions live in vf_addon (AddOnMain.cpp), linked
// whole; Vantagefield.map exports exactly these four. Here the compiler checks that they still
// match the entry table the host looks up.
#include <type_traits>

#include "ACAPI_Environment.h"

static_assert(std::is_same_v<decltype(&CheckEnvironment), CheckEnvironmentProc>);
static_assert(std::is_same_v<decltype(&RegisterInterface), RegisterInterfaceProc>);
static_assert(std::is_same_v<decltype(&Initialize), InitializeProc>);
static_assert(std::is_same_v<decltype(&FreeData), FreeDataProc>);
