// RS.h as the host's reference spells its one use: string `index` of string list `resID` of the
// add-on's own resource module, read into a Unicode string.
#include <type_traits>

#include "ACAPI_Environment.h"
#include "RS.h"

namespace hostprobe {

static_assert(std::is_same_v<decltype(RSGetIndString(nullptr, GSResID{}, 0, GSResModule{})), bool>);

bool AddOnName(GS::UniString* name) {
    return RSGetIndString(name, 32000, 1, ACAPI_GetOwnResModule());
}

}  // namespace hostprobe
