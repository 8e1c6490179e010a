#include "MacHttp/MacHttp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "Seams/Seams.h"

namespace Vantagefield {

bool MacHttpPostJson(const std::string& url, const std::string& bearerToken,
                     const std::string& json, std::int64_t& httpStatus, std::string& responseBody,
                     std::string& errorText) {
    return MacHttpSend("POST", url, bearerToken, "application/json", json.data(), json.size(),
                       MacHttpProgress(), httpStatus, responseBody, errorText);
}

MacHttpTimeouts MacHttpTimeoutsFor(std::uint64_t bodyLength) {
    MacHttpTimeouts t;
    t.requestSeconds = 60.0;
    t.resourceSeconds = std::min(1800.0, 120.0 + static_cast<double>(bodyLength) / 65536.0);
    return t;
}

MacHttpTimeouts MacHttpEffectiveTimeouts(std::uint64_t bodyLength) {
    const std::shared_ptr<const Seams> seams = Seams::Current();
    if (seams->httpTimeouts) return *seams->httpTimeouts;
    return MacHttpTimeoutsFor(bodyLength);
}

bool MacHttpIsLoopbackHost(const std::string& host) {
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (h == "localhost") return true;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
        return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    }
    return false;
}

}  // namespace Vantagefield
