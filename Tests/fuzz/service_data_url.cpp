// vfservice's data URL check: base64, the JPEG or PNG decoders behind it, and the mask pixel check,
// which the extraction handler makes on the data URL's own decode: both verdicts must agree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ServiceChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vfservice::ImageInfo info;
    std::string why;
    const bool decoded = vfservice::CheckImageDataUrl(text, 10485760, info, why, true);
    if (decoded && info.mime == "image/png") {
        std::string alone;
        const bool passes = vfservice::CheckMaskPixels(info.bytes, alone);
        if (passes != info.pixelsWhy.empty() || (!passes && alone != info.pixelsWhy)) std::abort();
    }
    vfservice::ImageInfo plain;
    if (vfservice::CheckImageDataUrl(text, 10485760, plain, why) != decoded) std::abort();
    std::string decodedText;
    vfservice::DecodeBase64(text, decodedText);
    return 0;
}
