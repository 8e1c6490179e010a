#include "VfService.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <thread>

#include "ServiceChecks.h"

namespace vfservice {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxModelBytes = 209715200;  // 200 MiB, as the add-on's own limit
// Counts base64 characters, not bytes: a text at this limit decodes to 7864320 bytes.
constexpr std::size_t kMaxBase64Chars = 10485760;
// Room for two images at their limit and 1 MiB for the rest of the JSON, 22020096 bytes in all.
constexpr std::size_t kMaxExtractionBytes = 2 * kMaxBase64Chars + 1024 * 1024;
// The starting value of uploadValiditySeconds_; a control request can change it and a reset brings
// this one back.
constexpr std::int64_t kUploadValiditySeconds = 15 * 60;
constexpr std::size_t kMaxRecordedRequests = 2000;
// A longer body or answer is left out of the record altogether, not shortened.
constexpr std::size_t kMaxRecordedBody = 64 * 1024;

// Size of a streamed request body, handed from the handler to Record on the same thread.
thread_local std::int64_t tStreamedBodyBytes = -1;
// How long the route's handler took (its checks, decoding and storing), handed on the same way:
// what the benchmarks count as the service's own share of a request.
thread_local double tHandledMs = -1;

// A message may quote the request (an Origin, a field's name): bytes that are no UTF-8 become
// replacement characters instead of an exception.
void Fail(httplib::Response& res, int status, const std::string& message) {
    // Only fills in the answer. The handler goes on running, so callers return after it or make
    // sure nothing later overwrites it.
    res.status = status;
    res.set_content(json{{"message", message}}.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json");
}

std::string MediaType(const httplib::Request& req) {
    std::string value = req.get_header_value("Content-Type");
    // "Application/JSON; charset=utf-8" comes out as "application/json". Without a semicolon find
    // gives npos and the whole value stays.
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value;
}

bool IsPseudoHeader(const std::string& name) {
    // The server library puts these among the request's headers itself; Record leaves them out, as
    // the client did not send them.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

std::string Hex(const unsigned char* data, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first, always two digits a byte, so 10 becomes "0a" and 8 bytes become the 16
        // digits that the extraction image route expects.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::int64_t NowSeconds() {
    // The system clock, because the result goes into upload addresses as an absolute time and is
    // compared again in a later request.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool IsString(const json& j, const char* key) {
    // Looks before it reads, since at() throws for a missing key. A value that is no object
    // contains nothing and gives false.
    return j.contains(key) && j.at(key).is_string();
}

bool IsNumberVector(const json& j, const char* key) {
    if (!j.contains(key) || !j.at(key).is_object()) return false;
    const json& v = j.at(key);
    // All three axes must be there and be numbers; further members are ignored.
    for (const char* axis : {"x", "y", "z"}) {
        if (!v.contains(axis) || !v.at(axis).is_number()) return false;
    }
    return true;
}

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // Replaces an existing file. A failed open leaves the stream failed and the write does
    // nothing, so the one test at the end reports that as well.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

constexpr const char* kSessionCookie = "vf_session";

// Compares without an early exit, so the time taken tells nothing about the password.
bool SameSecret(const std::string& a, const std::string& b) {
    // A different length is noted here and the loop still runs over all of `a`. Pass the given
    // value as `a`: the time then follows its length and not that of the stored one.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

std::string LowerAscii(std::string s) {
    // Changes ASCII letters only, whatever the locale. Host names, origins, header names and email
    // addresses are compared through it.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The first 16 hex digits of the SHA-256 of `text`: tells recorded credentials apart without
// keeping them.
std::string Fingerprint(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    // A SHA-256 digest has 32 bytes; the first 8 give the 16 digits.
    return "sha256:" + Hex(digest, std::min(size, 8u));
}

// A header as the status report keeps it: credentials (the bearer token, the session cookie, the
// run's key) by their fingerprint only, an Authorization header's scheme kept.
std::string RecordedValue(const std::string& name, const std::string& value) {
    // Header names are compared without regard to case, as HTTP treats them.
    const std::string lower = LowerAscii(name);
    if (lower == "authorization") {
        // "Bearer abc" is kept as "Bearer sha256:..." with the fingerprint of "abc" alone; a value
        // without a space is fingerprinted whole.
        const std::size_t space = value.find(' ');
        if (space != std::string::npos)
            return value.substr(0, space) + " " + Fingerprint(value.substr(space + 1));
        return Fingerprint(value);
    }
    if (lower == "cookie" || lower == LowerAscii(kKeyHeader)) return Fingerprint(value);
    return value;
}

json ImageJson(const ImageInfo& info, const std::string& path) {
    return json{{"mime", info.mime},
                {"width", info.width},
                {"height", info.height},
                {"bytes", info.bytes.size()},
                {"path", path}};
}

}  // namespace

// token_ is a copy that a control request may replace, while options_.token keeps the original for
// a reset. It reads options_ after the move, so options_ has to be declared before it in the
// class.
Service::Service(Options options)
    : options_(std::move(options)),
      token_(options_.token),
      uploadValiditySeconds_(kUploadValiditySeconds) {
    // A new signing key for each Service object, held in memory only, so upload addresses from an
    // earlier run no longer verify.
    unsigned char key[32];
    if (RAND_bytes(key, sizeof key) != 1)
        throw std::runtime_error("no random bytes for the signing key");
    secret_.assign(reinterpret_cast<const char*>(key), sizeof key);
    // A key from the options is kept. Otherwise 16 random bytes give one of 32 hex digits, so
    // HasKey never compares with an empty key.
    if (options_.key.empty()) {
        unsigned char runKey[16];
        if (RAND_bytes(runKey, sizeof runKey) != 1)
            throw std::runtime_error("no random bytes for the run's key");
        options_.key = Hex(runKey, sizeof runKey);
    }
    // Existing folders are no error; a folder that cannot be made throws here, before any request
    // is served.
    std::filesystem::create_directories(options_.store / "models");
    std::filesystem::create_directories(options_.store / "extractions");
    Routes();
}

bool Service::Bind(std::string& error) {
    // Port 0 lets the system choose. The port is known once this returns, before any request is
    // answered, and it is needed in upload addresses and in the Origin test.
    if (options_.port == 0) {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            error = "cannot bind 127.0.0.1";
            return false;
        }
    } else {
        if (!server_.bind_to_port("127.0.0.1", options_.port)) {
            error = "cannot bind 127.0.0.1:" + std::to_string(options_.port);
            return false;
        }
        port_ = options_.port;
    }
    return true;
}

bool Service::Run() {
    // Blocks the calling thread until Stop is called from another one.
    return server_.listen_after_bind();
}

void Service::Stop() {
    server_.stop();
}

std::string Service::Sign(const std::string& path, std::int64_t expires) const {
    // For "/upload/mdl_1" and 1000 the signed text is "PUT", "/upload/mdl_1" and "1000" on three
    // lines. HandleModels signs and HandleUpload checks through this one function, so both have to
    // pass the path in the same form, without the query.
    const std::string message = "PUT\n" + path + "\n" + std::to_string(expires);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &macLength);
    return Hex(mac, macLength);
}

std::string Service::NewId(const char* prefix) {
    unsigned char bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    return std::string(prefix) + Hex(bytes, sizeof bytes);
}

// Who may reach a route: anyone (the API checks its own bearer token or signature), only a
// holder of the run's key (the stand-in's own routes for tests), or also the page's signed-in
// user (its Send button).
enum class Access { Open, Key, KeyOrSession };

// One row of the table that both Routes and Handle work from. A row sets either handle or stream,
// and Serve picks by whether stream is null.
struct Service::Route {
    const char* method;
    const char* pattern;  // the whole path, as a regular expression
    Access access;
    // Changes state from a page's request: the body must be JSON, which a page of another site
    // cannot send without the browser asking first (and this server never allows it).
    bool json;
    // Gets a request whose body has already been read into memory.
    void (Service::*handle)(const httplib::Request&, httplib::Response&);
    // Reads the body itself in pieces, so a model of up to 200 MiB is not held in memory.
    void (Service::*stream)(const httplib::Request&, httplib::Response&,
                            const httplib::ContentReader&) = nullptr;
};

const std::vector<Service::Route>& Service::RouteTable() {
    // Built once and then left unchanged: Routes keeps pointers to the rows, and Handle pairs them
    // by index with its compiled patterns.
    static const std::vector<Route> kRoutes = {
        {"POST", "/models-uploadFromPlugin", Access::Open, false, &Service::HandleModels},
        {"PUT", R"(/upload/([A-Za-z0-9_]+))", Access::Open, false, nullptr, &Service::HandleUpload},
        {"POST", "/extractions-upload", Access::Open, false, &Service::HandleExtraction},
        {"GET", "/extractions", Access::Open, false, &Service::HandleExtractionList},
        // Fixed image names under an id of the service's own form: the request never names a
        // path.
        {"GET", R"(/extractions/(ext_[0-9a-f]{16})/(viewport\.jpg|mask\.png))", Access::Open, false,
         &Service::HandleExtractionImage},
        {"GET", "/models/latest.glb", Access::Open, false, &Service::HandleLatestModel},
        {"POST", "/signin", Access::Open, true, &Service::HandleAccountSignIn},
        {"GET", "/session", Access::Open, false, &Service::HandleSession},
        {"POST", "/signout", Access::Open, true, &Service::HandleSignOut},
        {"POST", "/__control", Access::Key, true, &Service::HandleControl},
        {"GET", "/__status", Access::Key, false, &Service::HandleStatus},
        {"GET", "/__signin", Access::Key, false, &Service::HandleSignIn},
        {"POST", "/__trigger", Access::KeyOrSession, true, &Service::HandleTrigger},
        // Answers with a redirect only, and changes nothing: for the transport's redirect tests,
        // which cannot add a header.
        {"GET", "/__redirect", Access::Open, false, &Service::HandleRedirect},
        {"POST", "/__redirect", Access::Open, false, &Service::HandleRedirect},
        {"PUT", "/__redirect", Access::Open, false, &Service::HandleRedirect},
    };
    return kRoutes;
}

void Service::Routes() {
    // One MiB above the model limit, so a file slightly too large still reaches HandleUpload and
    // gets its more exact answer.
    server_.set_payload_max_length(kMaxModelBytes + 1024 * 1024);
    server_.set_read_timeout(60, 0);
    server_.set_write_timeout(60, 0);
    // Recorded before the answer is written, so a client that got its answer finds its request
    // in the status report.
    server_.set_post_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { Record(req, res); });
    server_.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // An answer that a handler or a fault has already given, as text or as a stream, is
            // left as it is. Only bare errors of the server get a JSON body.
            if (!res.body.empty() || res.content_provider_) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            const char* message = res.status == 404   ? "not found"
                                  : res.status == 413 ? "payload too large"
                                                      : "request failed";
            res.set_content(json{{"message", message}}.dump(), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "internal error";
            try {
                // Throwing the exception again is the way to reach its text. One not derived from
                // std::exception keeps the plain "internal error".
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what += std::string(": ") + e.what();
            } catch (...) {
            }
            Fail(res, 500, what);
        });
    if (!options_.webappDir.empty()) {
        server_.set_mount_point("/", options_.webappDir.string());
        // The page's model view uses three.js from the project's npm packages, when installed.
        const std::filesystem::path three =
            std::filesystem::absolute(options_.webappDir).parent_path().parent_path() /
            "node_modules" / "three";
        // For a web app in /p/web/app this looks in /p/node_modules/three. The path is made
        // absolute first because a relative one may have no parents to climb to.
        if (std::filesystem::exists(three / "build" / "three.module.js")) {
            server_.set_mount_point("/three/build", (three / "build").string());
            server_.set_mount_point("/three/examples/jsm", (three / "examples" / "jsm").string());
        }
    }

