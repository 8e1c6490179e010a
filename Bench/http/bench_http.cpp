// The extraction's base64 and payload building, and the model PUT, each beside a peer.
#include <benchmark/benchmark.h>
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

void BM_Base64_Vantagefield(benchmark::State& state) {
    const auto bytes = Noise(kViewportBytes, 1);
    for (auto _ : state) {
        std::string text = Uploader::Base64Encode(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64_Vantagefield)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The peer: OpenSSL's block encoder into a buffer of its own (allocated per run, as ours is).
void BM_Base64_OpenSSL(benchmark::State& state) {
    const auto bytes = Noise(kViewportBytes, 1);
    for (auto _ : state) {
        std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
        text.resize(static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64_OpenSSL)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_BuildPayloadJson(benchmark::State& state) {
    UploadRequest r;
    r.viewportBytes = Noise(kViewportBytes, 2);
    r.viewportMime = "image/jpeg";
    r.hasMask = true;
    r.maskBytes = Noise(kMaskBytes, 3);
    r.maskMime = "image/png";
    r.viewName = "3D / All";
    r.displayStyle = "CurrentView";
    r.pluginVersion = "0.2.0";
    std::string out;
    for (auto _ : state) {
        if (!Uploader::BuildPayloadJson(r, out)) state.SkipWithError("payload refused");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (kViewportBytes + kMaskBytes)));
    state.counters["payload_MiB"] = static_cast<double>(out.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_BuildPayloadJson)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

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

const std::string& ModelFile() {
    static const std::string glb = MakeGlb(kModelBytes);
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

void BM_Put200MiB_Vantagefield(benchmark::State& state) {
    Service& svc = Service::Get();
    if (!svc.ok()) return state.SkipWithError("vfservice did not start");
    const std::string& glb = ModelFile();
    double extraPeakMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        svc.ClearStore();
        const std::string url = svc.UploadUrl();
        ResetPeakRss();
        const long before = StatusKiB("VmRSS:");
        std::uint64_t lastSent = 0;
        state.ResumeTiming();
        const UploadResult r = Uploader::PutRawBlocking(
            url, "model/gltf-binary", glb.data(), glb.size(),
            [&lastSent](std::uint64_t sent, std::uint64_t) { lastSent = sent; });
        state.PauseTiming();
        extraPeakMiB = std::max(extraPeakMiB, (StatusKiB("VmHWM:") - before) / 1024.0);
        if (r.outcome != UploadOutcome::Ok || lastSent != glb.size()) {
            state.SkipWithError(("PUT failed: " + r.body).c_str());
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * glb.size()));
    state.counters["peak_rss_MiB"] = StatusKiB("VmHWM:") / 1024.0;
    state.counters["peak_over_body_MiB"] = extraPeakMiB;
}
BENCHMARK(BM_Put200MiB_Vantagefield)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->UseRealTime();

// The peer: the curl program uploading the same file to the same server.
void BM_Put200MiB_CurlT(benchmark::State& state) {
    Service& svc = Service::Get();
    if (!svc.ok()) return state.SkipWithError("vfservice did not start");
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vf-bench-" + std::to_string(getpid()) + ".glb"))
            .string();
    {
        std::ofstream(path, std::ios::binary)
            .write(ModelFile().data(), static_cast<std::streamsize>(ModelFile().size()));
    }
    for (auto _ : state) {
        state.PauseTiming();
        svc.ClearStore();
        const std::string url = svc.UploadUrl();
        const char* argv[] = {"curl", "-s",         "-S",        "-f",
                              "-o",   "/dev/null",  "-H",        "Content-Type: model/gltf-binary",
                              "-T",   path.c_str(), url.c_str(), nullptr};
        state.ResumeTiming();
        pid_t pid = -1;
        int status = -1;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
            waitpid(pid, &status, 0);
        }
        state.PauseTiming();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl -T failed");
        state.ResumeTiming();
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ModelFile().size()));
}
BENCHMARK(BM_Put200MiB_CurlT)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->UseRealTime();

#endif

}  // namespace

BENCHMARK_MAIN();
