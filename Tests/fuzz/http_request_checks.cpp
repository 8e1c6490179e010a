// The transport's checks before a request goes out: lines of the input are the method, the
// address, the bearer token and the content type. A token never goes over plain http to a host
// that is not loopback.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "MacHttp/MacHttpRequestChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string method, url, token, contentType;
    std::getline(in, method);
    std::getline(in, url);
    std::getline(in, token);
    std::getline(in, contentType);
    Vantagefield::MacHttpUrlParts parts;
    const std::string refusal =
        Vantagefield::MacHttpRequestRefusal(method, url, token, contentType, "x", 1, parts);
    if (refusal.empty() && !token.empty() && parts.scheme != "https" &&
        !Vantagefield::MacHttpIsLoopbackHost(parts.host))
        std::abort();
    Vantagefield::MacHttpIsLoopbackHost(url);
    return 0;
}