    // Requests another site could have made are refused before any route (static files too).
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Handled ends the request with the refusal that Foreign has written; otherwise normal
        // routing follows.
        return Foreign(req, res) ? httplib::Server::HandlerResponse::Handled
                                 : httplib::Server::HandlerResponse::Unhandled;
    });
    for (const Route& route : RouteTable()) {
        // Captured by value in the lambdas below; it points into the static table, so it outlives
        // them.
        const Route* r = &route;
        // Streaming rows are registered for PUT whatever their method says; one with another
        // method needs its own call here.
        if (r->stream) {
            server_.Put(r->pattern, [this, r](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
                Serve(*r, req, res, &reader);
            });
            continue;
        }
        const auto handler = [this, r](const httplib::Request& req, httplib::Response& res) {
            Serve(*r, req, res, nullptr);
        };
        // Each row matches one of these three. A row with a new method needs a line of its own, or
        // the server will not know it.
        if (std::string_view(r->method) == "GET") server_.Get(r->pattern, handler);
        if (std::string_view(r->method) == "POST") server_.Post(r->pattern, handler);
        if (std::string_view(r->method) == "PUT") server_.Put(r->pattern, handler);
    }
}

bool Service::Foreign(const httplib::Request& req, httplib::Response& res) const {
    // The name is what DNS rebinding changes; the port may be a relay's (tests slow the line).
    const std::string host = LowerAscii(req.get_header_value("Host"));
    // "localhost:8080" becomes "localhost"; without a colon rfind gives npos and the name stays
    // whole.
    const std::string name = host.substr(0, host.rfind(':'));
    if (name != "127.0.0.1" && name != "localhost") {
        Fail(res, 421, "Host must name 127.0.0.1 or localhost (this server's own address)");
        return true;
    }
    // Reads pass, and so does a request without an Origin, as programs other than browsers usually
    // send none.
    if (req.method == "GET" || req.method == "HEAD" || !req.has_header("Origin")) return false;
    const std::string port = std::to_string(port_);
    const std::string origin = LowerAscii(req.get_header_value("Origin"));
    // Unlike the Host test this one includes the port, so a page from another local server is
    // refused too.
    if (origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port) return false;
    Fail(res, 403, "requests from another site are refused (Origin " + origin + ")");
    return true;
}

bool Service::HasKey(const httplib::Request& req) const {
    const std::string given = req.get_header_value(kKeyHeader);
    // The lengths are compared first because CRYPTO_memcmp reads that many bytes from both sides.
    // A missing header gives an empty value, which never has the key's length.
    return given.size() == options_.key.size() &&
           CRYPTO_memcmp(given.data(), options_.key.data(), given.size()) == 0;
}

