#include "MacHttp/MacHttpRequestChecks.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "MacHttp/MacHttp.h"

namespace Vantagefield {

namespace {

bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsValidMethod(const std::string& method) {
    return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
        return c != '\0' && IsTokenChar(static_cast<unsigned char>(c));
    });
}

// A header value must not be able to end its line and start another header.
bool IsSafeHeaderValue(const std::string& value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

// Printable ASCII only (as the platform's URL parser wants), absolute, http or https, with a host.
}  // namespace

bool MacHttpParseUrl(const std::string& url, MacHttpUrlParts& parts) {
    if (url.empty()) return false;
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return false;
    }
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
    if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    const bool ok = curl_url_get(h.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                    curl_url_get(h.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    if (ok) {
        parts.scheme = scheme;
        parts.host = host;
    }
    curl_free(scheme);
    curl_free(host);
    if (!ok) return false;
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return (parts.scheme == "http" || parts.scheme == "https") && !parts.host.empty();
}

std::string MacHttpRequestRefusal(const std::string& method, const std::string& url,
                                  const std::string& bearerToken, const std::string& contentType,
                                  const void* body, std::uint64_t bodyLength,
                                  MacHttpUrlParts& parts) {
    if (!MacHttpParseUrl(url, parts)) return kMacHttpUnparseableUrl;
    if (!IsValidMethod(method)) return "HTTP method is not valid";
    if (!IsSafeHeaderValue(contentType) || !IsSafeHeaderValue(bearerToken))
        return "request header value contains control characters";
    if (!bearerToken.empty() && parts.scheme != "https" && !MacHttpIsLoopbackHost(parts.host))
        return "sign-in token not sent: plain http is allowed only to a loopback host";
    if (body == nullptr && bodyLength > 0) return "request body is missing";
    return {};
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
