// The HTTP transport against vfservice on loopback: what goes on the wire, what comes back, and
// the requests that must never leave.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "MacHttp/MacHttp.h"
#include "TestSeams.h"
#include "Threads/AddOnThreads.h"
#include "service_harness.h"

namespace Vantagefield {
namespace {

using nlohmann::json;
using vftest::RecordedHeader;

// The adjacent raw strings join into one line of JSON without breaks. Tests compare the recorded
// body with this text byte for byte, so a transport that reformatted it would fail.
const char* kBegin =
    R"({"phase":"begin","source":"archicad","file_name":"m.glb","triangle_count":1,)"
    R"("bbox_m":{"x":1,"y":1,"z":1},"original_offset_m":{"x":0,"y":0,"z":0},)"
    R"("project_name":null,"view_name":null,"plugin_version":"0.2.0","app_version":"27"})";

// The status starts at -1, a value no test expects, so a check for 0 after a failure proves that
// the transport wrote it.
struct Answer {
    bool ok = false;
    std::int64_t status = -1;
    std::string body;
    std::string error;
};

// Body and error go in holding "stale", so a call that leaves either output untouched shows up
// when a test expects it to be empty. The body is passed as pointer and length, which lets GLB
// data with zero bytes through.
Answer Send(const std::string& method, const std::string& url, const std::string& token,
            const std::string& contentType, const std::string& body,
            const MacHttpProgress& progress = MacHttpProgress()) {
    Answer a;
    a.body = "stale";
    a.error = "stale";
    a.ok = MacHttpSend(method, url, token, contentType, body.data(), body.size(), progress,
                       a.status, a.body, a.error);
    return a;
}

// Escapes a whole address for use as one query value: its own "?" and "&" would otherwise end the
// "to" parameter of the redirect endpoint. The result is copied before curl_free because libcurl
// allocated it.
std::string UrlEncode(const std::string& s) {
    char* e = curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size()));
    std::string out = e;
    curl_free(e);
    return out;
}

class HttpTransport : public ::testing::Test {
protected:
    void SetUp() override { VF_REQUIRE_SERVICE(svc); }
    // Time-outs set through the seams would otherwise outlast a test that sets them and does not
    // reset them itself.
    void TearDown() override { seams.Reset(); }

    vftest::TestSeams seams;

    // A fresh signed upload address from a begin request.
    std::string UploadUrl() {
        // This sends a real begin request, which the service records too. A test that calls it
        // therefore finds the POST ahead of its own PUT in svc.Requests().
        const Answer a = Send("POST", svc.ModelsUrl(), svc.token, "application/json", kBegin);
        EXPECT_EQ(a.status, 200) << a.body;
        return json::parse(a.body).at("upload_url").get<std::string>();
    }

    vftest::VfService svc;
};

TEST_F(HttpTransport, SendsExactlyTheListedHeaders) {
    std::int64_t status = 0;
    std::string body;
    std::string error;
    ASSERT_TRUE(MacHttpPostJson(svc.ModelsUrl(), svc.token, kBegin, status, body, error)) << error;
    EXPECT_EQ(status, 200);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(json::parse(body).at("model_id").get<std::string>().empty());
    const auto reqs = svc.Requests("/models-uploadFromPlugin");
    // The fatal check keeps reqs[0] from being read when nothing was recorded, and shows that a
    // single call made a single request.
    ASSERT_EQ(reqs.size(), 1u) << svc.Status().dump();
    const json& r = reqs[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["body"], kBegin);
    // Comparing the whole set of names catches headers that libcurl adds by itself, such as
    // Accept. A set hides repeated names; the multiset in RequestLinesAndHeadersAreExactly is what
    // catches those.
    std::set<std::string> names;
    for (const auto& h : r["headers"]) names.insert(h[0].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"Host", "Content-Length", "Content-Type",
                                            "Authorization", "User-Agent"}));
    EXPECT_EQ(RecordedHeader(r, "Content-Type"), "application/json");
    EXPECT_EQ(RecordedHeader(r, "Authorization"), vftest::RecordedBearer(svc.token));
    EXPECT_EQ(RecordedHeader(r, "User-Agent"), "VantagefieldAI-Archicad/0.1");
    EXPECT_EQ(RecordedHeader(r, "Content-Length"), std::to_string(std::string(kBegin).size()));
}