void Service::Serve(const Route& route, const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader* reader) {
    // The run's key opens both restricted kinds of route; the session is looked up only when the
    // key did not.
    bool allowed = route.access == Access::Open || HasKey(req);
    if (!allowed && route.access == Access::KeyOrSession) {
        const std::string session = SessionOf(req);
        std::lock_guard<std::mutex> lock(mutex_);
        // The empty test covers a request without the cookie.
        allowed = !session.empty() && sessions_.count(session) > 0;
    }
    if (!allowed) {
        Fail(res, 403,
             std::string(route.access == Access::Key ? "" : "a signed-in page or ") +
                 "the run's key in " + kKeyHeader + " is needed (vfservice prints it at start)");
    } else if (route.json && MediaType(req) != "application/json") {
        Fail(res, 415, "Content-Type must be application/json");
    } else {
        const auto start = std::chrono::steady_clock::now();
        // Routes passes a reader for every streaming row, so it is not null here.
        if (route.stream)
            (this->*route.stream)(req, res, *reader);
        else
            (this->*route.handle)(req, res);
        // Reached only when the handler returned normally. Refused requests leave the value at -1,
        // and Record then writes no time for them.
        tHandledMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        return;
    }
    // A refused upload is still read to its end, so the client sees the answer, not a reset.
    if (reader) (*reader)([](const char*, size_t) { return true; });
}

void Service::Handle(httplib::Request& req, httplib::Response& res) {
    // Compiled once, in the order of the route table, so that index i means the same row in both.
    // Handle answers a request without a socket and takes the same steps as the server: Foreign,
    // Serve, Record. The static files and the exception handler are not part of it, so an
    // exception goes to the caller.
    static const std::vector<std::regex> patterns = [] {
        std::vector<std::regex> v;
        for (const Route& r : RouteTable()) v.emplace_back(r.pattern);
        return v;
    }();
    // HEAD is looked up as GET, as the server does.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    const Route* route = nullptr;
    if (!Foreign(req, res)) {
        // Stops at the first row that fits. The match is left in req.matches, where handlers read
        // the captured parts; it points into req.path, so the path must not change afterwards.
        for (size_t i = 0; i < RouteTable().size() && !route; ++i)
            if (method == RouteTable()[i].method &&
                std::regex_match(req.path, req.matches, patterns[i]))
                route = &RouteTable()[i];
        if (route) {
            const std::string body = req.body;
            // Plays the part of the server's reader: the whole body in one piece, no call at all
            // for an empty body, and false for a multipart read.
            const httplib::ContentReader reader(
                [&body](httplib::ContentReceiver receive) {
                    return body.empty() || receive(body.data(), body.size());
                },
                [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return false; });
            Serve(*route, req, res, &reader);
        } else {
            Fail(res, 404, "not found");
        }
    }
    if (res.status == -1) res.status = 200;  // as the server answers a handler that set none
    Record(req, res);
}

void Service::Record(const httplib::Request& req, const httplib::Response& res) {
    // Returning here also leaves tHandledMs as Serve set it; the next Serve on this thread that
    // runs a handler replaces it.
    if (req.path == "/__status") return;  // the report would contain itself
    json headers = json::array();
    for (const auto& [name, value] : req.headers) {
        if (!IsPseudoHeader(name))
            headers.push_back(json::array({name, RecordedValue(name, value)}));
    }
    json entry{{"method", req.method},           {"path", req.path},   {"target", req.target},
               {"remote_addr", req.remote_addr}, {"headers", headers}, {"status", res.status}};
    const std::int64_t streamed = tStreamedBodyBytes;
    // Cleared at once, because a thread serves many requests and the next one must not inherit
    // this size.
    tStreamedBodyBytes = -1;
    // A streamed body never reaches req.body, so its size comes from the count HandleUpload left.
    entry["body_bytes"] = streamed >= 0 ? static_cast<std::uint64_t>(streamed) : req.body.size();
    if (tHandledMs >= 0) entry["handled_ms"] = tHandledMs;
    tHandledMs = -1;
    // A sign-in's body holds the password, a control request's may hold a token, and the answers
    // of the sign-in routes hold the token: never kept.
    const bool secretBody = req.path == "/signin" || req.path == "/__control";
    const bool secretAnswer =
        req.path == "/signin" || req.path == "/session" || req.path == "/__signin";
    if (streamed < 0 && req.body.size() <= kMaxRecordedBody &&
        MediaType(req) == "application/json" && !secretBody) {
        entry["body"] = req.body;
    }
    if (res.body.size() <= kMaxRecordedBody && !secretAnswer) entry["response"] = res.body;
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbered under the same lock as the append, so the list is in number order. A reset empties
    // the list but does not restart the numbers.
    entry["seq"] = nextSeq_++;
    requests_.push_back(std::move(entry));
    // Drops the oldest entry once the limit is passed.
    if (requests_.size() > kMaxRecordedRequests) requests_.erase(requests_.begin());
}

bool Service::ApplyFault(const std::string& endpoint, httplib::Response& res) {
    // The result tells the handler what to do: true means the answer is given and the handler must
    // stop, false means it goes on as usual. It takes mutex_ itself, so call it without holding
    // that lock.
    Fault fault;
    bool found = false;
    std::string uploadUrl;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uploadUrl = lastUploadUrl_;
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            // The first fault in the list that fits is taken. One for "models" fits both phases,
            // while one for "begin" leaves confirm alone.
            const bool matches =
                it->endpoint == endpoint ||
                (it->endpoint == "models" && (endpoint == "begin" || endpoint == "confirm"));
            if (!matches) continue;
            // Copied before the erase below, which would leave the iterator invalid.
            fault = *it;
            // A fault with 2 times drops to 1 on its first use and is removed on its second. A
            // count of -1 is not lowered, so it stays until a reset.
            if (it->times > 0 && --it->times == 0) faults_.erase(it);
            found = true;
            break;
        }
    }
    if (!found) return false;
    // The lock has been released by now, so other requests go on during the wait.
    if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
    // A fault that only delays ends here, and the real handler then answers, only later.
    if (fault.status == 0 && !fault.drop && fault.slowMs == 0) return false;
    res.status = fault.status != 0 ? fault.status : 200;
    std::string body = fault.body.empty() ? json{{"message", "injected fault"}}.dump() : fault.body;
    // A service that quotes the signed address it handed out.
    for (std::size_t at = body.find("{upload_url}"); at != std::string::npos;
         at = body.find("{upload_url}", at + uploadUrl.size())) {
        // 12 is the length of the placeholder. The search resumes behind the inserted address, so
        // the inserted text is not searched again.
        body.replace(at, 12, uploadUrl);
    }
    if (fault.drop) {
        // Promise more than is sent, then close: the client sees the connection end mid-body.
        res.set_content_provider(body.size() + 4096, fault.contentType,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     // A body of 10 bytes is announced as 4106. The first call
                                     // sends the 10, and returning false then makes the server
                                     // give up the transfer.
                                     if (offset == 0 && !body.empty())
                                         sink.write(body.data(), body.size());
                                     return false;
                                 });
    } else if (fault.slowMs > 0) {
        // The values are copied into the provider because it runs after this function has
        // returned.
        const int pauseMs = fault.slowMs;
        const std::size_t piece = static_cast<std::size_t>(std::max(1, fault.slowBytes));
        res.set_content_provider(
            body.size(), fault.contentType,
            [body, pauseMs, piece](size_t offset, size_t length, httplib::DataSink& sink) {
                // One pause before each piece: 100 bytes in pieces of 30 take four calls, the last
                // with 10 bytes. The server calls again with a higher offset until the body is
                // sent.
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                return sink.write(body.data() + offset, std::min(piece, length));
            });
    } else {
        res.set_content(body, fault.contentType);
    }
    return true;
}

