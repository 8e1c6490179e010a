// The send-model command inside the simulated host against vfservice on loopback: the add-on
// started in-process, a fresh service per test, the token set in Settings as the sign-in panel
// will, a stand-in palette that records what the web app would be told, the steps as PostStep
// makes them, and a slow uplink for uploads that should take a while.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Commands/Commands.h"
#include "Export/ModelExportStep.h"
#include "Export/SendModelCommand.h"
#include "Export/SendModelUpload.h"
#include "RecordingPalette.h"
#include "ShellFixture.h"
#include "WebAppPalette/WebAppSink.h"
#include "service_harness.h"

namespace sendtest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using Vantagefield::ModelExportOptions;
using Vantagefield::ModelExportResult;
using Vantagefield::PaletteState;

inline constexpr const char* kToken = "vf-test-token-1";
inline constexpr const char* kNotSignedIn =
    "Vantagefield: please sign in via the Vantagefield panel before sending a model.";
inline constexpr const char* kAlreadySent = "Vantagefield: a model is already being sent.";
inline constexpr const char* kAlreadyPrepared = "Vantagefield: a model is already being prepared.";
inline constexpr const char* kNotSignedInRetry =
    "Vantagefield: you are not signed in. Sign in via the Vantagefield panel and try again.";
inline constexpr const char* kForbidden =
    "Vantagefield: upload forbidden (403). Please contact support.";
inline constexpr const char* kOurSide = "Something went wrong on our side. Try again in a moment.";

using vftest::kSignedInPalette;
using vftest::RecordingPalette;

struct Step {
    Int32 percent;
    std::string text;
    std::chrono::steady_clock::time_point at;
};

// A valid GLB container of exactly `total` bytes (a multiple of 4, at least 100), as
// vftest::MakeGlb builds it: a 12-byte header, the JSON chunk, the BIN chunk.
inline std::vector<std::uint8_t> GlbOfSize(std::size_t total) {
    auto jsonChunk = [](std::size_t bin) {
        const std::string j =
            "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(bin) +
            "}]}";
        return (j.size() + 3) / 4 * 4;
    };
    std::size_t bin = total - 28 - jsonChunk(total);
    bin = total - 28 - jsonChunk(bin);  // settles: the length's digits no longer change
    const std::string glb = vftest::MakeGlb(bin);
    return std::vector<std::uint8_t>(glb.begin(), glb.end());
}

inline ModelExportResult Exported(std::uint32_t triangles, std::vector<std::uint8_t> glb) {
    ModelExportResult r;
    r.stats.triangles = triangles;
    r.stats.bbox[0] = 12.5;
    r.stats.bbox[1] = 8;
    r.stats.bbox[2] = 9.25;
    r.stats.originalOffset[0] = 100.5;
    r.stats.originalOffset[1] = -20;
    r.stats.originalOffset[2] = 0.25;
    r.projectName = "Test House";
    r.viewName = "3D / All";
    r.appVersion = "Archicad 27.1 build 4010";
    r.fileName = "Test House.glb";
    r.glb = std::move(glb);
    return r;
}

// A TCP relay from a free loopback port to another that passes the client's bytes on at a
// limited rate and the answers at once: a slow uplink, so that an upload takes seconds.
class SlowUplink {
public:
    SlowUplink(int targetPort, std::size_t bytesPerSecond)
        : target_(targetPort), rate_(bytesPerSecond) {
        // Little hides in the buffers of accepted sockets, which inherit this one's.
        listen_ = vftest::ListenOnLoopback(4, &port_, 64 * 1024);
        if (listen_ < 0) return;
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~SlowUplink() {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : fds_) shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : pumps_) t.join();
        for (int fd : fds_) close(fd);
        if (listen_ >= 0) close(listen_);
    }
    SlowUplink(const SlowUplink&) = delete;
    SlowUplink& operator=(const SlowUplink&) = delete;

    int port() const { return port_; }

private:
    void Accept() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int client = accept(listen_, nullptr, nullptr);
            if (client < 0) continue;
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<std::uint16_t>(target_));
            if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                close(client);
                close(server);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            fds_.push_back(client);
            fds_.push_back(server);
            pumps_.emplace_back([this, client, server] { Pump(client, server, rate_); });
            pumps_.emplace_back([this, client, server] { Pump(server, client, 0); });
        }
    }
    // Copies from one socket to the other until the source ends; `rate` bytes a second at most
    // (0: no limit).
    void Pump(int from, int to, std::size_t rate) {
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t moved = 0;
        char buf[16384];
        for (;;) {
            const ssize_t n = read(from, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t off = 0; off < n;) {
                const ssize_t w = write(to, buf + off, static_cast<size_t>(n - off));
                if (w <= 0) return;
                off += w;
            }
            moved += static_cast<std::uint64_t>(n);
            if (rate > 0) {
                std::this_thread::sleep_until(start +
                                              std::chrono::microseconds(moved * 1000000 / rate));
            }
        }
        shutdown(to, SHUT_WR);
    }

    int target_;
    std::size_t rate_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> pumps_;
};

class SendModelTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        shelltest::ShellTest::SetUp();
        StartAddOn();
        host().ClearReport();
        VF_REQUIRE_SERVICE(svc);
        Vantagefield::Settings::Get().apiBaseUrl = svc.Base();
        Vantagefield::Settings::Get().SetAuthToken(kToken);
        seams.Set([&](Vantagefield::Seams& s) {
            s.postStepObserver = [this](Int32 percent, const std::string& text) {
                std::lock_guard<std::mutex> lock(stepsMutex);
                if (percent >= throwFrom && percent <= throwTo) {
                    ++thrown;
                    throw std::runtime_error("observer stops the run");
                }
                steps.push_back({percent, text, std::chrono::steady_clock::now()});
            };
        });
    }
    void TearDown() override {
        // Detached threads of a run must be over before the next test's host exists.
        EXPECT_TRUE(host().RunUntil([] { return !Vantagefield::IsSendModelInProgress(); }, 60s))
            << "the model flag is left set";
        host().RunUntilIdle();
        // The sign-in tokens the tests use are never written under HOME (log, settings, copies).
        for (const char* token : {kToken, "vf-test-token-2"}) host().ScanForSecret(home, token);
        seams.Reset();
        EXPECT_EQ(FreeData(), NoError);
        shelltest::ShellTest::TearDown();
    }

    // The shared export step gets `result` (moved out on its first call) instead of exporting.
    void Supply(ModelExportResult result, std::function<void()> during = {}) {
        auto held = std::make_shared<ModelExportResult>(std::move(result));
        seams.Set([&](Vantagefield::Seams& s) {
            s.exportModel = [this, held, during](const ModelExportOptions&) {
                ++exports;
                if (during) during();
                return std::move(*held);
            };
        });
    }
    // The service's begin answer points the PUT at `uplink` in front of the service: a model made
    // by the test itself, whose signed address then works through the relay.
    void RouteUploadThrough(const SlowUplink& uplink) {
        const vftest::RawResponse made = vftest::RawRequest(
            "POST", svc.ModelsUrl(),
            {"Content-Type: application/json", "Authorization: Bearer " + std::string(kToken)},
            Vantagefield::BuildBeginJson(
                Vantagefield::ModelUploadMetadataFrom(Exported(7, GlbOfSize(100)))));
        ASSERT_EQ(made.status, 200) << made.body;
        json answer = json::parse(made.body);
        std::string url = answer.at("upload_url").get<std::string>();
        const std::string from = ":" + std::to_string(svc.port) + "/";
        url.replace(url.find(from), from.size(), ":" + std::to_string(uplink.port()) + "/");
        answer["upload_url"] = url;
        svc.Fault({{"endpoint", "begin"}, {"status", 200}, {"body", answer.dump()}});
    }
    std::shared_ptr<RecordingPalette> UsePalette(PaletteState state) {
        auto p = std::make_shared<RecordingPalette>(state);
        seams.Set([&](Vantagefield::Seams& s) { s.modelWebApp = p; });
        return p;
    }

    // Runs the command and the host's event loop until the run is over and its last message has
    // been shown.
    GSErrCode SendAndWait(std::chrono::milliseconds timeout = 60s) {
        const size_t before = host().Report().size();
        const vfsim::Host::RestorePoint restore = host().TakeRestorePoint();
        const GSErrCode err = Vantagefield::RunSendModelToVantagefield();
        EXPECT_TRUE(host().RunUntil(
            [&] {
                return !Vantagefield::IsSendModelInProgress() && host().Report().size() > before;
            },
            timeout));
        host().RunUntilIdle();
        EXPECT_TRUE(host().VerifyRestored(restore, "send model"));
        return err;
    }

    std::vector<Step> Steps() {
        std::lock_guard<std::mutex> lock(stepsMutex);
        return steps;
    }

    bool HasLogLine(const char* level, const std::string& message) const {
        const std::string tag = std::string("[") + level + "] ";
        for (const auto& l : LogLines()) {
            const size_t p = l.find("] ");
            if (p != std::string::npos && l.compare(p - 6, 8, tag) == 0 &&
                l.substr(p + 2) == message)
                return true;
        }
        return false;
    }
    size_t CountLogStartingWith(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& m : LogMessages()) n += m.rfind(prefix, 0) == 0;
        return n;
    }
    std::vector<json> ModelRequests(const std::string& phase) const {
        std::vector<json> out;
        for (const auto& r : svc.Requests("/models-uploadFromPlugin")) {
            const json body = json::parse(r.value("body", std::string()), nullptr, false);
            if (body.is_object() && body.value("phase", std::string()) == phase) out.push_back(r);
        }
        return out;
    }
    std::vector<json> PutRequests() const {
        std::vector<json> out;
        for (const auto& r : svc.Requests())
            if (r.at("method") == "PUT") out.push_back(r);
        return out;
    }
    fs::path LastModel() const { return LogFolder() / "last_model.glb"; }

    vftest::VfService svc{kToken};
    int exports = 0;
    std::mutex stepsMutex;
    std::vector<Step> steps;
    // The observer throws at the steps from throwFrom to throwTo and counts them (all guarded by
    // stepsMutex).
    int throwFrom = -1;
    int throwTo = -1;
    int thrown = 0;
};

}  // namespace sendtest