// A 401 is still a complete HTTP exchange, so ok is true and error is empty: callers have to look
// at the status to learn that the service said no. An empty token drops the header altogether
// instead of sending an empty one.
TEST_F(HttpTransport, NoTokenMeansNoAuthorization) {
    const Answer a = Send("POST", svc.ModelsUrl(), "", "application/json", kBegin);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(json::parse(a.body)["message"], "missing bearer token");
    EXPECT_EQ(a.error, "");
    const auto reqs = svc.Requests("/models-uploadFromPlugin");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(RecordedHeader(reqs[0], "Authorization").has_value());
}

// The bytes on the wire, header by header, for the forms a request takes.
TEST(HttpWire, RequestLinesAndHeadersAreExactly) {
    struct Row {
        const char* what;
        std::string method;
        std::string token;
        std::string contentType;
        std::string body;
        std::vector<std::string> headers;  // besides Host
    };
    // Empty and blank content types must both give a bare "Content-Type:" line, not a missing
    // header or libcurl's default form type. The 3000000-byte PUT is large enough for libcurl to
    // add "Expect: 100-continue" on its own, and the wanted list has no such line.
    const Row rows[] = {
        {"POST with token",
         "POST",
         "t0k",
         "application/json",
         "{}",
         {"Content-Type: application/json", "Authorization: Bearer t0k",
          "User-Agent: VantagefieldAI-Archicad/0.1", "Content-Length: 2"}},
        {"PUT without token",
         "PUT",
         "",
         "model/gltf-binary",
         std::string(3000000, 'g'),
         {"Content-Type: model/gltf-binary", "User-Agent: VantagefieldAI-Archicad/0.1",
          "Content-Length: 3000000"}},
        {"empty content type",
         "POST",
         "",
         "",
         "x",
         {"Content-Type:", "User-Agent: VantagefieldAI-Archicad/0.1", "Content-Length: 1"}},
        {"blank content type",
         "POST",
         "",
         " \t",
         "x",
         {"Content-Type:", "User-Agent: VantagefieldAI-Archicad/0.1", "Content-Length: 1"}},
        {"empty body",
         "POST",
         "",
         "text/plain",
         "",
         {"Content-Type: text/plain", "User-Agent: VantagefieldAI-Archicad/0.1",
          "Content-Length: 0"}},
    };
    for (const Row& r : rows) {
        // Each row gets its own capture, so the bytes examined belong to that row's request alone.
        vftest::RawCapture capture;
        ASSERT_GT(capture.port(), 0);
        const Answer a =
            Send(r.method, capture.Url("/capture?x=1"), r.token, r.contentType, r.body);
        EXPECT_TRUE(a.ok) << r.what << " " << a.error;
        EXPECT_EQ(a.status, 204) << r.what;
        EXPECT_EQ(a.body, "") << r.what;
        const std::string raw = capture.Request();
        // The first blank line ends the head. Everything after its four bytes must equal the body,
        // so extra or missing bytes at the end fail as well.
        const std::size_t end = raw.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << r.what;
        EXPECT_EQ(raw.substr(end + 4), r.body) << r.what;
        std::vector<std::string> lines;
        // Splits the head at its line breaks. The last header line ends at "end" itself, where the
        // blank line begins, so "at" then becomes end + 2 and the loop stops.
        for (std::size_t at = 0; at < end;) {
            const std::size_t next = std::min(raw.find("\r\n", at), end);
            lines.push_back(raw.substr(at, next - at));
            at = next + 2;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], r.method + " /capture?x=1 HTTP/1.1") << r.what;
        // Header order is left open, but a header sent twice counts twice and makes the comparison
        // fail. The request line was checked above and is left out here.
        std::multiset<std::string> got(lines.begin() + 1, lines.end());
        std::multiset<std::string> want(r.headers.begin(), r.headers.end());
        // The port differs from capture to capture, so the Host line can't be written in the
        // table.
        want.insert("Host: 127.0.0.1:" + std::to_string(capture.port()));
        EXPECT_EQ(got, want) << r.what << "\n" << raw.substr(0, end);
    }
}