bool Service::CheckBearer(const httplib::Request& req, httplib::Response& res) {
    // Writes the 401 answer itself, so a caller just returns on false.
    const std::string auth = req.get_header_value("Authorization");
    if (auth.empty()) {
        Fail(res, 401, "missing bearer token");
        return false;
    }
    std::string expected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied under the lock, since a control request may replace the token at any moment; the
        // comparison then needs no lock.
        expected = "Bearer " + token_;
    }
    if (auth.size() != expected.size() ||
        CRYPTO_memcmp(auth.data(), expected.data(), auth.size()) != 0) {
        Fail(res, 401, "invalid or expired sign-in token");
        return false;
    }
    return true;
}

void Service::HandleModels(const httplib::Request& req, httplib::Response& res) {
    // Parsed before the token is checked, only to learn which fault applies. Broken JSON gives a
    // discarded value and an empty phase, and is refused further down.
    const json body = json::parse(req.body, nullptr, false);
    const std::string phase = body.is_object() && IsString(body, "phase")
                                  ? body.at("phase").get<std::string>()
                                  : std::string();
    // Faults come before the token check, so a test can inject one whatever token the client
    // sends.
    if (ApplyFault(phase.empty() ? "models" : phase, res)) return;
    if (!CheckBearer(req, res)) return;
    if (MediaType(req) != "application/json") {
        Fail(res, 415, "Content-Type must be application/json");
        return;
    }
    if (body.is_discarded() || !body.is_object()) {
        Fail(res, 400, "body is not a JSON object");
        return;
    }
    if (phase == "begin") {
        for (const char* key : {"source", "file_name", "plugin_version", "app_version"}) {
            if (!IsString(body, key)) {
                Fail(res, 400, std::string("\"") + key + "\" must be a string");
                return;
            }
        }
        // These two may be null but must be present, so a client cannot leave them out unnoticed.
        for (const char* key : {"project_name", "view_name"}) {
            if (!body.contains(key) || !(body.at(key).is_string() || body.at(key).is_null())) {
                Fail(res, 400, std::string("\"") + key + "\" must be a string or null");
                return;
            }
        }
        if (body.at("source") != "archicad") {
            Fail(res, 400, "\"source\" must be \"archicad\"");
            return;
        }
        const std::string fileName = body.at("file_name").get<std::string>();
        // The length is tested before the compare, as size() - 4 would wrap for a shorter name. A
        // slash is refused because the name becomes the last part of the model's key.
        if (fileName.empty() || fileName.size() > 255 || fileName.find('/') != std::string::npos ||
            fileName.size() < 4 || fileName.compare(fileName.size() - 4, 4, ".glb") != 0) {
            Fail(res, 400, "\"file_name\" must be a plain name ending in .glb");
            return;
        }
        // The parser marks a whole number without a sign as unsigned, so -1 and 3.0 both fail.
        if (!body.contains("triangle_count") || !body.at("triangle_count").is_number_unsigned()) {
            Fail(res, 400, "\"triangle_count\" must be a whole number");
            return;
        }
        if (!IsNumberVector(body, "bbox_m") || !IsNumberVector(body, "original_offset_m")) {
            Fail(res, 400, "\"bbox_m\" and \"original_offset_m\" must hold numbers x, y and z");
            return;
        }
        Model model;
        model.id = NewId("mdl_");
        model.fileName = fileName;
        // The client's file name goes into the key and the status report only; on disk the model
        // is stored under its id.
        model.key = "models/" + model.id + "/" + fileName;
        model.triangleCount = body.at("triangle_count").get<std::uint64_t>();
        std::string uploadUrl;
        const std::string path = "/upload/" + model.id;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The expiry time stands in the address in clear and inside the signature, so changing
            // it in the address breaks the signature.
            const std::int64_t expires = NowSeconds() + uploadValiditySeconds_;
            uploadUrl = "http://127.0.0.1:" + std::to_string(port_) + path +
                        "?expires=" + std::to_string(expires) + "&signature=" + Sign(path, expires);
            // An override serves one begin request and is then used up. The model is registered
            // all the same.
            if (!uploadUrlOverride_.empty()) {
                uploadUrl = uploadUrlOverride_;
                uploadUrlOverride_.clear();
            }
            // Kept for ApplyFault, which puts it in place of "{upload_url}" in a fault's body.
            lastUploadUrl_ = uploadUrl;
            models_[model.id] = model;
        }
        res.set_content(
            json{{"model_id", model.id}, {"upload_url", uploadUrl}, {"key", model.key}}.dump(),
            "application/json");
        return;
    }
    if (phase == "confirm") {
        if (!IsString(body, "model_id")) {
            Fail(res, 400, "\"model_id\" must be a string");
            return;
        }
        const std::string id = body.at("model_id").get<std::string>();
        // Held until the answer is written, so the test for a stored file and the confirmation are
        // one step.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = models_.find(id);
        if (it == models_.end()) {
            Fail(res, 404, "unknown model_id");
            return;
        }
        if (!it->second.stored) {
            Fail(res, 409, "the model file has not been uploaded");
            return;
        }
        it->second.confirmed = true;
        // Confirming a model again gives it a higher number and makes it the latest.
        it->second.confirmedSeq = nextConfirm_++;
        res.set_content(json{{"model_id", id}, {"key", it->second.key}, {"status", "ready"}}.dump(),
                        "application/json");
        return;
    }
    Fail(res, 400, "\"phase\" must be \"begin\" or \"confirm\"");
}

