// The transport on libcurl: one easy handle per call, performed on a thread of its own so that
// progress and completion arrive off the caller's thread, as with a URL session's queue.
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "Logger/Logger.h"
#include "MacHttp/MacHttp.h"
#include "MacHttp/MacHttpRequestChecks.h"
#include "Text/CLocaleFormat.h"
#include "Threads/AddOnThreads.h"

namespace Vantagefield {

namespace {

// The service answers with small JSON texts; a bigger answer is refused rather than buffered.
constexpr std::size_t kMaxResponseBytes = 16u * 1024u * 1024u;
constexpr long kMaxRedirects = 5;
constexpr long kUploadBufferBytes = 512 * 1024;

std::once_flag gCurlInitOnce;

struct Transfer {
    CURL* handle = nullptr;
    const unsigned char* body = nullptr;
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
    const MacHttpProgress* progress = nullptr;
    curl_off_t lastReported = 0;
    std::string response;
    bool responseTooLarge = false;
    // The longest wait between pieces of data, measured here: libcurl's own low-speed check
    // averages over several seconds and would let a silent server go on for longer.
    std::chrono::steady_clock::duration idleLimit{};
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastUp = -1;
    curl_off_t lastDown = -1;
    bool idleTimedOut = false;
    bool unloading = false;  // aborted because the add-on is being unloaded
    // A redirect to another origin, not followed: its status and where it pointed (loggable).
    long foreignRedirectStatus = 0;
    std::string foreignRedirectTarget;
};

constexpr const char* kUnloading = "the add-on is being unloaded";

bool IsBlank(const std::string& value) {
    return value.find_first_not_of(" \t") == std::string::npos;
}

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::uint64_t room = static_cast<std::uint64_t>(size) * count;
    const std::uint64_t n = std::min(room, t->length - t->offset);
    if (n > 0) std::memcpy(buffer, t->body + t->offset, static_cast<size_t>(n));
    t->offset += n;
    return static_cast<size_t>(n);
}

// Lets libcurl send the body again after a 307/308 redirect.
int SeekBody(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->length) {
        return CURL_SEEKFUNC_FAIL;
    }
    t->offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

size_t WriteResponse(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->response.size() + n > kMaxResponseBytes) {
        t->responseTooLarge = true;
        return 0;
    }
    t->response.append(data, n);
    return n;
}

// Sees every header line of every response. A redirect to another origin (scheme, host or port)
// ends the transfer before libcurl follows it: neither the body nor the token may go there.
// Redirects within the origin are libcurl's to follow.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    constexpr std::size_t kName = 9;  // "Location:"
    if (n <= kName || strncasecmp(data, "Location:", kName) != 0) return n;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 300 || status > 399) return n;
    try {
        std::string value(data + kName, n - kName);
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t\r\n");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        const char* current = nullptr;
        curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &current);
        std::string target;
        // One that does not resolve is left to libcurl, which refuses it.
        if (current == nullptr || !MacHttpResolveReference(current, value, target) ||
            MacHttpSameOrigin(current, target))
            return n;
        t->foreignRedirectTarget = LogAddress(MacHttpLoggableAddress(target));
        t->foreignRedirectStatus = status;
    } catch (...) {
        // Out of memory: the transfer ends as a failure, nothing has been sent anywhere new.
    }
    return 0;
}

// Called by libcurl often while data moves and about once a second while it does not. Reports
// progress only when the count of body bytes sent changed, and never before the first of them
// went out, as a session's did-send notification does. Ends the transfer once the add-on stops.
int OnTransferInfo(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (AddOnThreads::Stopping()) {
        t->unloading = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (ulnow != t->lastUp || dlnow != t->lastDown) {
        t->lastUp = ulnow;
        t->lastDown = dlnow;
        t->lastActivity = now;
    } else if (now - t->lastActivity > t->idleLimit) {
        t->idleTimedOut = true;
        return 1;
    }
    if (*t->progress && ulnow > 0 && ulnow != t->lastReported) {
        t->lastReported = ulnow;
        (*t->progress)(static_cast<std::uint64_t>(ulnow), t->length);
    }
    return 0;
}

// "<domain> <code> (<description>)": the codes are libcurl's, so "libcurl" names their domain; the
// description is libcurl's detail for this transfer, or the code's general text without one.
std::string FormatCurlError(CURLcode code, const char* detail) {
    std::string text = "libcurl ";
    text += std::to_string(static_cast<int>(code));
    text += " (";
    text += (detail && *detail) ? detail : curl_easy_strerror(code);
    text += ")";
    return text;
}

struct HeaderList {
    curl_slist* list = nullptr;
    bool failed = false;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
    void Add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next) {
            list = next;
        } else {
            failed = true;
        }
    }
};

}  // namespace

