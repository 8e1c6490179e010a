// vfservice's data URL check: base64, the JPEG or PNG decoders behind it, and the mask pixel check.
#include <cstdint>
#include <string>
#include <string_view>

#include "ServiceChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vfservice::ImageInfo info;
    std::string why;
    if (vfservice::CheckImageDataUrl(text, 10485760, info, why) && info.mime == "image/png")
        vfservice::CheckMaskPixels(info.bytes, why);
    std::string decoded;
    vfservice::DecodeBase64(text, decoded);
    return 0;
}
