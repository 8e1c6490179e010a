// vfservice's GLB container check on uploaded files.
#include <cstdint>
#include <cstring>
#include <string>

#include "ServiceChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vfservice::GlbReader read = [data, size](std::uint64_t offset, std::size_t n, void* dst) {
        if (offset > size || n > size - offset) return false;
        std::memcpy(dst, data + offset, n);
        return true;
    };
    vfservice::GlbInfo info;
    std::string why;
    vfservice::CheckGlb(size, read, info, why);
    return 0;
}