// The return value tells whether an answer arrived, not whether the server was content. A 500 thus
// comes back as success with its status and body intact and no error text.
TEST_F(HttpTransport, ErrorStatusWithBodyIsAnAnswer) {
    svc.Fault({{"endpoint", "begin"},
               {"status", 500},
               {"body", "upstream exploded"},
               {"content_type", "text/plain"}});
    const Answer a = Send("POST", svc.ModelsUrl(), svc.token, "application/json", kBegin);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "upstream exploded");
    EXPECT_EQ(a.error, "");
}

TEST_F(HttpTransport, RefusedRequestsNeverReachTheWire) {
    // Many of the rows point at the live service's port, so a request that slipped through the
    // checks could arrive there and be recorded.
    const std::string port = std::to_string(svc.port);
    struct Row {
        const char* what;
        std::string method;
        std::string url;
        std::string token;
        std::string error;
    };
    // One message covers malformed addresses and schemes other than http and https alike, so a
    // caller can't tell these cases apart by the text.
    const std::string unparseable = "endpoint URL could not be parsed";
    const std::string plainHttp =
        "sign-in token not sent: plain http is allowed only to a loopback host";
    const Row rows[] = {
        {"empty", "POST", "", "", unparseable},
        {"no scheme", "POST", "127.0.0.1:" + port + "/models-uploadFromPlugin", "", unparseable},
        {"words", "POST", "not a url", "", unparseable},
        {"no host", "POST", "http://", "", unparseable},
        {"space", "POST", "http://127.0.0.1:" + port + "/a b", "", unparseable},
        {"non-ASCII", "POST", "http://127.0.0.1:" + port + "/caf\xc3\xa9", "", unparseable},
        {"broken UTF-8", "POST", "http://127.0.0.1:" + port + "/\xff", "", unparseable},
        {"line break", "POST", "http://127.0.0.1:" + port + "/a\r\nX: y", "", unparseable},
        {"file", "PUT", "file:///etc/passwd", "", unparseable},
        {"ftp", "PUT", "ftp://127.0.0.1:" + port + "/x", "", unparseable},
        {"gopher", "POST", "gopher://127.0.0.1:" + port + "/x", "", unparseable},
        {"unknown scheme", "POST", "vf://127.0.0.1:" + port + "/x", "", unparseable},
        // Loopback in fact, but not by name: a token over plain http is refused.
        {"mapped IPv4", "POST", "http://[::ffff:127.0.0.1]:" + port + "/models-uploadFromPlugin",
         "tok", plainHttp},
        {"any address", "POST", "http://0.0.0.0:" + port + "/models-uploadFromPlugin", "tok",
         plainHttp},
        {"header injection", "POST", svc.ModelsUrl(), "tok\r\nX-Evil: 1",
         "request header value contains control characters"},
        {"bad method", "PO ST", svc.ModelsUrl(), "", "HTTP method is not valid"},
        {"empty method", "", svc.ModelsUrl(), "", "HTTP method is not valid"},
    };
    // A refusal has to overwrite every output: status becomes 0 and the "stale" body and error
    // that Send put in are replaced.
    for (const Row& r : rows) {
        const Answer a = Send(r.method, r.url, r.token, "application/json", kBegin);
        EXPECT_FALSE(a.ok) << r.what;
        EXPECT_EQ(a.status, 0) << r.what;
        EXPECT_EQ(a.body, "") << r.what;
        EXPECT_EQ(a.error, r.error) << r.what;
    }
    // The rows share one service and nothing else in this test sends a request, so one check after
    // the loop covers the whole table.
    EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(HttpTransport, ProgressReportsTheBodyLengthFromTheTransportThread) {
    const std::string glb = vftest::MakeGlb(3 * 1024 * 1024);
    const auto caller = std::this_thread::get_id();
    // The callback runs on a thread other than the test's, hence the lock. The checks below read
    // the list without it and so depend on no callback arriving after Send has returned.
    std::mutex m;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    bool onCaller = false;
    const Answer a = Send("PUT", UploadUrl(), "", "model/gltf-binary", glb,
                          [&](std::uint64_t sent, std::uint64_t total) {
                              std::lock_guard<std::mutex> lock(m);
                              calls.emplace_back(sent, total);
                              // The flag sticks once set, so a single report made on the calling
                              // thread is enough to fail the test.
                              onCaller |= std::this_thread::get_id() == caller;
                          });
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.status, 200) << a.body;
    ASSERT_FALSE(calls.empty());
    EXPECT_FALSE(onCaller);
    std::uint64_t last = 0;
    for (const auto& [sent, total] : calls) {
        EXPECT_EQ(total, glb.size());
        EXPECT_GT(sent, 0u);  // reported once body bytes went out, not before
        // Equal values in a row are allowed, since two reports may come without new bytes between
        // them. Going backwards is not.
        EXPECT_GE(sent, last);
        last = sent;
    }
    // The last report must reach the full length, or a progress display fed from it would stop
    // short of the end.
    EXPECT_EQ(calls.back().first, glb.size());
    // The list also holds the begin request made by UploadUrl, so the upload is the last entry,
    // not the first.
    const auto puts = svc.Requests();
    ASSERT_EQ(puts.back()["method"], "PUT");
    EXPECT_FALSE(RecordedHeader(puts.back(), "Authorization").has_value());
    EXPECT_EQ(puts.back()["body_bytes"], glb.size());
}

