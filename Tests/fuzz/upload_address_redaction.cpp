// The cleaning of service answers before they are logged or shown: the first line is the signed
// upload address, the rest the answer.
#include <cstdint>
#include <string>

#include "Export/UploadAddressRedaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string url = nl == std::string::npos ? std::string() : input.substr(0, nl);
    const std::string text = nl == std::string::npos ? input : input.substr(nl + 1);
    const std::string json = Vantagefield::RedactJsonStringField(text, "upload_url");
    Vantagefield::RedactUploadAddress(json, url);
    Vantagefield::RedactUploadAddress(text, url);
    return 0;
}