void Service::HandleUpload(const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) {
    // The route's pattern allows letters, digits and underscores only, so the id can be used as a
    // file name below.
    const std::string id = req.matches[1];
    // From here on a refusal only clears `accept`. Returning early would skip the read of the
    // body.
    bool accept = !ApplyFault("upload", res);
    std::string pathOnDisk;
    if (accept) {
        const std::string signature = req.get_param_value("signature");
        const std::string expiresText = req.get_param_value("expires");
        std::int64_t expires = 0;
        try {
            // stoll throws for text that is no number or is too large. The time is then 0, which
            // is long past and does not fit an issued signature.
            expires = std::stoll(expiresText);
        } catch (...) {
            expires = 0;
        }
        const std::string expected = Sign("/upload/" + id, expires);
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            known = models_.count(id) > 0;
        }
        // The signature is tested before the id, so a request with a wrong one gets the same
        // answer whether the model exists or not.
        if (req.has_header("Authorization")) {
            Fail(res, 400, "a signed upload address takes no Authorization header");
        } else if (signature.size() != expected.size() ||
                   CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
            Fail(res, 403, "signature does not match");
        } else if (expires < NowSeconds()) {
            // The second named in the address itself is still accepted.
            Fail(res, 403, "upload address expired");
        } else if (!known) {
            Fail(res, 404, "unknown model");
        } else if (MediaType(req) != "model/gltf-binary") {
            Fail(res, 415, "Content-Type must be model/gltf-binary");
        } else {
            // Set only when all the tests above have passed; whether it is empty then decides
            // `accept`.
            pathOnDisk = (options_.store / "models" / (id + ".glb")).string();
        }
        accept = !pathOnDisk.empty();
    }

    // The body is always read to its end, so the client sees the answer, not a reset.
    const std::string partPath = pathOnDisk + ".part";
    // Written under a ".part" name first, so the final name appears only for a file that has
    // passed the GLB check.
    std::FILE* file = accept ? std::fopen(partPath.c_str(), "wb") : nullptr;
    if (accept && !file) {
        Fail(res, 500, "cannot store the upload");
        accept = false;
    }
    std::uint64_t received = 0;
    bool writeFailed = false;
    reader([&](const char* data, size_t size) {
        // Bytes past the limit are counted but not written. The count only grows, so nothing is
        // appended once a piece has been left out.
        if (file && received + size <= kMaxModelBytes && !writeFailed) {
            writeFailed = std::fwrite(data, 1, size, file) != size;
        }
        received += size;
        // True asks for the next piece, also after a failed write, so that the body is read to its
        // end.
        return true;
    });
    tStreamedBodyBytes = static_cast<std::int64_t>(received);
    if (!accept) return;
    // Closed before the check, so that buffered bytes are on disk when the file is opened again.
    std::fclose(file);

    std::string why;
    GlbInfo info;
    bool valid = false;
    if (writeFailed) {
        Fail(res, 500, "cannot store the upload");
    } else if (received > kMaxModelBytes) {
        Fail(res, 413, "model file exceeds 200 MiB");
    } else {
        // The check reads from the file, so just the headers and the JSON chunk come into memory.
        std::FILE* in = std::fopen(partPath.c_str(), "rb");
        // When the file did not open this returns false, and CheckGlb reports the header as too
        // short.
        const GlbReader read = [in](std::uint64_t offset, std::size_t size, void* dst) {
            return in && fseeko(in, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                   std::fread(dst, 1, size, in) == size;
        };
        valid = CheckGlb(received, read, info, why);
        if (in) std::fclose(in);
        if (!valid) Fail(res, 400, "not a valid GLB container: " + why);
    }
    // Covers the failed write, the excess size and the invalid container alike: the partial file
    // goes and the model stays not stored.
    if (!valid) {
        std::filesystem::remove(partPath);
        return;
    }
    // Comes before the model is marked as stored, so that a confirm or a download never sees a
    // stored model whose file is not yet in place.
    std::filesystem::rename(partPath, pathOnDisk);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Model& model = models_[id];
        model.stored = true;
        model.bytes = received;
        model.path = pathOnDisk;
    }
    res.status = 200;
}

void Service::HandleExtraction(const httplib::Request& req, httplib::Response& res) {
    // The checks run from cheap to costly: the shape of the JSON, then the images, then how the
    // two fit together. The first that fails gives the answer, and nothing is written until all
    // have passed.
    if (ApplyFault("extractions", res)) return;
    if (!CheckBearer(req, res)) return;
    if (MediaType(req) != "application/json") {
        Fail(res, 415, "Content-Type must be application/json");
        return;
    }
    if (req.body.size() > kMaxExtractionBytes) {
        Fail(res, 413, "payload too large");
        return;
    }
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        Fail(res, 400, "body is not a JSON object");
        return;
    }
    if (!IsString(body, "viewport")) {
        Fail(res, 400, "\"viewport\" must be a data URL string");
        return;
    }
    // The member has to be there even without a mask, as null.
    if (!body.contains("mask") || !(body.at("mask").is_string() || body.at("mask").is_null())) {
        Fail(res, 400, "\"mask\" must be a data URL string or null");
        return;
    }
    if (!IsString(body, "source") || body.at("source") != "ArchiCAD") {
        Fail(res, 400, "\"source\" must be \"ArchiCAD\"");
        return;
    }
    if (!body.contains("metadata") || !body.at("metadata").is_object()) {
        Fail(res, 400, "\"metadata\" must be an object");
        return;
    }
    const json& meta = body.at("metadata");
    for (const char* key : {"viewName", "displayStyle", "pluginVersion", "timestamp"}) {
        if (!IsString(meta, key)) {
            Fail(res, 400, std::string("\"metadata.") + key + "\" must be a string");
            return;
        }
    }
    for (const char* key : {"useCurrentViewSettings", "hasMask"}) {
        if (!meta.contains(key) || !meta.at(key).is_boolean()) {
            Fail(res, 400, std::string("\"metadata.") + key + "\" must be true or false");
            return;
        }
    }
    // Compiled once. It tests the form only: exactly seven digits after the decimal point and a
    // final Z.
    static const std::regex kTimestamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{7}Z)");
    if (!std::regex_match(meta.at("timestamp").get<std::string>(), kTimestamp)) {
        Fail(res, 400, "\"metadata.timestamp\" is not an ISO 8601 time stamp");
        return;
    }
    const bool hasMask = !body.at("mask").is_null();
    // The flag and the mask itself must tell the same story, in both directions.
    if (meta.at("hasMask").get<bool>() != hasMask) {
        Fail(res, 400, "\"metadata.hasMask\" does not match \"mask\"");
        return;
    }
    // The mask is decoded, its pixels checked, beside the viewport's decode; the answers are
    // given in the order of the checks, as if one ran after the other.
    ImageInfo mask;
    std::string maskWhy;
    // Declared after the variables its task writes to, so it is destroyed before them. If the
    // viewport check throws, the future waits for a running task first.
    std::future<bool> maskChecked;
    if (hasMask) {
        // The second flag lets the library postpone the work when it cannot start a thread; the
        // check then runs inside get().
        maskChecked = std::async(std::launch::async | std::launch::deferred, [&] {
            return CheckImageDataUrl(body.at("mask").get_ref<const std::string&>(), kMaxBase64Chars,
                                     mask, maskWhy, true);
        });
    }
    std::string why;
    ImageInfo viewport;
    const bool viewportOk = CheckImageDataUrl(body.at("viewport").get_ref<const std::string&>(),
                                              kMaxBase64Chars, viewport, why);
    // Waits for the mask even when the viewport has already failed, so neither check is running
    // once an answer is given.
    const bool maskOk = !hasMask || maskChecked.get();
    if (!viewportOk) {
        Fail(res, 400, "viewport " + why);
        return;
    }
    // CheckImageDataUrl accepts JPEG and PNG alike; which of them belongs in which place is
    // decided here and for the mask below.
    if (viewport.mime != "image/jpeg") {
        Fail(res, 400, "viewport must be image/jpeg");
        return;
    }
    if (!maskOk) {
        Fail(res, 400, "mask " + maskWhy);
        return;
    }
    if (hasMask && mask.mime != "image/png") {
        Fail(res, 400, "mask must be image/png");
        return;
    }
    if (hasMask && (mask.width != viewport.width || mask.height != viewport.height)) {
        Fail(res, 400,
             "mask size " + std::to_string(mask.width) + "x" + std::to_string(mask.height) +
                 " does not match the viewport size " + std::to_string(viewport.width) + "x" +
                 std::to_string(viewport.height));
        return;
    }
    // Long over short edge treats upright and wide images alike: 1920 x 1080 and 1080 x 1920 both
    // give about 1.78. Doubles keep the fraction, and the lower bound of 1 rules out a division by
    // zero.
    const double longEdge = std::max(viewport.width, viewport.height);
    const double shortEdge = std::max(1, std::min(viewport.width, viewport.height));
    if (longEdge / shortEdge > options_.maxAspect) {
        Fail(res, 400,
             "viewport aspect ratio " + std::to_string(viewport.width) + ":" +
                 std::to_string(viewport.height) + " is outside the supported range");
        return;
    }
    // This verdict was reached during the decode but is reported last, so a wrong size or shape is
    // named first.
    if (hasMask && !mask.pixelsWhy.empty()) {
        Fail(res, 400, "mask " + mask.pixelsWhy);
        return;
    }

    const std::string id = NewId("ext_");
    const std::filesystem::path folder = options_.store / "extractions" / id;
    std::filesystem::create_directories(folder);
    // Stores the images exactly as they were sent, not encoded again. The chain stops at the first
    // write that fails.
    const bool stored = WriteFile(folder / "viewport.jpg", viewport.bytes) &&
                        (!hasMask || WriteFile(folder / "mask.png", mask.bytes)) &&
                        WriteFile(folder / "metadata.json", meta.dump(2));
    if (!stored) {
        Fail(res, 500, "cannot store the extraction");
        return;
    }
    // The paths and the folder are for the status report; HandleExtractionList takes the paths out
    // and does not pass on the folder.
    json record{{"extraction_id", id},
                {"viewport", ImageJson(viewport, (folder / "viewport.jpg").string())},
                {"mask", hasMask ? ImageJson(mask, (folder / "mask.png").string()) : json(nullptr)},
                {"metadata", meta},
                {"folder", folder.string()}};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Added only after the files are written, so a listed scene has its images on disk.
        extractions_.push_back(record);
    }
    res.set_content(json{{"extraction_id", id}, {"status", "received"}}.dump(), "application/json");
}

