#include "HostState.h"

namespace vfsim {

const std::vector<CheckInfo>& CheckCatalogue() {
    static const std::vector<CheckInfo> kChecks = {
#define VFSIM_CHECK_ROW(name, id, description) {Check::name, id, description},
        VFSIM_CHECKS(VFSIM_CHECK_ROW)
#undef VFSIM_CHECK_ROW
    };
    return kChecks;
}

const char* CheckId(Check c) {
    for (const auto& info : CheckCatalogue())
        if (info.check == c) return info.id;
    return "unknown";
}

}  // namespace vfsim
