// The requests of the two upload commands on top of the HTTP transport: outcome classes, the
// single retry after a 401 with a fresh sign-in token, blocking POST and PUT for background
// threads, and the background POST of a view extraction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "MacHttp/MacHttp.h"
#include "Uploader/ExtractionPayload.h"

namespace Vantagefield {

enum class UploadOutcome : int {
    Ok = 0,           // 200-299
    Auth = 1,         // 401
    Forbidden = 2,    // 403
    AspectRatio = 3,  // 400 whose body contains "aspect"
    Network = 4,      // no answer
    Other = 5,        // any other answer, or a payload refused before sending
};

// "Ok", "Auth", ... as log lines print them.
const char* UploadOutcomeName(UploadOutcome outcome);

struct UploadResult {
    UploadOutcome outcome = UploadOutcome::Other;
    std::int64_t httpStatus = 0;  // 0 when there was no answer
    std::string body;             // as received, also for error statuses
};

namespace Uploader {

// Returns a sign-in token, fresh or not; may be empty (no retry then).
using TokenRefresher = std::function<std::string()>;
// Called with the result on the upload's own thread.
using Completion = std::function<void(const UploadResult&)>;

inline constexpr const char* kPayloadTooLargeBody = "payload exceeds 10 MB base64 cap";

UploadOutcome Classify(std::int64_t httpStatus, const std::string& body, bool transportOk);

// Background threads only. A POST; after a 401 the refresher is asked once, and a token that is
// new and not empty gets one more request, whose result is returned whatever it is.
UploadResult PostRawBlocking(const std::string& url, const std::string& bearerToken,
                             const std::string& contentType, const void* body,
                             std::uint64_t bodyLength, const TokenRefresher& refresher);

// PostRawBlocking with "application/json" and the JSON text as the body.
UploadResult PostBlocking(const std::string& url, const std::string& bearerToken,
                          const std::string& json, const TokenRefresher& refresher);

// Background threads only. A PUT to a signed address: no Authorization header, no retry.
UploadResult PutRawBlocking(const std::string& url, const std::string& contentType,
                            const void* body, std::uint64_t bodyLength,
                            const MacHttpProgress& progress);

// Builds the extraction payload and POSTs it on a new thread of the add-on (one that FreeData
// ends), which calls `completion` when done. A payload over the cap is refused at once, on the
// calling thread, with outcome Other and no request. Raises std::system_error when the thread
// cannot be started.
void Post(const std::string& url, const std::string& bearerToken, const UploadRequest& request,
          Completion completion, TokenRefresher refresher);

struct TokenRefreshTiming {
    std::chrono::milliseconds interval{100};
    int attempts = 50;  // about 5 s in all
};

// The refresher both commands give to the POSTs: notes the settings' token version, posts
// `askPage` to the main thread (it should ask the web app for a fresh token when the palette
// exists), polls the version until it changes or the attempts run out, logs `logText` at INFO
// when a new token arrived, and returns the settings' current token.
TokenRefresher MakeTokenRefresher(std::string logText, std::function<void()> askPage,
                                  TokenRefreshTiming timing = {});

}  // namespace Uploader

}  // namespace Vantagefield
