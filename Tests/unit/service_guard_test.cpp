// vfservice on loopback still behaves as a service on the network: what a page of another site
// could make it do (through DNS rebinding, a cross-site form, a guessed password) is refused, its
// own routes for tests need the run's key, its status report shows no credential, and bad control
// requests get a clear 4xx.
#include <gtest/gtest.h>

#include <chrono>

#include "service_harness.h"

namespace {

using nlohmann::json;
using vftest::RawRequest;
using vftest::RawResponse;

constexpr const char* kPassword = "pw-correct-horse";

class ServiceGuard : public ::testing::Test {
protected:
    void SetUp() override {
        VF_REQUIRE_SERVICE(svc);
        ASSERT_EQ(svc.key.size(), 32u) << "vfservice printed no key";
    }
    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(svc.port); }
    std::string Origin() const { return "Origin: http://127.0.0.1:" + std::to_string(svc.port); }
    RawResponse SignIn(const std::string& password, const std::string& type = "application/json") {
        return RawRequest("POST", svc.Url("/signin"), {"Content-Type: " + type},
                          json{{"email", "demo@vantagefield.test"}, {"password", password}}.dump());
    }

    std::filesystem::path triggers = vftest::MakeTempDir("vfservice-triggers");
    vftest::VfService svc{"vf-guard-token-9",
                          {"--password", kPassword, "--trigger-dir", triggers.string()}};
};

TEST_F(ServiceGuard, WhatAnotherSiteCouldAskForIsRefused) {
    const std::string json = "Content-Type: application/json";
    const std::string key = svc.KeyHeader();
    const struct Row {
        const char* what;
        std::string method, path;
        std::vector<std::string> headers;
        std::string body;
        long status;
    } rows[] = {
        {"a rebound host name", "GET", "/__signin", {"Host: evil.example:80", key}, "", 421},
        {"a rebound host name, the page", "GET", "/", {"Host: evil.example"}, "", 421},
        {"no key", "GET", "/__signin", {}, "", 403},
        {"a wrong key", "GET", "/__status", {"X-Vfservice-Key: 0123"}, "", 403},
        {"the key", "GET", "/__signin", {key}, "", 200},
        {"localhost is this host",
         "GET",
         "/__signin",
         {"Host: localhost:" + std::to_string(svc.port), key},
         "",
         200},
        {"this host through a relay's port",
         "GET",
         "/__signin",
         {"Host: 127.0.0.1:1", key},
         "",
         200},
        {"a control without JSON", "POST", "/__control", {key}, R"({"token":"x"})", 415},
        {"a control from another site",
         "POST",
         "/__control",
         {json, key, "Origin: http://evil.example"},
         R"({"token":"x"})",
         403},
        {"a control without the key", "POST", "/__control", {json}, R"({"token":"x"})", 403},
        {"a trigger from a page not signed in",
         "POST",
         "/__trigger",
         {json, Origin()},
         R"({"command":"send_model"})",
         403},
        {"a sign-in form of another site",
         "POST",
         "/signin",
         {"Content-Type: text/plain", "Origin: http://evil.example"},
         "{}",
         403},
        {"a sign-in without JSON", "POST", "/signin", {"Content-Type: text/plain"}, "{}", 415},
        {"a sign-out without JSON", "POST", "/signout", {}, "", 415},
    };
    for (const Row& r : rows) {
        const RawResponse res = RawRequest(r.method, svc.Url(r.path), r.headers, r.body);
        EXPECT_EQ(res.status, r.status) << r.what << ": " << res.body;
        if (r.status >= 400) {
            EXPECT_EQ(res.body.find(svc.token), std::string::npos) << r.what;
            EXPECT_TRUE(json::parse(res.body, nullptr, false).contains("message")) << r.what;
        }
    }
    // None of the refused controls rotated the token; the same-origin one does.
    EXPECT_EQ(json::parse(RawRequest("GET", svc.Url("/__signin"), {key}).body).at("token"),
              svc.token);
    EXPECT_EQ(RawRequest("POST", svc.Url("/__control"), {json, key, Origin()}, R"({"token":"x2"})")
                  .status,
              200);
    EXPECT_EQ(json::parse(RawRequest("GET", svc.Url("/__signin"), {key}).body).at("token"), "x2");
    EXPECT_FALSE(std::filesystem::exists(triggers / "trigger_send_model"));
}