// The stored scenes for the web app page, newest last, with the addresses of their images.
void Service::HandleExtractionList(const httplib::Request& req, httplib::Response& res) {
    if (!CheckBearer(req, res)) return;
    json list = json::array();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const json& e : extractions_) {
            const std::string base = "/extractions/" + e.at("extraction_id").get<std::string>();
            // Built from copies, so the changes below do not reach the stored record.
            json scene{{"extraction_id", e.at("extraction_id")},
                       {"viewport", e.at("viewport")},
                       {"mask", e.at("mask")},
                       {"metadata", e.at("metadata")}};
            scene["viewport"].erase("path");
            // Has to match the pattern of the image route, which answers this address.
            scene["viewport"]["url"] = base + "/viewport.jpg";
            // Indexing works on an object only, so a null mask is left as it is.
            if (!scene["mask"].is_null()) {
                scene["mask"].erase("path");
                scene["mask"]["url"] = base + "/mask.png";
            }
            list.push_back(std::move(scene));
        }
    }
    res.set_content(json{{"extractions", list}}.dump(), "application/json");
}

void Service::HandleExtractionImage(const httplib::Request& req, httplib::Response& res) {
    if (!CheckBearer(req, res)) return;
    const std::string id = req.matches[1];
    const std::string name = req.matches[2];
    // The path is looked up under the lock and the file is read after it, so a slow disk does not
    // hold up other requests.
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const json& e : extractions_) {
            if (e.at("extraction_id") != id) continue;
            const json& image = e.at(name == "viewport.jpg" ? "viewport" : "mask");
            // A scene without a mask has null here; the path then stays empty and the answer is
            // 404.
            if (image.is_object()) path = image.at("path").get<std::string>();
        }
    }
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
        Fail(res, 404, "no such extraction image");
        return;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.set_content(bytes, name == "viewport.jpg" ? "image/jpeg" : "image/png");
}

