// vfservice's routes on arbitrary requests, as its server hands them over once read: the input is
// a request line ("METHOD /path?query"), header lines, a blank line and the body. Whatever comes,
// a handler answers with a status and never throws (the server would turn that into a 500).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "VfService.h"

namespace {

constexpr const char* kKey = "fuzz-key";

vfservice::Service& TheService() {
    static vfservice::Service* service = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("vf-fuzz-service-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "triggers");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("vf-fuzz-service-" + std::to_string(getpid())),
                                        ec);
        });
        vfservice::Options o;
        o.token = "fuzz-token";
        o.password = "fuzz-password";
        o.key = kKey;
        o.store = dir / "store";
        o.triggerDir = dir / "triggers";
        o.signInDelay = std::chrono::milliseconds(0);
        return new vfservice::Service(o);
    }();
    return *service;
}

// Reads one request of the input's form; the rest after the blank line is the body.
httplib::Request Parse(const std::string& text) {
    httplib::Request req;
    size_t at = 0;
    auto line = [&] {
        const size_t end = text.find('\n', at);
        std::string l = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return l;
    };
    const std::string first = line();
    const size_t space = first.find(' ');
    req.method = first.substr(0, space);
    req.target = space == std::string::npos ? "/" : first.substr(space + 1);
    const size_t query = req.target.find('?');
    req.path = httplib::detail::decode_url(req.target.substr(0, query), false);
    if (query != std::string::npos)
        httplib::detail::parse_query_text(req.target.substr(query + 1), req.params);
    for (std::string h = line(); !h.empty(); h = line()) {
        const size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        const size_t value = h.find_first_not_of(' ', colon + 1);
        req.headers.emplace(h.substr(0, colon),
                            value == std::string::npos ? std::string() : h.substr(value));
    }
    req.body = text.substr(at);
    return req;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vfservice::Service& service = TheService();
    httplib::Request req = Parse(std::string(reinterpret_cast<const char*>(data), size));
    httplib::Response res;
    service.Handle(req, res);
    if (res.status < 100 || res.status > 599) std::abort();
    // What one input planned (a fault, a delay, a rotated token) never reaches the next.
    httplib::Request reset = Parse(std::string("POST /__control\nHost: 127.0.0.1\n") +
                                   "Content-Type: application/json\n" + vfservice::kKeyHeader +
                                   ": " + kKey + "\n\n{\"reset\":true}");
    httplib::Response done;
    service.Handle(reset, done);
    if (done.status != 200) std::abort();
    return 0;
}
