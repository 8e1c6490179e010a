// What the transport checks before a request goes out: the address (printable ASCII, absolute,
// http or https, with a host), the method, the header values, where a sign-in token may go.
#pragma once

#include <cstdint>
#include <string>

namespace Vantagefield {

struct MacHttpUrlParts {
    std::string scheme;  // lower case
    std::string host;
};

bool MacHttpParseUrl(const std::string& url, MacHttpUrlParts& parts);

// Host part of a URL as the transport sees it: "localhost", any 127.0.0.0/8 address or ::1.
bool MacHttpIsLoopbackHost(const std::string& host);

// Whether two absolute addresses have one origin: the same scheme, host and port (a default port
// counts as given). False when either does not parse.
bool MacHttpSameOrigin(const std::string& a, const std::string& b);

// A redirect's target (absolute, or relative to `base`) as an absolute address; false when it
// does not resolve.
bool MacHttpResolveReference(const std::string& base, const std::string& reference,
                             std::string& absolute);

// An address as a log line may show it: scheme, host, port and path. A query (where a signed
// address keeps its signature) shows as "?[redacted]"; user information and fragment are left out.
std::string MacHttpLoggableAddress(const std::string& url);

// Empty when the request may be sent; otherwise the error text of the refusal. `parts` holds the
// address's parts once it parsed.
std::string MacHttpRequestRefusal(const std::string& method, const std::string& url,
                                  const std::string& bearerToken, const std::string& contentType,
                                  const void* body, std::uint64_t bodyLength,
                                  MacHttpUrlParts& parts);

}  // namespace Vantagefield
