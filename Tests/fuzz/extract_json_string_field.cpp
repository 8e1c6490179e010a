// ExtractJsonStringField on service answers. A first line of up to 32 bytes names the key;
// the known keys are tried as well.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Export/ModelUploadPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string key = "model_id";
    std::string json = text;
    const std::size_t newline = text.find('\n');
    if (newline != std::string::npos && newline <= 32) {
        key = text.substr(0, newline);
        json = text.substr(newline + 1);
    }
    for (const std::string& k : {key, std::string("model_id"), std::string("upload_url"),
                                 std::string("key"), std::string("message")}) {
        const std::string value = Vantagefield::ExtractJsonStringField(json, k);
        // An unescaped value is never longer than the text it came from.
        if (value.size() > json.size()) std::abort();
    }
    return 0;
}