// One function from the handle's options to its answer: the options depend on each other (the
// loopback rule sets the proxy, the method sets how the body is read, the redirect rule reads
// the answer), and read in the order libcurl applies them they are checked at a glance.
bool MacHttpSend(const std::string& method, const std::string& url, const std::string& bearerToken,
                 const std::string& contentType, const void* body, std::uint64_t bodyLength,
                 const MacHttpProgress& progress, std::int64_t& httpStatus,
                 std::string& responseBody, std::string& errorText) {
    httpStatus = 0;
    responseBody.clear();
    errorText.clear();

    std::call_once(gCurlInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    MacHttpUrlParts parts;
    errorText =
        MacHttpRequestRefusal(method, url, bearerToken, contentType, body, bodyLength, parts);
    if (!errorText.empty()) return false;
    if (AddOnThreads::Stopping()) {
        errorText = FormatCurlError(CURLE_ABORTED_BY_CALLBACK, kUnloading);
        return false;
    }

    Transfer transfer;
    transfer.body = static_cast<const unsigned char*>(body);
    transfer.length = bodyLength;
    transfer.progress = &progress;

    // Exactly the listed headers; libcurl's own Accept and Expect are suppressed. A header with
    // an empty (or blank) value needs the "Name;" form, "Name:" would remove it.
    HeaderList headers;
    headers.Add(IsBlank(contentType) ? std::string("Content-Type;")
                                     : "Content-Type: " + contentType);
    if (!bearerToken.empty()) headers.Add("Authorization: Bearer " + bearerToken);
    headers.Add(std::string("User-Agent: ") + kMacHttpUserAgent);
    headers.Add("Accept:");
    headers.Add("Expect:");

    // Declared last, so it is cleaned up before the header list and the transfer it points to.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl || headers.failed) {
        errorText = FormatCurlError(curl ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT, nullptr);
        return false;
    }
    CURL* h = curl.get();
    transfer.handle = h;

    const MacHttpTimeouts timeouts = MacHttpEffectiveTimeouts(bodyLength);
    const long idleMs =
        std::max(1L, static_cast<long>(std::ceil(timeouts.requestSeconds * 1000.0)));
    const long totalMs =
        std::max(1L, static_cast<long>(std::ceil(timeouts.resourceSeconds * 1000.0)));
    transfer.idleLimit = std::chrono::milliseconds(idleMs);
    transfer.lastActivity = std::chrono::steady_clock::now();
    const auto length = static_cast<curl_off_t>(bodyLength);

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A loopback request never goes through a proxy from the environment: it may carry the token
    // over plain http, which is allowed only because it stays on this machine.
    if (MacHttpIsLoopbackHost(parts.host)) curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBytes));
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &SeekBody);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteResponse);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (method == "PUT") {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, length);
    } else {
        // POST semantics (body from the read function) under whatever method name was given.
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, length);
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    CURLcode rc = CURLE_FAILED_INIT;
    try {
        std::thread worker([h, &rc] { rc = curl_easy_perform(h); });
        worker.join();
    } catch (const std::system_error&) {
        errorText = "transport thread could not be started";
        return false;
    }

    if (transfer.foreignRedirectStatus != 0) {
        // The redirect is the answer: a status that no caller takes for success.
        httpStatus = transfer.foreignRedirectStatus;
        errorText = "redirect to another origin not followed: " + transfer.foreignRedirectTarget;
        return true;
    }
    if (rc != CURLE_OK) {
        if (transfer.unloading) {
            errorText = FormatCurlError(rc, kUnloading);
        } else if (transfer.idleTimedOut) {
            char detail[64];
            FormatC(detail, sizeof detail, "no data for %g s", idleMs / 1000.0);
            errorText = FormatCurlError(CURLE_OPERATION_TIMEDOUT, detail);
        } else if (transfer.responseTooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            errorText = FormatCurlError(rc, "response body larger than 16 MiB");
        } else {
            errorText = FormatCurlError(rc, errorBuffer);
        }
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    httpStatus = status;
    responseBody = std::move(transfer.response);
    return true;
}

}  // namespace Vantagefield
