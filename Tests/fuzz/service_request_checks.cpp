// vfservice's checks of request bodies not covered elsewhere: strict base64 and the mask's
// pixels (a PNG whose every pixel must be white or on the colour lattice).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ServiceChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string why;
    if (data[0] & 1) {
        std::string decoded;
        // Strict base64 is four characters for every three bytes.
        if (vfservice::DecodeBase64(rest, decoded) && decoded.size() > rest.size() / 4 * 3)
            std::abort();
    } else {
        vfservice::CheckMaskPixels(rest, why);
    }
    return 0;
}
