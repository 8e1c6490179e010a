// vfservice for tests: a fresh service on a free loopback port per fixture, an independent
// client (libcurl directly, any headers) for its control and status endpoints, and small valid
// files (GLB, JPEG, PNG) to send it.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <png.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ImageOracle.h"
#include "ServiceProcess.h"
#include "TestSupport.h"

namespace vftest {

struct RawResponse {
    bool ok = false;
    long status = 0;
    std::string body;
    std::string error;
    std::string headers;  // the response's header lines, as received
};

inline size_t RawCollect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One request as plain as libcurl makes it; no redirects followed.
inline RawResponse RawRequest(const std::string& method, const std::string& url,
                              const std::vector<std::string>& headers = {},
                              const std::string& body = std::string()) {
    RawResponse r;
    CURL* h = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& line : headers) list = curl_slist_append(list, line.c_str());
    list = curl_slist_append(list, "Expect:");
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // loopback only, whatever proxy the environment names
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    if (method != "GET") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &RawCollect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &RawCollect);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
    const CURLcode rc = curl_easy_perform(h);
    r.ok = rc == CURLE_OK;
    if (!r.ok) r.error = err[0] ? err : curl_easy_strerror(rc);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(h);
    return r;
}

// A bearer token's Authorization header as vfservice's status report records it: the scheme and
// the first 16 hex digits of the token's SHA-256, never the token.
inline std::string RecordedBearer(const std::string& token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < 8 && i < size; ++i) {
        static const char* digits = "0123456789abcdef";
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return "Bearer sha256:" + hex;
}

// The value of a recorded request's header (names compared without case); nullopt when absent.
inline std::optional<std::string> RecordedHeader(const nlohmann::json& request,
                                                 const std::string& name) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    for (const auto& pair : request.at("headers")) {
        if (lower(pair.at(0).get<std::string>()) == lower(name))
            return pair.at(1).get<std::string>();
    }
    return std::nullopt;
}

// A one-shot server on a free loopback port that keeps the raw bytes of the one request it
// reads (headers and a Content-Length body) and answers it with a fixed response: for checks of
// exactly what goes on the wire. It waits acceptWaitMs for a client, then gives up.
class RawCapture {
public:
    explicit RawCapture(
        std::string response =
            "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
        int acceptWaitMs = 10000)
        : response_(std::move(response)), acceptWaitMs_(acceptWaitMs) {
        listen_ = ListenOnLoopback(1, &port_);
        if (listen_ < 0) return;
        thread_ = std::thread([this] { Serve(); });
    }
    ~RawCapture() {
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
    }
    RawCapture(const RawCapture&) = delete;
    RawCapture& operator=(const RawCapture&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Waits for the exchange to end (at most ten seconds) and returns the request's bytes.
    std::string Request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    void Serve() {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, acceptWaitMs_) <= 0) return;
        const int c = accept(listen_, nullptr, nullptr);
        if (c < 0) return;
        char buf[65536];
        std::size_t need = std::string::npos;
        while (request_.size() < need) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 10000) <= 0) break;
            const ssize_t k = read(c, buf, sizeof buf);
            if (k <= 0) break;
            request_.append(buf, static_cast<std::size_t>(k));
            const std::size_t end = request_.find("\r\n\r\n");
            if (need == std::string::npos && end != std::string::npos) {
                std::size_t length = 0;
                const std::size_t at = request_.find("\r\nContent-Length: ");
                if (at != std::string::npos && at < end)
                    length = std::stoul(request_.substr(at + 18));
                need = end + 4 + length;
            }
        }
        (void)!write(c, response_.data(), response_.size());
        shutdown(c, SHUT_WR);
        close(c);
    }

    std::string response_;
    int acceptWaitMs_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
};

class VfService {
public:
    // `extra`: more of vfservice's options (--password, --trigger-dir).
    explicit VfService(std::string acceptedToken = "vf-test-token-1",
                       [[maybe_unused]] const std::vector<std::string>& extra = {})
        : token(std::move(acceptedToken)) {
#ifdef VF_VFSERVICE_PATH
        store = MakeTempDir("vfservice");
        process_ = std::make_unique<ServiceProcess>(VF_VFSERVICE_PATH, token, store, extra);
        if (process_->ok()) {
            port = process_->port();
            key = process_->key();
        }
#endif
    }
    ~VfService() {
        process_.reset();
        std::error_code ec;
        if (!store.empty()) std::filesystem::remove_all(store, ec);
    }
    VfService(const VfService&) = delete;
    VfService& operator=(const VfService&) = delete;

