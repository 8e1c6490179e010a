// The uploader against vfservice on loopback: outcome classes of real answers, the single 401
// retry, the signed PUT, the background POST of an extraction, the token refresher, and every
// log line they write.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "Logger/Logger.h"
#include "MainThreadDispatcher/MainThreadDispatcher.h"
#include "Settings/Settings.h"
#include "TestSeams.h"
#include "Uploader/Uploader.h"
#include "service_harness.h"

namespace Vantagefield {
namespace {

using nlohmann::json;
using vftest::RecordedHeader;

// The retry test compares the second request's body with this text byte for byte, so it is a fixed
// string and not rebuilt from JSON.
const std::string kBegin =
    R"({"phase":"begin","source":"archicad","file_name":"m.glb","triangle_count":1,)"
    R"("bbox_m":{"x":1,"y":1,"z":1},"original_offset_m":{"x":0,"y":0,"z":0},)"
    R"("project_name":null,"view_name":null,"plugin_version":"0.2.0","app_version":"27"})";

// Image and mask share one size. The default 64 by 48 is an accepted ratio of 4:3; callers pass
// other sizes to provoke a refusal.
UploadRequest SmallExtraction(int width = 64, int height = 48) {
    UploadRequest r;
    r.viewportBytes = vftest::EncodeJpeg(width, height);
    r.viewportMime = "image/jpeg";
    r.hasMask = true;
    r.maskBytes = vftest::EncodeMaskPng(width, height);
    r.maskMime = "image/png";
    r.viewName = "3D / Test";
    r.displayStyle = "CurrentView";
    r.useCurrentViewSettings = true;
    r.pluginVersion = "0.2.0";
    return r;
}

// Waits for a value handed over from another thread, running posted closures meanwhile as the
// host's main thread would.
template <typename T>
class Handoff {
public:
    // May be called from any thread. A later call replaces an earlier value.
    void Set(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
        cv_.notify_all();
    }
    // Returns an empty optional on timeout, so callers check has_value() before using the result.
    // The deadline is looked at between drains; a slow closure can therefore stretch the wait.
    std::optional<T> WaitDraining(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!value_ && std::chrono::steady_clock::now() < deadline) {
            // The lock is dropped while closures run, because one of them may call Set, and
            // locking this non-recursive mutex twice on one thread would deadlock.
            lock.unlock();
            MainThreadDispatcher::DrainNow();
            lock.lock();
            // Posting a closure does not signal cv_, so the wait is cut into 5 ms slices to get
            // back to draining. A spurious wake-up does no harm, as the loop tests value_ again.
            cv_.wait_for(lock, std::chrono::milliseconds(5));
        }
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<T> value_;
};

// The logger and its home directory are shared by the whole suite, while the service and the log
// offset belong to one test. Log checks therefore look only at text past logStart_, and a test
// that loops over rows has to move that offset itself.
class Uploading : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new std::filesystem::path(vftest::MakeTempDir("uploader-home"));
        // HOME is set before the logger starts, so that a log path derived from it lands in the
        // temporary directory and not in the user's real home.
        setenv("HOME", home_->c_str(), 1);
        ASSERT_TRUE(Logger::Get().Init());
    }
    static void TearDownTestSuite() {
        // The logger is shut down before its directory is deleted. The error_code overload keeps a
        // failed delete from throwing out of the teardown.
        Logger::Get().Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(*home_, ec);
        delete home_;
    }
    void SetUp() override {
        VF_REQUIRE_SERVICE(svc);
        // The log file grows across tests, so its present size marks where this test's lines
        // begin.
        logStart_ = std::filesystem::file_size(Logger::Get().LogFile());
        // Settings is a process-wide singleton, and a token left by an earlier test would
        // otherwise still be set here.
        Settings::Get().ClearAuthToken();
    }
    void TearDown() override {
        Settings::Get().ClearAuthToken();
        // Runs closures still queued, so they don't surface in the next test's drains.
        MainThreadDispatcher::DrainNow();
    }