namespace {

// The endpoints a fault may name ("models" is begin and confirm both).
constexpr const char* kFaultEndpoints[] = {"begin",  "confirm",     "models",
                                           "upload", "extractions", "signin"};

// A whole number member of `j` within [lo, hi] into *out; absent leaves *out. False with *why.
bool WholeIn(const json& j, const char* key, std::int64_t lo, std::int64_t hi, std::int64_t* out,
             std::string* why) {
    // An absent member counts as valid and leaves the caller's default in place.
    if (!j.contains(key)) return true;
    const json& v = j.at(key);
    // A number written with a fraction, such as 5.0, is refused as well. Both bounds belong to the
    // range.
    if (!v.is_number_integer() || v.get<std::int64_t>() < lo || v.get<std::int64_t>() > hi) {
        *why = std::string("\"") + key + "\" must be a whole number from " + std::to_string(lo) +
               " to " + std::to_string(hi);
        return false;
    }
    *out = v.get<std::int64_t>();
    return true;
}

// `is` is one of the type tests of the JSON class and has to fit T: get<T>() throws when the value
// is of another kind.
template <class T>
bool Typed(const json& j, const char* key, bool (json::*is)() const, const char* what, T* out,
           std::string* why) {
    if (!j.contains(key)) return true;
    if (!(j.at(key).*is)()) {
        *why = std::string("\"") + key + "\" must be " + what;
        return false;
    }
    *out = j.at(key).get<T>();
    return true;
}

// Every member of `j` is one of `known`; false with *why naming the first that is not.
template <std::size_t N>
bool OnlyKnown(const json& j, const char* const (&known)[N], const char* where, std::string* why) {
    // A misspelt field is reported instead of being ignored. The array's length comes from the
    // template, so a name added to a list is picked up without further change.
    for (const auto& item : j.items()) {
        const std::string& key = item.key();
        if (std::find_if(std::begin(known), std::end(known),
                         [&](const char* k) { return key == k; }) != std::end(known))
            continue;
        *why = std::string("unknown ") + where + " field \"" + key + "\"";
        return false;
    }
    return true;
}

// A fault of a control request, every field checked; false with *why.
bool ReadFault(const json& f, Fault* fault, std::string* why) {
    static const char* const kFields[] = {"endpoint",     "status",     "body",
                                          "content_type", "delay_ms",   "drop",
                                          "slow_ms",      "slow_bytes", "times"};
    // The comma form sets the reason and then returns false in one statement; the rest of this
    // function and ReadControl use it too.
    if (!f.is_object()) return *why = "a fault is a JSON object", false;
    if (!OnlyKnown(f, kFields, "fault", why)) return false;
    if (!IsString(f, "endpoint")) return *why = "a fault needs an \"endpoint\"", false;
    fault->endpoint = f.at("endpoint").get<std::string>();
    // ApplyFault compares names exactly, so a fault with an unknown one would wait in the list
    // without ever firing.
    if (std::find_if(std::begin(kFaultEndpoints), std::end(kFaultEndpoints), [&](const char* e) {
            return fault->endpoint == e;
        }) == std::end(kFaultEndpoints))
        return *why = "unknown fault endpoint \"" + fault->endpoint +
                      "\" (begin, confirm, models, upload, extractions, signin)",
               false;
    // The values for absent fields: a fault fires once, and status 0 means none was chosen, in
    // which case ApplyFault sends 200 if it answers at all.
    std::int64_t status = 0, delay = 0, slow = 0, slowBytes = 1, times = 1;
    // The texts and the flag go straight into *fault, so it may be partly filled when this fails;
    // ReadControl then drops it.
    if (!WholeIn(f, "status", 0, 599, &status, why) ||
        !WholeIn(f, "delay_ms", 0, 600000, &delay, why) ||
        !WholeIn(f, "slow_ms", 0, 60000, &slow, why) ||
        !WholeIn(f, "slow_bytes", 1, 1 << 20, &slowBytes, why) ||
        !WholeIn(f, "times", -1, 1000000, &times, why) ||
        !Typed(f, "body", &json::is_string, "a string", &fault->body, why) ||
        !Typed(f, "content_type", &json::is_string, "a string", &fault->contentType, why) ||
        !Typed(f, "drop", &json::is_boolean, "true or false", &fault->drop, why))
        return false;
    // Closes the two gaps that the ranges above leave open: a status from 1 to 99 and a count of
    // 0.
    if ((status != 0 && status < 100) || times == 0)
        return *why = "\"status\" is 0 or an HTTP status, \"times\" -1 or at least 1", false;
    fault->status = static_cast<int>(status);
    fault->delayMs = static_cast<int>(delay);
    fault->slowMs = static_cast<int>(slow);
    fault->slowBytes = static_cast<int>(slowBytes);
    fault->times = static_cast<int>(times);
    return true;
}

// What a control request asks for, every field checked before any is applied.
struct ControlRequest {
    bool reset = false;
    // An empty optional means the field was absent and the current value stays. That differs from
    // an empty text: an empty upload_url removes a waiting override.
    std::optional<std::string> token, uploadUrl;
    std::optional<bool> signin;
    std::optional<std::int64_t> uploadValidity;
    std::vector<Fault> faults;
};

bool ReadControl(const json& body, ControlRequest* c, std::string* why) {
    static const char* const kFields[] = {
        "reset", "token", "signin", "upload_url", "fault", "faults", "upload_validity_seconds"};
    if (!OnlyKnown(body, kFields, "control", why)) return false;
    std::string token, url;
    bool signin = true;
    std::int64_t validity = 0;
    if (!Typed(body, "reset", &json::is_boolean, "true or false", &c->reset, why) ||
        !Typed(body, "token", &json::is_string, "a string", &token, why) ||
        !Typed(body, "upload_url", &json::is_string, "a string", &url, why) ||
        !Typed(body, "signin", &json::is_boolean, "true or false", &signin, why) ||
        !WholeIn(body, "upload_validity_seconds", -86400, 86400, &validity, why))
        return false;
    // Whether a field was sent is asked of the body, as the local variables hold defaults that
    // look like values.
    if (body.contains("token")) {
        if (token.empty()) return *why = "\"token\" must not be empty", false;
        c->token = token;
    }
    if (body.contains("upload_url")) c->uploadUrl = url;
    if (body.contains("signin")) c->signin = signin;
    if (body.contains("upload_validity_seconds")) c->uploadValidity = validity;
    // A single "fault" and a list of "faults" may come together; the single one then goes first.
    std::vector<json> faults;
    if (body.contains("fault")) faults.push_back(body.at("fault"));
    if (body.contains("faults")) {
        if (!body.at("faults").is_array()) return *why = "\"faults\" must be an array", false;
        for (const json& f : body.at("faults")) faults.push_back(f);
    }
    for (const json& f : faults) {
        Fault fault;
        // One bad fault refuses the whole request, the good ones included.
        if (!ReadFault(f, &fault, why)) return false;
        c->faults.push_back(fault);
    }
    return true;
}

}  // namespace

void Service::HandleControl(const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        Fail(res, 400, "body is not a JSON object");
        return;
    }
    ControlRequest c;
    std::string why;
    // Nothing has been changed at this point, so a refused request leaves the service as it was.
    if (!ReadControl(body, &c, &why)) {
        Fail(res, 400, "bad control request: " + why);
        return;
    }
    if (c.reset) signInFailures_.store(0);
    std::lock_guard<std::mutex> lock(mutex_);
    // Comes before the other fields, so one request can reset and set new values. Only memory is
    // cleared; the stored files stay.
    if (c.reset) {
        faults_.clear();
        // Record runs after this handler, so the reset request becomes the first entry of the
        // emptied list.
        requests_ = json::array();
        extractions_ = json::array();
        models_.clear();
        uploadUrlOverride_.clear();
        lastUploadUrl_.clear();
        token_ = options_.token;
        signInEnabled_ = true;
        sessions_.clear();
        uploadValiditySeconds_ = kUploadValiditySeconds;
    }
    if (c.uploadValidity) uploadValiditySeconds_ = *c.uploadValidity;
    if (c.token) token_ = *c.token;
    if (c.signin) signInEnabled_ = *c.signin;
    if (c.uploadUrl) uploadUrlOverride_ = *c.uploadUrl;
    // New faults go behind those still waiting, and the count in the answer includes both.
    faults_.insert(faults_.end(), c.faults.begin(), c.faults.end());
    res.set_content(json{{"ok", true}, {"faults", faults_.size()}}.dump(), "application/json");
}

