/*
 * Sends the uploads and sorts their answers into outcomes. Every request passes through
 * DoHttpSend, which turns the transport's reply into an UploadResult; PostRawBlocking adds the
 * single retry with a refreshed token, and Post builds the payload and runs that blocking path on
 * a background thread. The refresher made here links the two threads: it posts a request for a
 * token to the main thread, then polls the settings until their token version moves. Results
 * travel back by return value or through the completion.
 */
#include "Uploader/Uploader.h"

#include <utility>

#include "Logger/Logger.h"
#include "MainThreadDispatcher/MainThreadDispatcher.h"
#include "Seams/Seams.h"
#include "Settings/Settings.h"
#include "Threads/AddOnThreads.h"

namespace Vantagefield {

namespace {

UploadResult DoHttpSend(const std::string& method, const std::string& url,
                        const std::string& bearerToken, const std::string& contentType,
                        const void* body, std::uint64_t bodyLength,
                        const MacHttpProgress& progress) {
    UploadResult result;
    std::string errorText;
    const bool ok = MacHttpSend(method, url, bearerToken, contentType, body, bodyLength, progress,
                                result.httpStatus, result.body, errorText);
    // True means that an answer came, whatever its status; a 500 is classified here and does not
    // count as a network failure.
    if (ok) {
        result.outcome = Uploader::Classify(result.httpStatus, result.body, true);
        // An answer with a note: a redirect that was not followed, and where it pointed.
        if (!errorText.empty()) {
            Logger::Get().Log(LogLevel::WARN, "Uploader: " + method + " answered " +
                                                  std::to_string(result.httpStatus) + ", " +
                                                  errorText);
        }
    } else {
        Logger::Get().Log(LogLevel::ERROR,
                          "Uploader: macOS transport failed: " +
                              (errorText.empty() ? std::string("unknown error") : errorText));
        result.outcome = UploadOutcome::Network;
    }
    return result;
}

}  // namespace

const char* UploadOutcomeName(UploadOutcome outcome) {
    switch (outcome) {
        case UploadOutcome::Ok:
            return "Ok";
        case UploadOutcome::Auth:
            return "Auth";
        case UploadOutcome::Forbidden:
            return "Forbidden";
        case UploadOutcome::AspectRatio:
            return "AspectRatio";
        case UploadOutcome::Network:
            return "Network";
        case UploadOutcome::Other:
            return "Other";
    }
    // Reached for a value outside the enumerators. The switch has no default, which lets compilers
    // warn about an enumerator left without a name.
    return "Other";
}

namespace Uploader {

UploadOutcome Classify(std::int64_t httpStatus, const std::string& body, bool transportOk) {
    // Tested first, since a status says nothing when no answer arrived.
    if (!transportOk) return UploadOutcome::Network;
    if (httpStatus >= 200 && httpStatus <= 299) return UploadOutcome::Ok;
    // The search is case-sensitive: a 400 whose body has only "Aspect" ends as Other, like a 400
    // without the word.
    if (httpStatus == 400 && body.find("aspect") != std::string::npos) {
        return UploadOutcome::AspectRatio;
    }
    if (httpStatus == 401) return UploadOutcome::Auth;
    if (httpStatus == 403) return UploadOutcome::Forbidden;
    return UploadOutcome::Other;
}

// The body is not copied here, so it must stay valid through both requests and the refresher's
// wait between them.
UploadResult PostRawBlocking(const std::string& url, const std::string& bearerToken,
                             const std::string& contentType, const void* body,
                             std::uint64_t bodyLength, const TokenRefresher& refresher) {
    UploadResult first =
        DoHttpSend("POST", url, bearerToken, contentType, body, bodyLength, MacHttpProgress());
    if (first.outcome != UploadOutcome::Auth || !refresher) return first;
    const std::string fresh = refresher();
    // The same token would only draw the same 401, so the first answer is returned without a
    // second request.
    if (fresh.empty() || fresh == bearerToken) return first;
    Logger::Get().Log(LogLevel::INFO, "Uploader: 401 received, retrying once with refreshed token");
    // This result is final: a second 401 comes back as Auth and the refresher is not asked again.
    return DoHttpSend("POST", url, fresh, contentType, body, bodyLength, MacHttpProgress());
}

UploadResult PostBlocking(const std::string& url, const std::string& bearerToken,
                          const std::string& json, const TokenRefresher& refresher) {
    return PostRawBlocking(url, bearerToken, "application/json", json.data(), json.size(),
                           refresher);
}

UploadResult PutRawBlocking(const std::string& url, const std::string& contentType,
                            const void* body, std::uint64_t bodyLength,
                            const MacHttpProgress& progress) {
    return DoHttpSend("PUT", url, std::string(), contentType, body, bodyLength, progress);
}

void Post(const std::string& url, const std::string& bearerToken, const UploadRequest& request,
          Completion completion, TokenRefresher refresher) {
    // Built before the thread starts, so request need not outlive this call.
    std::string payload;
    if (!BuildPayloadJson(request, payload)) {
        Logger::Get().Log(LogLevel::ERROR,
                          "Uploader: payload exceeds 10 MB base64 cap; aborting upload");
        if (completion) {
            UploadResult refused;
            refused.outcome = UploadOutcome::Other;
            refused.httpStatus = 0;
            refused.body = kPayloadTooLargeBody;
            // Runs before Post returns, on the caller's thread, whereas the completion below runs
            // on the background thread; a completion has to cope with both.
            completion(refused);
        }
        return;
    }
    // The thread outlives this call, so the lambda owns all it uses. The payload is moved in
    // because it can hold megabytes of image text.
    StartBackgroundThread([url, bearerToken, payload = std::move(payload),
                           completion = std::move(completion), refresher = std::move(refresher)]() {
        Logger::Get().Log(LogLevel::INFO, "Uploader: POST extractions-upload (background)");
        const UploadResult result = PostBlocking(url, bearerToken, payload, refresher);
        Logger::Get().Log(LogLevel::INFO,
                          "Uploader: completed, httpStatus=" + std::to_string(result.httpStatus));
        if (completion) completion(result);
    });
}

TokenRefresher MakeTokenRefresher(std::string logText, std::function<void()> askPage,
                                  TokenRefreshTiming timing) {
    // The returned function blocks while it polls. On the main thread it would hold up the very
    // askPage call it waits for.
    return [logText = std::move(logText), askPage = std::move(askPage), timing]() {
        Settings& settings = Settings::Get();
        // Read before askPage is posted: a token that arrived in between would otherwise be part
        // of the starting value, and its change would be missed.
        const auto before = settings.AuthTokenVersion();
        if (askPage) MainThreadDispatcher::Post(askPage);
        bool changed = false;
        // Each round waits first and compares afterwards, so with the defaults it gives up after
        // 50 x 100 ms = 5 s.
        for (int i = 0; i < timing.attempts && !changed; ++i) {
            if (!AddOnThreads::SleepFor(timing.interval)) break;  // the add-on is being unloaded
            changed = settings.AuthTokenVersion() != before;
        }
        if (changed) Logger::Get().Log(LogLevel::INFO, logText);
        // Returned even when nothing changed; PostRawBlocking compares it with the rejected token
        // and then skips the retry.
        return settings.AuthToken();
    };
}

}  // namespace Uploader

}  // namespace Vantagefield