// With no bytes to send there is nothing to report, so a callback can divide by its total without
// meeting zero.
TEST(HttpWire, EmptyBodyReportsNoProgress) {
    vftest::RawCapture capture;
    int calls = 0;
    const Answer a = Send("PUT", capture.Url("/empty"), "", "model/gltf-binary", "",
                          [&calls](std::uint64_t, std::uint64_t) { ++calls; });
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_EQ(calls, 0);
}

// A proxy named by the environment never sees a loopback request: a token that may go over plain
// http to loopback must not leave the machine through it.
TEST(HttpWire, LoopbackRequestsBypassTheEnvironmentsProxy) {
    vftest::RawCapture proxy("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", 500);
    ASSERT_EQ(setenv("http_proxy", proxy.Url("").c_str(), 1), 0);
    const Answer a =
        Send("POST", "http://127.0.0.2:1/models-uploadFromPlugin", "tok", "application/json", "{}");
    // The environment belongs to the whole process, so the variable is removed before the checks
    // and can't reach later tests.
    unsetenv("http_proxy");
    EXPECT_FALSE(a.ok);
    // The call rfind(text, 0) == 0 asks whether the string starts with the text. Code 7 is
    // libcurl's failure to connect; the words after it are libcurl's own and are not pinned here.
    EXPECT_EQ(a.error.rfind("libcurl 7 (", 0), 0u) << a.error;  // went straight to 127.0.0.2
    EXPECT_EQ(proxy.Request(), "");
}

// The connection ends in the middle of the body, which libcurl reports as 18, a partial transfer.
// The 200 and the piece of JSON already received are withheld, so a caller can't parse half an
// answer.
TEST_F(HttpTransport, DroppedConnectionIsATransportFailure) {
    svc.Fault({{"endpoint", "begin"}, {"status", 200}, {"drop", true}, {"body", "{\"model_id\":"}});
    const Answer a = Send("POST", svc.ModelsUrl(), svc.token, "application/json", kBegin);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.body, "");
    EXPECT_EQ(a.error.rfind("libcurl 18 (", 0), 0u) << a.error;
    EXPECT_EQ(a.error.back(), ')');
}

