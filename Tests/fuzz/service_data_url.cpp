// vfservice's data URL check: base64 and the JPEG or PNG decoders behind it.
#include <cstdint>
#include <string>
#include <string_view>

#include "ServiceChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vfservice::ImageInfo info;
    std::string why;
    vfservice::CheckImageDataUrl(text, 10485760, info, why);
    std::string decoded;
    vfservice::DecodeBase64(text, decoded);
    return 0;
}
