// ServerFailureDetail on error answers: two bytes of status, then the body.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Export/ModelUploadPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // High byte first, then reduced to 0..999: bytes 05 DC make 1500, which becomes 500.
    const std::int64_t status = ((data[0] << 8) | data[1]) % 1000;
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string detail = Vantagefield::ServerFailureDetail(status, body);
    // From 500 up the answer is this fixed sentence, whatever the body holds.
    if (status >= 500 && detail != "Something went wrong on our side. Try again in a moment.")
        std::abort();
    const std::size_t first = body.find_first_not_of(" \t\n\r");
    const bool json = first != std::string::npos && body[first] == '{';
    // An empty or blank body counts as not JSON, so the length limit covers it.
    if (!json && detail.size() > 303 && status < 500) std::abort();
    return 0;
}