// The request time-out bounds the wait between pieces of data, the resource time-out the whole.
TEST_F(HttpTransport, TimeOutsBoundTheIdleWaitAndTheWhole) {
    const std::string trickle(40, 'x');  // ten pieces of four bytes, 200 ms apart
    struct Row {
        const char* what;
        MacHttpTimeouts timeouts;
        json fault;
        bool ok;
        std::string error;  // its start
    };
    // The steady row takes about 10 x 200 ms = 2 s, twice its request time-out, yet passes because
    // each gap is only 0.2 s. The same trickle fails in the last row, where 2 s exceeds the 1 s
    // allowed for the whole. Both kinds of time-out give code 28; only the idle one is checked for
    // its full wording.
    const Row rows[] = {
        {"silent server", {1.0, 30.0}, {{"delay_ms", 4000}}, false, "libcurl 28 (no data for 1 s)"},
        {"slow but steady", {1.0, 30.0}, {{"slow_ms", 200}, {"slow_bytes", 4}}, true, ""},
        {"slower than the whole",
         {10.0, 1.0},
         {{"slow_ms", 200}, {"slow_bytes", 4}},
         false,
         "libcurl 28 ("},
    };
    for (const Row& r : rows) {
        json fault = r.fault;
        fault["endpoint"] = "begin";
        // The silent row needs no status or body, because its 4 s delay outlasts the 1 s idle
        // limit before any answer comes.
        if (fault.contains("slow_ms")) {
            fault["status"] = 200;
            fault["body"] = trickle;
        }
        // Reset and the new fault go in one call, so a row starts without the fault of the row
        // before.
        svc.Control({{"reset", true}, {"fault", fault}});
        seams.Set([&](Vantagefield::Seams& s) { s.httpTimeouts = r.timeouts; });
        const Answer a = Send("POST", svc.ModelsUrl(), svc.token, "application/json", kBegin);
        EXPECT_EQ(a.ok, r.ok) << r.what << " " << a.error;
        // A request cut off by a time-out gives status 0 and an empty body, even where part of the
        // trickle had already arrived.
        EXPECT_EQ(a.status, r.ok ? 200 : 0) << r.what;
        EXPECT_EQ(a.body, r.ok ? trickle : "") << r.what;
        EXPECT_EQ(a.error.rfind(r.error, 0), 0u) << r.what << " " << a.error;
        EXPECT_EQ(a.error.empty(), r.ok) << r.what;
    }
}

// The add-on being unloaded ends a request that waits on the server, and sends no new one.
TEST_F(HttpTransport, StoppingTheAddOnsThreadsAbortsARequestInFlight) {
    svc.Control({{"reset", true}, {"fault", {{"endpoint", "begin"}, {"delay_ms", 30000}}}});
    // The started function writes this through a reference and the test reads it after Stop
    // without a lock, so it must outlive that function, and the function must have finished by
    // then.
    Answer inFlight;
    AddOnThreads::Start(
        [&] { inFlight = Send("POST", svc.ModelsUrl(), svc.token, "application/json", kBegin); });
    // Without this pause Stop could come before the request is in flight, and the test would not
    // exercise the abort.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the request is on its way
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AddOnThreads::Stop(std::chrono::seconds(2)), 0u);
    // The bound lies under the 2 s given to Stop and far under the server's 30 s delay, so passing
    // means the request was cut short and did not merely run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_FALSE(inFlight.ok);
    EXPECT_EQ(inFlight.status, 0);
    EXPECT_EQ(inFlight.error, "libcurl 42 (the add-on is being unloaded)");
}

// The host is loopback, so the token is allowed over plain http and the call gets as far as
// connecting. That makes this libcurl's error 7 and not the refusal to send a token.
TEST_F(HttpTransport, NothingListeningIsATransportFailure) {
    const Answer a = Send("POST", "http://127.0.0.1:1/models-uploadFromPlugin", "tok",
                          "application/json", kBegin);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.error.rfind("libcurl 7 (", 0), 0u) << a.error;
}