TEST_F(ServiceGuard, TheSignedInPageDropsTriggers) {
    const RawResponse in = SignIn(kPassword);
    ASSERT_EQ(in.status, 200) << in.body;
    // The session cookie the page's browser keeps.
    const std::string tag = "vf_session=";
    const size_t at = in.headers.find(tag);
    ASSERT_NE(at, std::string::npos) << in.headers;
    const std::string cookie = "Cookie: " + in.headers.substr(at, in.headers.find(';', at) - at);
    const std::string json = "Content-Type: application/json";
    const std::string body = R"({"command":"export_model"})";
    EXPECT_EQ(RawRequest("POST", svc.Url("/__trigger"), {json, "Cookie: vf_session=guessed"}, body)
                  .status,
              403);
    EXPECT_FALSE(std::filesystem::exists(triggers / "trigger_export_model"));
    EXPECT_EQ(RawRequest("POST", svc.Url("/__trigger"), {json, cookie, Origin()}, body).status,
              200);
    EXPECT_TRUE(std::filesystem::exists(triggers / "trigger_export_model"));
    std::filesystem::remove(triggers / "trigger_export_model");
    EXPECT_EQ(RawRequest("POST", svc.Url("/__trigger"), {json, svc.KeyHeader()}, body).status, 200);
    EXPECT_TRUE(std::filesystem::exists(triggers / "trigger_export_model"));
}

TEST_F(ServiceGuard, TheStatusShowsNoCredential) {
    ASSERT_EQ(SignIn(kPassword).status, 200);
    RawRequest("GET", svc.Url("/extractions"), {"Authorization: Bearer " + svc.token});
    RawRequest("GET", svc.Url("/session"), {"Cookie: vf_session=abcdef0123456789"});
    const RawResponse status = RawRequest("GET", svc.Url("/__status"), {svc.KeyHeader()});
    ASSERT_EQ(status.status, 200);
    for (const std::string& secret :
         {svc.token, std::string(kPassword), svc.key, std::string("abcdef0123456789")})
        EXPECT_EQ(status.body.find(secret), std::string::npos) << secret;
    bool seen = false;
    const json report = json::parse(status.body);
    for (const json& r : report.at("requests"))
        if (r.at("path") == "/extractions")
            seen = vftest::RecordedHeader(r, "Authorization") == vftest::RecordedBearer(svc.token);
    EXPECT_TRUE(seen) << "the bearer token is recorded by its fingerprint";
}

TEST_F(ServiceGuard, BadControlRequestsGetAClearRefusal) {
    const char* rows[] = {
        R"({"reset":{}})",
        R"({"reset":1})",
        R"([])",
        R"("reset")",
        R"({"token":5})",
        R"({"token":""})",
        R"({"signin":"no"})",
        R"({"upload_validity_seconds":"10"})",
        R"({"upload_validity_seconds":1e30})",
        R"({"rest":true})",
        R"({"fault":{"endpoint":"nowhere"}})",
        R"({"fault":{"status":500}})",
        R"({"fault":{"endpoint":"begin","status":"500"}})",
        R"({"fault":{"endpoint":"begin","status":42}})",
        R"({"fault":{"endpoint":"begin","delay":100}})",
        R"({"fault":{"endpoint":"begin","delay_ms":-1}})",
        R"({"fault":{"endpoint":"begin","times":0}})",
        R"({"fault":{"endpoint":"begin","drop":"yes"}})",
        R"({"faults":{"endpoint":"begin"}})",
        R"({"faults":[{"endpoint":"begin"},3]})",
        R"({"token":"ok","fault":{"endpoint":"nowhere"}})",
    };
    for (const char* body : rows) {
        const RawResponse r = RawRequest("POST", svc.Url("/__control"),
                                         {"Content-Type: application/json", svc.KeyHeader()}, body);
        EXPECT_EQ(r.status, 400) << body << ": " << r.body;
        const json answer = json::parse(r.body, nullptr, false);
        EXPECT_TRUE(answer.contains("message")) << body << ": " << r.body;
    }
    // Nothing of a refused request was applied, not even its good part.
    const json status = svc.Status();
    EXPECT_EQ(status.at("pending_faults"), 0);
    EXPECT_EQ(
        json::parse(RawRequest("GET", svc.Url("/__signin"), {svc.KeyHeader()}).body).at("token"),
        svc.token);
}

TEST_F(ServiceGuard, WrongPasswordsAreSlowed) {
    using Clock = std::chrono::steady_clock;
    auto timed = [&](const std::string& password, long* status) {
        const auto t0 = Clock::now();
        *status = SignIn(password).status;
        return Clock::now() - t0;
    };
    long status = 0;
    for (int i = 0; i < 3; ++i) {
        timed("wrong", &status);
        EXPECT_EQ(status, 401);
    }
    // After three wrong ones the next attempt waits 0.25 s doubled twice; the right password
    // still signs in, and the count starts again.
    EXPECT_GE(timed(kPassword, &status), std::chrono::milliseconds(950));
    EXPECT_EQ(status, 200);
    timed("wrong", &status);
    EXPECT_EQ(status, 401);
    EXPECT_GE(timed(kPassword, &status), std::chrono::milliseconds(240));
    EXPECT_EQ(status, 200);
}

}  // namespace
