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

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle ParsedUrl(const std::string& url) {
    UrlHandle h(curl_url(), &curl_url_cleanup);
    if (h && curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) h.reset();
    return h;
}

// One part of a parsed address, lower case when asked; empty when it has none.
std::string Part(CURLU* h, CURLUPart what, unsigned flags = 0, bool lower = false) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(h, what, &text, flags) == CURLUE_OK && text != nullptr) out = text;
    curl_free(text);
    if (lower) {
        std::transform(out.begin(), out.end(), out.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return out;
}

}  // namespace

bool MacHttpSameOrigin(const std::string& a, const std::string& b) {
    const UrlHandle x = ParsedUrl(a);
    const UrlHandle y = ParsedUrl(b);
    if (!x || !y) return false;
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        const unsigned flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
        if (Part(x.get(), part, flags, true) != Part(y.get(), part, flags, true)) return false;
    }
    return true;
}

bool MacHttpResolveReference(const std::string& base, const std::string& reference,
                             std::string& absolute) {
    const UrlHandle h = ParsedUrl(base);
    if (!h || curl_url_set(h.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return false;
    absolute = Part(h.get(), CURLUPART_URL);
    return !absolute.empty();
}

std::string MacHttpLoggableAddress(const std::string& url) {
    const UrlHandle h = ParsedUrl(url);
    if (!h) return "[an address that does not parse]";
    std::string out = Part(h.get(), CURLUPART_SCHEME) + "://" + Part(h.get(), CURLUPART_HOST);
    const std::string port = Part(h.get(), CURLUPART_PORT);
    if (!port.empty()) out += ":" + port;
    out += Part(h.get(), CURLUPART_PATH);
    if (!Part(h.get(), CURLUPART_QUERY).empty() || !Part(h.get(), CURLUPART_FRAGMENT).empty())
        out += "?[redacted]";
    return out;
}

// Printable ASCII only (as the platform's URL parser wants), absolute, http or https, with a host.
bool MacHttpParseUrl(const std::string& url, MacHttpUrlParts& parts) {
    if (url.empty()) return false;
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return false;
    }
    const UrlHandle h = ParsedUrl(url);
    if (!h) return false;
    parts.scheme = Part(h.get(), CURLUPART_SCHEME, 0, true);
    parts.host = Part(h.get(), CURLUPART_HOST);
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
