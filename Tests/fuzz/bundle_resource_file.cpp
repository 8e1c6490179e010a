// The simulator's reader of an add-on's resource file (module id, string lists, menus).
#include <cstdint>
#include <string>

#include "Core/HostState.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vfsim::AddOnContext ctx;
    std::string error;
    vfsim::ParseResourceText(std::string(reinterpret_cast<const char*>(data), size), "fuzz", &ctx,
                             &error);
    return 0;
}