    bool Started() const {
        return port > 0;
    }
    std::string Base() const {
        return "http://127.0.0.1:" + std::to_string(port);
    }
    std::string Url(const std::string& path) const {
        return Base() + path;
    }
    std::string ModelsUrl() const {
        return Url("/models-uploadFromPlugin");
    }
    std::string ExtractionsUrl() const {
        return Url("/extractions-upload");
    }

    // The header that carries the run's key, for the stand-in's own routes.
    std::string KeyHeader() const {
        return "X-Vfservice-Key: " + key;
    }

    nlohmann::json Control(const nlohmann::json& request) const {
        const RawResponse r =
            RawRequest("POST", Url("/__control"), {"Content-Type: application/json", KeyHeader()},
                       request.dump());
        EXPECT_EQ(r.status, 200) << r.body << r.error;
        return nlohmann::json::parse(r.body, nullptr, false);
    }
    nlohmann::json Fault(const nlohmann::json& fault) const {
        return Control({{"fault", fault}});
    }

    nlohmann::json Status() const {
        const std::string body = process_ ? process_->Status() : std::string();
        EXPECT_FALSE(body.empty()) << "no status from vfservice";
        return nlohmann::json::parse(body, nullptr, false);
    }
    // Recorded requests, optionally only those to one path; control calls left out.
    std::vector<nlohmann::json> Requests(const std::string& path = std::string()) const {
        std::vector<nlohmann::json> out;
        const nlohmann::json status = Status();
        for (const auto& r : status.at("requests")) {
            const std::string p = r.at("path").get<std::string>();
            if (p == "/__control") continue;
            if (path.empty() || p == path) out.push_back(r);
        }
        return out;
    }

    std::string token;
    std::string key;  // the run's key vfservice printed
    std::filesystem::path store;
    int port = 0;

private:
    std::unique_ptr<ServiceProcess> process_;
};

#ifdef VF_VFSERVICE_PATH
#define VF_REQUIRE_SERVICE(svc) ASSERT_TRUE((svc).Started()) << "vfservice did not start"
#else
#define VF_REQUIRE_SERVICE(svc) GTEST_SKIP() << "vfservice is not built"
#endif

inline void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A valid GLB container: a JSON chunk naming one buffer and a BIN chunk of binBytes (rounded up
// to a multiple of four).
inline std::string MakeGlb(std::size_t binBytes) {
    binBytes = (binBytes + 3) / 4 * 4;
    std::string json = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" +
                       std::to_string(binBytes) + "}]}";
    while (json.size() % 4) json += ' ';
    std::string glb;
    glb.reserve(28 + json.size() + binBytes);
    PutLe32(glb, 0x46546C67u);
    PutLe32(glb, 2);
    PutLe32(glb, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + binBytes));
    PutLe32(glb, static_cast<std::uint32_t>(json.size()));
    PutLe32(glb, 0x4E4F534Au);
    glb += json;
    PutLe32(glb, static_cast<std::uint32_t>(binBytes));
    PutLe32(glb, 0x004E4942u);
    const std::size_t at = glb.size();
    glb.resize(at + binBytes);
    for (std::size_t i = 0; i < binBytes; ++i) glb[at + i] = static_cast<char>((i * 131) & 0xFF);
    return glb;
}

// A smooth gradient at libjpeg's quality 85.
inline std::vector<std::uint8_t> EncodeJpeg(int width, int height) {
    RgbImage img{width, height,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = img.At(x, y);
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
            p[2] = 128;
        }
    return FixtureJpeg(img, {.quality = 85});
}

// Grey stripes, RGB.
inline std::vector<std::uint8_t> EncodePng(int width, int height) {
    RgbImage img{width, height,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::size_t i = 0; i < img.px.size(); ++i)
        img.px[i] = static_cast<std::uint8_t>((i / 3) % 7 * 30);
    return FixturePng(img);
}

// A mask as the add-on draws it: white background and lattice colours; `last` replaces the
// bottom-right pixel (RGBA) to plant one bad pixel.
inline std::vector<std::uint8_t> EncodeMaskPng(int width, int height,
                                               std::array<std::uint8_t, 4> last = {240, 15, 109,
                                                                                   255}) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    const std::uint8_t lattice[] = {15, 34, 53, 71, 90, 109, 128, 146, 165, 184, 203, 221, 240};
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4, 255);
    for (std::size_t i = 0; i < px.size() / 4; ++i) {
        if (i % 3 == 0) continue;  // white
        for (int c = 0; c < 3; ++c) px[4 * i + c] = lattice[(i * (c + 5)) % 13];
    }
    std::copy(last.begin(), last.end(), px.end() - 4);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
    std::vector<std::uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, px.data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

}  // namespace vftest