    // What this test wrote to the log.
    std::string NewLog() const {
        std::ifstream in(Logger::Get().LogFile(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        // The offset is in bytes, which is why the file is opened in binary mode. substr throws if
        // the log is ever shorter than logStart_, so the log must not be truncated or replaced
        // during a test.
        return s.str().substr(logStart_);
    }
    // A plain substring search. Callers include the padded level, such as "[INFO ]", and a closing
    // newline where the line must end exactly there.
    bool Logged(const std::string& levelAndText) const {
        return NewLog().find(levelAndText) != std::string::npos;
    }
    // Sends a real begin request to get a signed address, which leaves an extra POST in the
    // service's record. Tests that use it look at the last request, not the first.
    std::string UploadUrl() {
        const UploadResult r = Uploader::PostBlocking(svc.ModelsUrl(), svc.token, kBegin, nullptr);
        EXPECT_EQ(r.outcome, UploadOutcome::Ok) << r.body;
        return json::parse(r.body).at("upload_url").get<std::string>();
    }

    vftest::VfService svc;
    // Byte offset into the log file, set in SetUp and moved forward by tests that check the log
    // row by row.
    std::uintmax_t logStart_ = 0;
    static std::filesystem::path* home_;
};
std::filesystem::path* Uploading::home_ = nullptr;

TEST_F(Uploading, BlockingPostOfABeginBody) {
    const UploadResult r = Uploader::PostBlocking(svc.ModelsUrl(), svc.token, kBegin, nullptr);
    EXPECT_EQ(r.outcome, UploadOutcome::Ok);
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_FALSE(json::parse(r.body).at("model_id").get<std::string>().empty());
    // The service's own record proves that exactly one request was made, which the returned result
    // alone could not show.
    const auto reqs = svc.Requests("/models-uploadFromPlugin");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(RecordedHeader(reqs[0], "Content-Type"), "application/json");
}

TEST_F(Uploading, SingleRetryAfter401) {
    const std::string retryLine =
        "[INFO ] Uploader: 401 received, retrying once with refreshed token";
    struct Row {
        const char* what;
        std::string serverToken;
        bool withRefresher;
        std::string refreshed;
        std::size_t requests;
        UploadOutcome outcome;
        std::int64_t status;
        int refresherCalls;
    };
    // The first request carries "stale" in each row, and serverToken is what the service accepts.
    // A retry needs a 401, a refresher, and a token from it that is neither empty nor the one just
    // refused. In "401 twice" the fresh token is refused as well, and the count of 2 shows there
    // is no third attempt. In "no 401" the refresher must not even be asked.
    const Row rows[] = {
        {"refreshed once", "fresh", true, "fresh", 2, UploadOutcome::Ok, 200, 1},
        {"401 twice", "other", true, "fresh", 2, UploadOutcome::Auth, 401, 1},
        {"same token back", "other", true, "stale", 1, UploadOutcome::Auth, 401, 1},
        {"empty token back", "other", true, "", 1, UploadOutcome::Auth, 401, 1},
        {"no refresher", "other", false, "", 1, UploadOutcome::Auth, 401, 0},
        {"no 401", "stale", true, "fresh", 1, UploadOutcome::Ok, 200, 0},
    };
    for (const Row& r : rows) {
        svc.Control({{"reset", true}, {"token", r.serverToken}});
        // Without moving the offset, the retry line of the first row would still be found in later
        // rows that expect none.
        logStart_ = std::filesystem::file_size(Logger::Get().LogFile());
        int calls = 0;
        Uploader::TokenRefresher refresher;
        if (r.withRefresher) {
            // Capturing by reference is fine here because PostBlocking returns before calls and r
            // go out of scope.
            refresher = [&calls, &r] {
                ++calls;
                return r.refreshed;
            };
        }
        const UploadResult res =
            Uploader::PostBlocking(svc.ModelsUrl(), "stale", kBegin, refresher);
        EXPECT_EQ(res.outcome, r.outcome) << r.what;
        EXPECT_EQ(res.httpStatus, r.status) << r.what;
        EXPECT_EQ(calls, r.refresherCalls) << r.what;
        const auto reqs = svc.Requests("/models-uploadFromPlugin");
        // This is an ASSERT because the lines below index reqs[0] and reqs[1].
        ASSERT_EQ(reqs.size(), r.requests) << r.what;
        EXPECT_EQ(RecordedHeader(reqs[0], "Authorization"), vftest::RecordedBearer("stale"))
            << r.what;
        if (r.requests == 2) {
            EXPECT_EQ(RecordedHeader(reqs[1], "Authorization"), vftest::RecordedBearer(r.refreshed))
                << r.what;
            EXPECT_EQ(reqs[1]["body"], kBegin) << r.what;
        }
        // Compares both ways: the line must be there when a retry happened and absent when it did
        // not.
        EXPECT_EQ(Logged(retryLine), r.requests == 2) << r.what;
        if (r.outcome == UploadOutcome::Auth) {
            // After a refused sign-in the caller gets the service's JSON answer, so its message
            // can still be shown.
            EXPECT_EQ(json::parse(res.body).at("message"), "invalid or expired sign-in token")
                << r.what;
        }
    }
}

TEST_F(Uploading, TransportFailuresAreNetworkAndLogged) {
    // The answer is started and then cut off. libcurl's error 18 is CURLE_PARTIAL_FILE, a transfer
    // that ended before its announced length. Even with a 200 set for the answer, the result must
    // report status 0 and an empty body, so a broken answer can't pass for a success.
    svc.Fault({{"endpoint", "begin"}, {"drop", true}, {"status", 200}});
    const UploadResult dropped =
        Uploader::PostBlocking(svc.ModelsUrl(), svc.token, kBegin, nullptr);
    EXPECT_EQ(dropped.outcome, UploadOutcome::Network);
    EXPECT_EQ(dropped.httpStatus, 0);
    EXPECT_EQ(dropped.body, "");
    EXPECT_TRUE(Logged("[ERROR] Uploader: macOS transport failed: libcurl 18 (")) << NewLog();

    // Malformed addresses also count as Network, with their own log text in place of a libcurl
    // number.
    const UploadResult bad = Uploader::PostBlocking("::not a url::", svc.token, kBegin, nullptr);
    EXPECT_EQ(bad.outcome, UploadOutcome::Network);
    EXPECT_TRUE(
        Logged("[ERROR] Uploader: macOS transport failed: endpoint URL could not be parsed\n"));

    const UploadResult refused = Uploader::PostBlocking(
        "http://0.0.0.0:" + std::to_string(svc.port) + "/x", svc.token, kBegin, nullptr);
    EXPECT_EQ(refused.outcome, UploadOutcome::Network);
    EXPECT_TRUE(
        Logged("[ERROR] Uploader: macOS transport failed: sign-in token not sent: plain http is "
               "allowed only to a loopback host\n"));
    EXPECT_EQ(svc.Requests("/x").size(), 0u);
}

// An extraction or a model file redirected to another origin, whose server would take it: it goes
// there not, the redirect is the failure, and the log says where it pointed without its query.
TEST_F(Uploading, ARedirectToAnotherOriginIsAFailureThatNamesItsTarget) {
    const std::string glb = vftest::MakeGlb(64);
    std::string payload;
    ASSERT_TRUE(Uploader::BuildPayloadJson(SmallExtraction(), payload));
    // Both methods run in one test because the log is not rewound between them; the method name in
    // the expected line keeps the two apart.
    for (const bool put : {false, true}) {
        SCOPED_TRACE(put ? "PUT" : "POST");
        // This server would answer 200, so a client that followed the redirect would report Ok and
        // fail the checks below.
        vftest::RawCapture other(
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 500);
        // The target has its own "?" and "=", and must be escaped to travel as the single value of
        // "to". The returned buffer belongs to libcurl's allocator and is released with curl_free
        // once it has been copied into url.
        char* to =
            curl_easy_escape(nullptr, other.Url("/store?sig=0badc0ffee0badc0ffee").c_str(), 0);
        const std::string url = svc.Url(std::string("/__redirect?code=307&to=") + to);
        curl_free(to);
        const UploadResult r = put ? Uploader::PutRawBlocking(url, "model/gltf-binary", glb.data(),
                                                              glb.size(), nullptr)
                                   : Uploader::PostBlocking(url, svc.token, payload, nullptr);
        // A 307 keeps method and body, so following it would hand the whole payload to the other
        // server. The redirect's own status is returned instead, and falls under Other like the
        // rest of the 3xx range.
        EXPECT_EQ(r.outcome, UploadOutcome::Other);
        EXPECT_EQ(r.httpStatus, 307);
        EXPECT_EQ(other.Request(), "");
        EXPECT_TRUE(Logged(std::string("[WARN ] Uploader: ") + (put ? "PUT" : "POST") +
                           " answered 307, redirect to another origin not followed: " +
                           other.Url("/store") + "?[redacted]\n"))
            << NewLog();
        // Searches for a part of the query value, so a shortened form of it in the log would be
        // caught too.
        EXPECT_EQ(NewLog().find("0badc0ffee"), std::string::npos);
    }
}

TEST_F(Uploading, SignedPutWithProgressAndNoAuthorization) {
    Settings::Get().SetAuthToken(svc.token);  // present, and still never sent with the PUT
    const std::string glb = vftest::MakeGlb(2 * 1024 * 1024 + 8);
    // Atomics keep the test independent of the thread on which progress is reported.
    std::atomic<std::uint64_t> lastSent{0};
    std::atomic<std::uint64_t> lastTotal{0};
    const UploadResult put =
        Uploader::PutRawBlocking(UploadUrl(), "model/gltf-binary", glb.data(), glb.size(),
                                 [&](std::uint64_t sent, std::uint64_t total) {
                                     lastSent = sent;
                                     lastTotal = total;
                                 });
    EXPECT_EQ(put.outcome, UploadOutcome::Ok) << put.body;
    // Only the last report is checked: it must reach the full size, or a progress display would
    // stop short of the end.
    EXPECT_EQ(lastSent.load(), glb.size());
    EXPECT_EQ(lastTotal.load(), glb.size());
    const auto reqs = svc.Requests();
    // The record also holds the begin POST made by UploadUrl, so the PUT is the last entry.
    ASSERT_EQ(reqs.back()["method"], "PUT");
    EXPECT_FALSE(RecordedHeader(reqs.back(), "Authorization").has_value());
    EXPECT_EQ(RecordedHeader(reqs.back(), "Content-Type"), "model/gltf-binary");

    std::string forged = UploadUrl();
    // Swaps the last character for one sure to differ: 'a' becomes 'b', anything else becomes 'a'.
    // Writing a fixed 'a' would leave some addresses unchanged and the upload would then succeed.
    forged.back() = forged.back() == 'a' ? 'b' : 'a';
    const UploadResult forbidden =
        Uploader::PutRawBlocking(forged, "model/gltf-binary", glb.data(), glb.size(), nullptr);
    EXPECT_EQ(forbidden.outcome, UploadOutcome::Forbidden);
    EXPECT_EQ(forbidden.httpStatus, 403);
    EXPECT_EQ(json::parse(forbidden.body).at("message"), "signature does not match");
}

TEST_F(Uploading, BackgroundPostOfAnExtraction) {
    struct Row {
        const char* what;
        UploadRequest request;
        UploadOutcome outcome;
        std::int64_t status;
    };
    const Row rows[] = {
        {"accepted", SmallExtraction(), UploadOutcome::Ok, 200},
        {"too wide", SmallExtraction(800, 100), UploadOutcome::AspectRatio, 400},
    };
    for (const Row& r : rows) {
        svc.Control({{"reset", true}});
        logStart_ = std::filesystem::file_size(Logger::Get().LogFile());
        const auto caller = std::this_thread::get_id();
        Handoff<std::pair<UploadResult, bool>> done;
        Uploader::Post(
            svc.ExtractionsUrl(), svc.token, r.request,
            [&](const UploadResult& res) {
                // The thread comparison has to be made inside the callback, as the waiting thread
                // can't tell afterwards where it ran.
                done.Set({res, std::this_thread::get_id() != caller});
            },
            nullptr);
        const auto got = done.WaitDraining();
        ASSERT_TRUE(got.has_value()) << r.what;
        EXPECT_TRUE(got->second) << r.what << ": completion must come on the upload's thread";
        EXPECT_EQ(got->first.outcome, r.outcome) << r.what << " " << got->first.body;
        EXPECT_EQ(got->first.httpStatus, r.status) << r.what;
        // The log is read as soon as the result has been handed over, so both lines must be
        // written before the completion callback runs.
        EXPECT_TRUE(Logged("[INFO ] Uploader: POST extractions-upload (background)\n")) << r.what;
        EXPECT_TRUE(
            Logged("[INFO ] Uploader: completed, httpStatus=" + std::to_string(r.status) + "\n"))
            << r.what;
    }
    // The accepted one arrived whole: both images decoded by the service at their size.
    svc.Control({{"reset", true}});
    // The service was reset just above, so this upload is the first entry in its list of
    // extractions.
    Handoff<UploadResult> again;
    Uploader::Post(
        svc.ExtractionsUrl(), svc.token, SmallExtraction(),
        [&](const UploadResult& res) { again.Set(res); }, nullptr);
    ASSERT_TRUE(again.WaitDraining().has_value());
    const json e = svc.Status().at("extractions").at(0);
    // Width is read from the viewport and height from the mask, so one check covers the arrival of
    // both images.
    EXPECT_EQ(e.at("viewport").at("width"), 64);
    EXPECT_EQ(e.at("mask").at("height"), 48);
    EXPECT_EQ(e.at("metadata").at("viewName"), "3D / Test");
    EXPECT_EQ(e.at("metadata").at("hasMask"), true);
}

TEST_F(Uploading, AnUploadThreadThatCannotStartIsRaisedToTheCaller) {
    vftest::TestSeams seams;
    seams.Set([](Vantagefield::Seams& s) {
        // Throws the error std::thread itself raises when the system is out of threads.
        s.startThread = [](std::function<void()>) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        };
    });
    bool completed = false;
    EXPECT_THROW(Uploader::Post(
                     svc.ExtractionsUrl(), svc.token, SmallExtraction(),
                     [&](const UploadResult&) { completed = true; }, nullptr),
                 std::system_error);
    // The failure reaches the caller as the exception alone. Were the callback run as well, the
    // caller would handle the same failure twice.
    EXPECT_FALSE(completed);
    EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(Uploading, PayloadOverTheCapIsRefusedAtOnce) {
    UploadRequest big = SmallExtraction();
    // One byte past the limit. Base64 turns 3 bytes into 4 characters: 7864320 bytes give exactly
    // 10485760, which is 10 MB, and one byte more adds another group of 4.
    big.viewportBytes.assign(7864321, 0xFF);
    const auto caller = std::this_thread::get_id();
    // No lock or Handoff is needed, because the callback runs on this thread before Post returns.
    std::optional<UploadResult> result;
    bool onCaller = false;
    Uploader::Post(
        svc.ExtractionsUrl(), svc.token, big,
        [&](const UploadResult& r) {
            result = r;
            onCaller = std::this_thread::get_id() == caller;
        },
        nullptr);
    ASSERT_TRUE(result.has_value());  // synchronously
    EXPECT_TRUE(onCaller);
    EXPECT_EQ(result->outcome, UploadOutcome::Other);
    EXPECT_EQ(result->httpStatus, 0);
    EXPECT_EQ(result->body, "payload exceeds 10 MB base64 cap");
    EXPECT_TRUE(Logged("[ERROR] Uploader: payload exceeds 10 MB base64 cap; aborting upload\n"));
    EXPECT_TRUE(svc.Requests().empty());
    // Without a completion callback it is refused all the same.
    Uploader::Post(svc.ExtractionsUrl(), svc.token, big, nullptr, nullptr);
    EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(Uploading, TokenRefresherWaitsForTheVersionToChange) {
    // The defaults add up to a wait of at most about 5 seconds. The rows below use 20 ms polls, so
    // the silent one gives up after about 1 second.
    const Uploader::TokenRefreshTiming standard;  // what the commands use: 50 polls 100 ms apart
    EXPECT_EQ(standard.interval, std::chrono::milliseconds(100));
    EXPECT_EQ(standard.attempts, 50);
    const std::string text = "ExtractCommand: 401 retry picked up a freshly pulled auth token";
    struct Row {
        const char* what;
        bool pageAnswers;
        std::string expected;
    };
    const Row rows[] = {
        {"page answers", true, "fresh-token"},
        {"page silent", false, "old-token"},
    };
    for (const Row& r : rows) {
        Settings::Get().SetAuthToken("old-token");
        logStart_ = std::filesystem::file_size(Logger::Get().LogFile());
        std::atomic<int> asked{0};
        const bool answers = r.pageAnswers;
        auto refresher = Uploader::MakeTokenRefresher(
            text,
            [&, answers] {
                ++asked;
                if (answers) Settings::Get().SetAuthToken("fresh-token");
            },
            Uploader::TokenRefreshTiming{std::chrono::milliseconds(20), 50});
        Handoff<std::string> token;
        // The refresher blocks while it polls, so it gets its own thread and this one keeps
        // draining, which lets a pull queued for the main thread run.
        std::thread t([&] { token.Set(refresher()); });
        const auto got = token.WaitDraining();
        // Joined before the ASSERT, because returning with a joinable std::thread would end the
        // process. It comes after the draining, since joining first would block the thread that
        // runs the closures.
        t.join();
        ASSERT_TRUE(got.has_value()) << r.what;
        EXPECT_EQ(*got, r.expected) << r.what;
        // The page is asked once, not again at each poll.
        EXPECT_EQ(asked.load(), 1) << r.what;
        EXPECT_EQ(Logged("[INFO ] " + text + "\n"), r.pageAnswers) << r.what;
    }
}

// Joins the two halves tested above: the 401 on the old token calls the refresher, the closure
// stores the new one, the refresher notices the change, and the retry carries it. The default
// timing is used.
TEST_F(Uploading, RefreshedTokenReachesTheRetry) {
    svc.Control({{"token", "rotated-token"}});
    Settings::Get().SetAuthToken("stale-token");
    auto refresher =
        Uploader::MakeTokenRefresher("SendModel: 401 retry picked up a freshly pulled auth token",
                                     [] { Settings::Get().SetAuthToken("rotated-token"); });
    Handoff<UploadResult> done;
    std::thread t([&] {
        done.Set(Uploader::PostBlocking(svc.ModelsUrl(), "stale-token", kBegin, refresher));
    });
    const auto got = done.WaitDraining();
    t.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->outcome, UploadOutcome::Ok) << got->body;
    EXPECT_TRUE(Logged("[INFO ] SendModel: 401 retry picked up a freshly pulled auth token\n"));
    EXPECT_TRUE(Logged("[INFO ] Uploader: 401 received, retrying once with refreshed token\n"));
    EXPECT_EQ(NewLog().find("rotated-token"), std::string::npos);  // the token is never logged
    EXPECT_EQ(NewLog().find("stale-token"), std::string::npos);
}

}  // namespace
}  // namespace Vantagefield
