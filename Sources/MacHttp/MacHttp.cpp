#include "MacHttp/MacHttp.h"

#include <algorithm>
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

}  // namespace Vantagefield