// Redirects are followed within the origin, token and body with them; one to another origin
// (another host name, port or scheme) is the answer, and nothing goes there.
TEST_F(HttpTransport, RedirectsAreFollowedWithinTheOriginOnly) {
    const std::string port = std::to_string(svc.port);
    const std::string models = "/models-uploadFromPlugin";
    // An address too long for a log line is named by its beginning and its length.
    const std::string longTarget = "http://localhost:" + port + "/" + std::string(4000, 'p');
    struct Row {
        const char* what;
        std::string target;
        bool followed;
        std::string pointed;  // what the error text names, when not followed
    };
    // The localhost rows lead back to this same service, so following one by mistake would be
    // recorded as a second request. The error text drops user, password and fragment and replaces
    // the query. The long address keeps 200 characters, and its stated length is that of the
    // redacted form: "?[redacted]" adds 11.
    const Row rows[] = {
        {"same origin", svc.ModelsUrl(), true, ""},
        {"same origin, relative", models, true, ""},
        {"other host name", "http://localhost:" + port + models, false,
         "http://localhost:" + port + models},
        {"other scheme", "https://127.0.0.1:" + port + models, false,
         "https://127.0.0.1:" + port + models},
        {"other host, its query redacted",
         "http://user:pw@localhost:" + port + models + "?sig=0123456789abcdef#frag", false,
         "http://localhost:" + port + models + "?[redacted]"},
        {"other host, a long address", longTarget + "?sig=0123456789abcdef", false,
         longTarget.substr(0, 200) + "... (" + std::to_string(longTarget.size() + 11) +
             " characters)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Clears the recorded requests, so the counts below belong to this row alone.
        svc.Control({{"reset", true}});
        const std::string url = svc.Url("/__redirect?code=307&to=" + UrlEncode(r.target));
        const Answer a = Send("POST", url, svc.token, "application/json", kBegin);
        EXPECT_TRUE(a.ok) << a.error;
        const auto reqs = svc.Requests();
        // This must be fatal: the branch for followed redirects reads reqs[1].
        ASSERT_EQ(reqs.size(), r.followed ? 2u : 1u);
        EXPECT_EQ(reqs[0]["path"], "/__redirect");
        EXPECT_EQ(RecordedHeader(reqs[0], "Authorization"), vftest::RecordedBearer(svc.token));
        if (r.followed) {
            EXPECT_EQ(a.status, 200) << a.body;
            EXPECT_EQ(a.error, "");
            EXPECT_EQ(reqs[1]["path"], models);
            EXPECT_EQ(RecordedHeader(reqs[1], "Authorization"), vftest::RecordedBearer(svc.token));
            EXPECT_EQ(reqs[1]["body"], kBegin);  // a 307 sends the body again
        } else {
            // The redirect itself is handed back: ok is true and the status is 307, yet error has
            // text. A non-empty error alone therefore does not mean that the call failed.
            EXPECT_EQ(a.status, 307);
            EXPECT_EQ(a.body, "");
            EXPECT_EQ(a.error, "redirect to another origin not followed: " + r.pointed);
        }
    }
    // The same host on another port, for a POST and for a signed PUT: nothing reaches it.
    for (const std::string method : {"POST", "PUT"}) {
        SCOPED_TRACE(method);
        // This listener would answer 200, so following the redirect would change the status as
        // well as leave bytes in the capture.
        vftest::RawCapture otherPort(
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 500);
        const std::string to = otherPort.Url("/upload/m1?expires=99&sig=feedfacecafebeef");
        // The PUT goes without a token, as uploads to a signed address do; its signature sits in
        // the query and must not show in the error text.
        const Answer moved = Send(method, svc.Url("/__redirect?code=308&to=" + UrlEncode(to)),
                                  method == "POST" ? svc.token : "", "application/json", kBegin);
        EXPECT_TRUE(moved.ok) << moved.error;
        EXPECT_EQ(moved.status, 308);
        EXPECT_EQ(moved.error, "redirect to another origin not followed: http://127.0.0.1:" +
                                   std::to_string(otherPort.port()) + "/upload/m1?[redacted]");
        EXPECT_EQ(otherPort.Request(), "");
    }
}

TEST_F(HttpTransport, RedirectsStayOnHttpAndAreFollowedAFewTimesOnly) {
    // A file address is another origin too: the redirect is the answer.
    const Answer toFile =
        Send("PUT", svc.Url("/__redirect?code=307&to=" + UrlEncode("file:///etc/passwd")), "",
             "model/gltf-binary", "x");
    EXPECT_TRUE(toFile.ok);
    EXPECT_EQ(toFile.status, 307);
    EXPECT_EQ(toFile.error, "redirect to another origin not followed: file:///etc/passwd");

    std::string url = svc.ModelsUrl();
    // Each pass wraps the address so far in one more redirect, giving six hops before the real
    // endpoint. The transport follows five, so the sixth redirect is answered with error 47, too
    // many redirects; a limit of six would have reached the endpoint and succeeded.
    for (int i = 0; i < 6; ++i) url = svc.Url("/__redirect?code=307&to=" + UrlEncode(url));
    // Drops the record of the file redirect above, which would otherwise make the count seven.
    svc.Control({{"reset", true}});
    const Answer loop = Send("POST", url, svc.token, "application/json", kBegin);
    EXPECT_FALSE(loop.ok);
    EXPECT_EQ(loop.error.rfind("libcurl 47 (", 0), 0u) << loop.error;
    EXPECT_EQ(svc.Requests().size(), 6u);  // the first request and five redirects
}

// The upload address comes from the server's answer, and the transport checks it like any other: a
// file scheme gets the same refusal as in the table of refused requests.
TEST_F(HttpTransport, SignedUploadAddressOfFileSchemeIsRefused) {
    svc.Control({{"upload_url", "file:///etc/passwd"}});
    const Answer begin = Send("POST", svc.ModelsUrl(), svc.token, "application/json", kBegin);
    ASSERT_EQ(begin.status, 200);
    const std::string url = json::parse(begin.body)["upload_url"];
    EXPECT_EQ(url, "file:///etc/passwd");
    const Answer put = Send("PUT", url, "", "model/gltf-binary", vftest::MakeGlb(16));
    EXPECT_FALSE(put.ok);
    EXPECT_EQ(put.error, "endpoint URL could not be parsed");
}

TEST_F(HttpTransport, ConcurrentCallsShareNothing) {
    std::atomic<int> okCount{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            // The bodies run from 64 KiB to 384 KiB, a different size per thread, so progress or
            // data that leaked from one call into another would not match glb.size().
            const std::string glb = vftest::MakeGlb(64 * 1024 * (i + 1));
            std::uint64_t lastSent = 0;
            const Answer begin =
                Send("POST", svc.ModelsUrl(), svc.token, "application/json", kBegin);
            if (begin.status != 200) return;
            const Answer put =
                Send("PUT", json::parse(begin.body)["upload_url"], "", "model/gltf-binary", glb,
                     [&](std::uint64_t sent, std::uint64_t) { lastSent = sent; });
            // A thread counts only when upload, status and final progress all fit. The counter is
            // atomic because the threads add to it at the same time.
            if (put.ok && put.status == 200 && lastSent == glb.size()) ++okCount;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(okCount.load(), 6);
}

// A TLS peer that presents a certificate nobody vouches for is refused, token or not.
TEST(HttpTls, PeersAreAlwaysVerified) {
    const auto dir = vftest::MakeTempDir("tls");
    const std::string key = (dir / "key.pem").string();
    const std::string cert = (dir / "cert.pem").string();
    const auto made = vftest::RunProgram(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (made.exitCode != 0) GTEST_SKIP() << "openssl cannot make a certificate: " << made.out;
    int port = 0;
    const int probe = vftest::ListenOnLoopback(0, &port);  // a free port for the server
    ASSERT_GE(probe, 0);
    // The socket is closed so that the server can bind the port just found. The number must be
    // known beforehand because it goes on the server's command line.
    close(probe);
    vftest::ChildProcess server;
    // The openssl server prints ACCEPT when it is ready. A connection made earlier could fail with
    // a connect error in place of the certificate error under test.
    ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                              "-cert", cert, "-key", key, "-www"},
                             "ACCEPT"));
    const std::string url =
        "https://127.0.0.1:" + std::to_string(port) + "/models-uploadFromPlugin";
    for (const std::string token : {"", "tok"}) {
        const Answer a = Send("POST", url, token, "application/json", kBegin);
        EXPECT_FALSE(a.ok) << token;
        EXPECT_EQ(a.status, 0);
        // Code 60 is libcurl's failed certificate check. A server that could not be reached would
        // give 7, so the exact code matters.
        EXPECT_EQ(a.error.rfind("libcurl 60 (", 0), 0u) << a.error;
    }
    server.Stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace Vantagefield
