// The extraction's base64 and payload building, and the model PUT, each beside a peer: OpenSSL's
// base64 (the add-on's must be the same text), nlohmann-json building the same body, and the curl
// program uploading the same file to the same vfservice.
//
//   bench_http [--smoke] [runs]      (default 5; --smoke: a 64th of the sizes, one run)
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MacHttp/MacHttp.h"
#include "Measure.h"
#include "ServiceProcess.h"
#include "Uploader/ExtractionPayload.h"
#include "Uploader/Uploader.h"

extern char** environ;

namespace {

using namespace Vantagefield;

constexpr std::size_t kViewportBytes = 7864320;  // the largest viewport under the cap
constexpr std::size_t kMaskBytes = 1024 * 1024;
constexpr std::size_t kModelBytes = 209715200;  // the largest model the add-on sends

std::vector<std::uint8_t> Noise(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

std::string OpenSslBase64(const std::vector<std::uint8_t>& bytes) {
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string Rate(std::size_t bytes, const bench::Figures& f) {
    char note[48];
    std::snprintf(note, sizeof note, "%7.0f MB/s",
                  static_cast<double>(bytes) / 1e6 / f.wall.median);
    return note;
}

void BenchBase64(std::size_t size, int runs) {
    const auto bytes = Noise(size, 1);
    std::string ours, peer;
    const bench::Figures o =
        bench::Measure(runs, [&] { ours = Uploader::Base64Encode(bytes.data(), bytes.size()); });
    // OpenSSL's block encoder into a buffer of its own (allocated per run, as ours is).
    const bench::Figures p = bench::Measure(runs, [&] { peer = OpenSslBase64(bytes); });
    bench::Table t("base64 of " + std::to_string(size) + " bytes (the largest viewport)");
    t.Ours("vantagefield Base64Encode", o, {}, Rate(size, o));
    t.Peer("OpenSSL EVP_EncodeBlock", p, bench::Threads::One, Rate(size, p));
    t.Print();
    bench::Verify(ours == peer && !ours.empty(), "base64 differs from OpenSSL's");
}

void BenchPayload(std::size_t viewport, std::size_t mask, int runs) {
    UploadRequest r;
    r.viewportBytes = Noise(viewport, 2);
    r.viewportMime = "image/jpeg";
    r.hasMask = true;
    r.maskBytes = Noise(mask, 3);
    r.maskMime = "image/png";
    r.viewName = "3D / All";
    r.displayStyle = "CurrentView";
    r.pluginVersion = "0.2.0";
    std::string out;
    bool ok = true;
    const bench::Figures o =
        bench::Measure(runs, [&] { ok = Uploader::BuildPayloadJson(r, out) && ok; });
    // The peer: nlohmann-json building the same object with OpenSSL's base64 in it.
    std::string peer;
    const bench::Figures p = bench::Measure(runs, [&] {
        nlohmann::json j;
        j["viewport"] = {{"mime", r.viewportMime}, {"data", OpenSslBase64(r.viewportBytes)}};
        j["mask"] = {{"mime", r.maskMime}, {"data", OpenSslBase64(r.maskBytes)}};
        j["viewName"] = r.viewName;
        peer = j.dump();
    });
    bench::Table t("extraction payload: " + std::to_string(viewport) + " + " +
                   std::to_string(mask) + " bytes of images as one JSON body");
    t.Ours("vantagefield BuildPayloadJson", o, {},
           Rate(viewport + mask, o) + ", " + std::to_string(out.size()) + " bytes");
    t.Peer("nlohmann-json + OpenSSL base64", p, bench::Threads::One,
           std::to_string(peer.size()) + " bytes");
    t.Print();
    // The body parses, and its images are OpenSSL's base64 of the same bytes.
    const nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
    bool images = false;
    if (!parsed.is_discarded()) {
        const std::string v = OpenSslBase64(r.viewportBytes), m = OpenSslBase64(r.maskBytes);
        images = out.find(v) != std::string::npos && out.find(m) != std::string::npos;
    }
    bench::Verify(ok && !parsed.is_discarded() && images,
                  "the payload is not JSON holding the images' base64");
}

#ifdef VF_VFSERVICE_PATH

// vfservice on a free loopback port for the PUT benchmarks, shared by both of them.
class Service {
public:
    static Service& Get() {
        static Service s;
        return s;
    }
    const std::string token = "bench-token";
    bool ok() const { return service_->ok(); }
    std::string Base() const { return service_->Base(); }

    // A fresh signed upload address.
    std::string UploadUrl() {
        static const std::string begin =
            R"({"phase":"begin","source":"archicad","file_name":"bench.glb","triangle_count":1,)"
            R"("bbox_m":{"x":1,"y":1,"z":1},"original_offset_m":{"x":0,"y":0,"z":0},)"
            R"("project_name":null,"view_name":null,"plugin_version":"0.2.0","app_version":"27"})";
        std::int64_t status = 0;
        std::string body, error;
        if (!MacHttpPostJson(Base() + "/models-uploadFromPlugin", token, begin, status, body,
                             error) ||
            status != 200) {
            return std::string();
        }
        return nlohmann::json::parse(body).at("upload_url").get<std::string>();
    }
    // Bytes of the models the service holds.
    std::uint64_t StoredBytes() const {
        std::uint64_t bytes = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(store_ / "models", ec))
            bytes += e.file_size(ec);
        return bytes;
    }
    void ClearStore() {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(store_ / "models", ec)) {
            std::filesystem::remove(e.path(), ec);
        }
    }
    ~Service() {
        service_.reset();
        std::error_code ec;
        std::filesystem::remove_all(store_, ec);
    }

private:
    Service()
        : store_(std::filesystem::temp_directory_path() /
                 ("vf-bench-store-" + std::to_string(getpid()))),
          service_(std::make_unique<vftest::ServiceProcess>(VF_VFSERVICE_PATH, token, store_)) {}
    std::filesystem::path store_;
    std::unique_ptr<vftest::ServiceProcess> service_;
};

// A valid GLB of at most `total` bytes, nearly all of it the BIN chunk.
std::string MakeGlb(std::size_t total) {
    auto jsonFor = [](std::size_t bin) {
        std::string json =
            "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(bin) +
            "}]}";
        while (json.size() % 4) json += ' ';
        return json;
    };
    std::size_t bin = (total - 28 - jsonFor(total).size()) / 4 * 4;
    const std::string json = jsonFor(bin);
    auto le = [](std::string& s, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string glb;
    glb.reserve(28 + json.size() + bin);
    le(glb, 0x46546C67u);
    le(glb, 2);
    le(glb, static_cast<std::uint32_t>(28 + json.size() + bin));
    le(glb, static_cast<std::uint32_t>(json.size()));
    le(glb, 0x4E4F534Au);
    glb += json;
    le(glb, static_cast<std::uint32_t>(bin));
    le(glb, 0x004E4942u);
    const auto noise = Noise(bin, 4);
    glb.append(reinterpret_cast<const char*>(noise.data()), noise.size());
    return glb;
}

long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

void ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The PUT of the .glb to a fresh signed address, beside the curl program uploading the same file
// to the same server; the service checks the GLB container and keeps what it received.
void BenchPut(std::size_t size, int runs) {
    Service& svc = Service::Get();
    if (!svc.ok()) {
        bench::Verify(false, "vfservice did not start");
        return;
    }
    const std::string glb = MakeGlb(size);
    double extraPeakMiB = 0;
    std::string url;
    bool ok = true;
    const auto prepare = [&] {
        svc.ClearStore();
        url = svc.UploadUrl();
        ResetPeakRss();
    };
    const bench::Figures ours = bench::Measure(
        runs,
        [&] {
            const long before = StatusKiB("VmRSS:");
            std::uint64_t lastSent = 0;
            const UploadResult r = Uploader::PutRawBlocking(
                url, "model/gltf-binary", glb.data(), glb.size(),
                [&lastSent](std::uint64_t sent, std::uint64_t) { lastSent = sent; });
            extraPeakMiB = std::max(extraPeakMiB, (StatusKiB("VmHWM:") - before) / 1024.0);
            ok = ok && r.outcome == UploadOutcome::Ok && lastSent == glb.size();
        },
        prepare);
    bench::Verify(ok, "a PUT failed");
    bench::Verify(svc.StoredBytes() == glb.size(), "the service does not hold the whole body");

    const std::string path =
        (std::filesystem::temp_directory_path() / ("vf-bench-" + std::to_string(getpid()) + ".glb"))
            .string();
    std::ofstream(path, std::ios::binary)
        .write(glb.data(), static_cast<std::streamsize>(glb.size()));
    bool curlOk = true;
    const bench::Figures peer = bench::Measure(
        runs,
        [&] {
            const bench::ChildResult r =
                bench::RunChild({"curl", "-s", "-S", "-f", "-o", "/dev/null", "-H",
                                 "Content-Type: model/gltf-binary", "-T", path, url});
            curlOk = curlOk && r.exitCode == 0;
        },
        [&] {
            svc.ClearStore();
            url = svc.UploadUrl();
        });
    std::filesystem::remove(path);
    bench::Verify(curlOk, "curl -T failed");
    char note[96];
    std::snprintf(note, sizeof note, "%s, peak RSS above the body %.1f MiB",
                  Rate(size, ours).c_str(), extraPeakMiB);
    bench::Table t("PUT of a " + std::to_string(size) + "-byte .glb to vfservice on loopback");
    t.Ours("vantagefield PutRawBlocking (libcurl)", ours, {}, note);
    t.Peer("curl -T of the same file", peer, bench::Threads::One, Rate(size, peer));
    t.Print();
}

#endif

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv, 5);
    const std::size_t scale = options.smoke ? 64 : 1;
    BenchBase64(kViewportBytes / scale, options.runs);
    BenchPayload(kViewportBytes / scale, kMaskBytes / scale, options.runs);
#ifdef VF_VFSERVICE_PATH
    BenchPut(kModelBytes / (scale * 4), std::max(1, options.runs / 2 + 1));
#endif
    return bench::Finish();
}