void Service::HandleStatus(const httplib::Request&, httplib::Response& res) {
    // Held while the whole report is built, so its parts belong to one moment.
    std::lock_guard<std::mutex> lock(mutex_);
    json models = json::array();
    for (const auto& [id, m] : models_) {
        models.push_back(json{{"model_id", id},
                              {"key", m.key},
                              {"file_name", m.fileName},
                              {"triangle_count", m.triangleCount},
                              {"stored", m.stored},
                              {"confirmed", m.confirmed},
                              {"bytes", m.bytes},
                              {"path", m.path}});
    }
    // Recorded bodies and headers may hold bytes that are no UTF-8; they are replaced, since dump
    // would otherwise throw.
    res.set_content(json{{"port", port_},
                         {"requests", requests_},
                         {"models", models},
                         {"extractions", extractions_},
                         {"pending_faults", faults_.size()}}
                        .dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json");
}

void Service::HandleSignIn(const httplib::Request&, httplib::Response& res) {
    // Called before the lock is taken: ApplyFault locks the same mutex, which one thread cannot
    // lock twice.
    if (ApplyFault("signin", res)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A closed sign-in is a normal answer with "success" false, not an HTTP error.
    if (!signInEnabled_) {
        res.set_content(json{{"success", false}}.dump(), "application/json");
        return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(json{{"success", true}, {"token", token_}, {"email", options_.email}}.dump(),
                    "application/json");
}

std::string Service::SessionOf(const httplib::Request& req) const {
    const std::string cookies = req.get_header_value("Cookie");
    const std::string key = std::string(kSessionCookie) + "=";
    std::size_t pos = 0;
    while ((pos = cookies.find(key, pos)) != std::string::npos) {
        // Makes sure that a cookie's name starts here: in "my_vf_session=1; vf_session=ab" the
        // first hit follows an underscore and is passed over, and the result is "ab".
        if (pos == 0 || cookies[pos - 1] == ' ' || cookies[pos - 1] == ';') {
            const std::size_t start = pos + key.size();
            // For the last cookie find gives npos; the length is then larger than what is left,
            // and substr runs to the end.
            return cookies.substr(start, cookies.find(';', start) - start);
        }
        pos += key.size();
    }
    return {};
}

void Service::HandleAccountSignIn(const httplib::Request& req, httplib::Response& res) {
    if (ApplyFault("signin", res)) return;
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !IsString(body, "email") || !IsString(body, "password")) {
        Fail(res, 400, "send {\"email\": ..., \"password\": ...}");
        return;
    }
    // Without this test an empty password in the request would equal the empty one in the options.
    if (options_.password.empty()) {
        Fail(res, 403, "sign-in is not open (vfservice runs without --password)");
        return;
    }
    const std::string email = body.at("email").get<std::string>();
    // Guessing is slowed: after a wrong password every attempt waits, longer after each further
    // one up to a bound, until one signs in. Attempts take turns, so parallel ones wait too.
    std::unique_lock<std::mutex> attempt(signInMutex_);
    // With a delay of d the waits are d, 2d, 4d, 8d and 16d after one to five failures, and 16d
    // from then on. The shift is bounded so that a long run of failures cannot overflow it.
    if (const int failures = signInFailures_.load(); failures > 0)
        std::this_thread::sleep_for(std::min(
            options_.signInDelay * (1 << std::min(failures - 1, 8)), options_.signInDelay * 16));
    // Both parts are compared before either is judged, and the answer does not say which was
    // wrong. The case of the email's letters does not matter.
    const bool emailOk = LowerAscii(email) == LowerAscii(options_.email);
    const bool passwordOk = SameSecret(body.at("password").get<std::string>(), options_.password);
    if (!emailOk || !passwordOk) {
        // Raised while the attempt is still held, so the next one in the queue sees it.
        ++signInFailures_;
        Fail(res, 401, "wrong email or password");
        return;
    }
    signInFailures_.store(0);
    attempt.unlock();
    std::lock_guard<std::mutex> lock(mutex_);
    // Sign-in switched off by a control request gives the same answer as a wrong password.
    if (!signInEnabled_) {
        Fail(res, 401, "wrong email or password");
        return;
    }
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        Fail(res, 500, "no random bytes for a session");
        return;
    }
    const std::string session = Hex(bytes, sizeof bytes);
    // Added beside existing sessions, so several browsers can be signed in. A session ends with a
    // sign-out, a reset or the process.
    sessions_[session] = options_.email;
    // HttpOnly keeps the cookie from page scripts, and Strict keeps browsers from sending it with
    // requests that other sites start. Without a Max-Age it lasts as long as the browser session.
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
    res.set_content(json{{"success", true}, {"token", token_}, {"email", options_.email}}.dump(),
                    "application/json");
}

// The signed-in user of this browser, as the page asks for it on every token pull; a token the
// service rotated is picked up by the next call.
void Service::HandleSession(const httplib::Request& req, httplib::Response& res) {
    const std::string session = SessionOf(req);
    std::lock_guard<std::mutex> lock(mutex_);
    res.set_header("Cache-Control", "no-store");
    const auto it = session.empty() ? sessions_.end() : sessions_.find(session);
    // Switching sign-in off hides a session but does not delete it, so it works again once sign-in
    // is back on.
    if (it == sessions_.end() || !signInEnabled_) {
        res.set_content(json{{"success", false}}.dump(), "application/json");
        return;
    }
    res.set_content(json{{"success", true}, {"token", token_}, {"email", it->second}}.dump(),
                    "application/json");
}

void Service::HandleSignOut(const httplib::Request& req, httplib::Response& res) {
    const std::string session = SessionOf(req);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An unknown or empty session erases nothing, and the answer is a success all the same.
        sessions_.erase(session);
    }
    // Max-Age=0 makes the browser drop the cookie; the name and the path must be those set at
    // sign-in, or the old one stays.
    res.set_header("Set-Cookie",
                   std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    res.set_content(json{{"success", true}}.dump(), "application/json");
}

void Service::HandleLatestModel(const httplib::Request& req, httplib::Response& res) {
    if (!CheckBearer(req, res)) return;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A confirmed model has to beat this start value, so confirmation numbers must begin above
        // 0.
        std::uint64_t newest = 0;
        for (const auto& [id, m] : models_)
            if (m.confirmed && m.stored && m.confirmedSeq > newest) {
                newest = m.confirmedSeq;
                path = m.path;
            }
    }
    // Read after the lock is released. With no confirmed model the path is empty and the answer is
    // 404.
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
        Fail(res, 404, "no confirmed model yet");
        return;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The address stays the same while the model behind it changes, so browsers must not keep a
    // copy.
    res.set_header("Cache-Control", "no-store");
    res.set_content(bytes, "model/gltf-binary");
}

void Service::HandleTrigger(const httplib::Request& req, httplib::Response& res) {
    if (options_.triggerDir.empty()) {
        Fail(res, 409, "vfservice was started without --trigger-dir");
        return;
    }
    const json body = json::parse(req.body, nullptr, false);
    // Broken JSON, another type or a missing member all give an empty command, which the table
    // below does not know.
    const std::string command =
        body.is_object() && IsString(body, "command") ? body.at("command").get<std::string>() : "";
    // Fixed names only: the request picks one of them, never a path.
    static const std::map<std::string, std::string> kFiles = {
        {"extract", "trigger_extract"},
        {"send_model", "trigger_send_model"},
        {"export_model", "trigger_export_model"}};
    const auto it = kFiles.find(command);
    if (it == kFiles.end()) {
        Fail(res, 400, "\"command\" must be extract, send_model or export_model");
        return;
    }
    // The file is written empty, so its name is the whole message; one that is still there is
    // simply written again.
    if (!WriteFile(options_.triggerDir / it->second, std::string())) {
        Fail(res, 500, "cannot write the trigger file");
        return;
    }
    res.set_content(json{{"ok", true}, {"file", it->second}}.dump(), "application/json");
}

void Service::HandleRedirect(const httplib::Request& req, httplib::Response& res) {
    const std::string to = req.get_param_value("to");
    // The default, 307, makes the client repeat the same method and body at the new address.
    int code = 307;
    if (req.has_param("code")) {
        try {
            code = std::stoi(req.get_param_value("code"));
        } catch (...) {
            // Text that is no number gives 0, which the test below refuses like any other unlisted
            // code.
            code = 0;
        }
    }
    if (to.empty() || (code != 301 && code != 302 && code != 303 && code != 307 && code != 308)) {
        Fail(res, 400, "needs ?to=URL and a redirect code");
        return;
    }
    res.status = code;
    res.set_header("Location", to);
    res.set_content(json{{"message", "redirected"}}.dump(), "application/json");
}

}  // namespace vfservice
