// One synchronous HTTP request with a body, an optional bearer token and optional upload
// progress. The caller's thread blocks until the request is over; progress arrives on the
// transport's own thread. Calls share nothing and may run at the same time on different threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "MacHttp/MacHttpRequestChecks.h"
#include "Options/MacHttpTimeouts.h"

namespace Vantagefield {

// (bytes of the body sent so far, body length given to the request).
using MacHttpProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

inline constexpr const char* kMacHttpUserAgent = "VantagefieldAI-Archicad/0.1";
inline constexpr const char* kMacHttpUnparseableUrl = "endpoint URL could not be parsed";

// Sends one request and waits for its end. Returns true when the server answered, whatever the
// status; false on any transport failure or refusal, with httpStatus 0 and errorText set. The
// body is read from the caller's bytes, never copied; they must stay valid for the call.
//
// Redirects are followed within the request's origin only (scheme, host and port): one to another
// origin is the answer, true with its status and an error text that says where it pointed
// ("redirect to another origin not followed: " and the address, its query redacted and a long
// one cut as LogAddress cuts it), so that neither the body nor the token goes there.
//
// Only http and https addresses are requested (redirects included). A bearer token goes only
// over https or to a loopback host; otherwise the request is refused before anything is sent. A
// loopback request never goes through a proxy. Progress is reported once body bytes went out.
// While the add-on's threads are being stopped (AddOnThreads::Stopping) a request is not sent, and
// one in flight is aborted within about a second.
bool MacHttpSend(const std::string& method, const std::string& url, const std::string& bearerToken,
                 const std::string& contentType, const void* body, std::uint64_t bodyLength,
                 const MacHttpProgress& progress, std::int64_t& httpStatus,
                 std::string& responseBody, std::string& errorText);

// MacHttpSend with "POST", "application/json", the JSON text as the body and no progress.
bool MacHttpPostJson(const std::string& url, const std::string& bearerToken,
                     const std::string& json, std::int64_t& httpStatus, std::string& responseBody,
                     std::string& errorText);

// 60 s idle; 120 s plus one second per 65,536 body bytes for the whole transfer, at most 1,800 s.
MacHttpTimeouts MacHttpTimeoutsFor(std::uint64_t bodyLength);

// The time-outs a request of this length will use: Seams::httpTimeouts when set, otherwise
// MacHttpTimeoutsFor.
MacHttpTimeouts MacHttpEffectiveTimeouts(std::uint64_t bodyLength);

}  // namespace Vantagefield
