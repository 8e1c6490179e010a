// vfservice: the stand-in of the Vantagefield web service on loopback. It checks every request
// as the real service would (bearer token, content types, JSON shape, the signed upload address
// it handed out, GLB containers, images that decode), stores what it accepted, injects faults on
// demand and reports what it received, for tests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vfservice {

struct Options {
    int port = 0;  // 0 picks a free port
    std::string token;
    std::filesystem::path store;
    std::filesystem::path webappDir;
    std::filesystem::path triggerDir;  // empty: the page's Send button is refused
    double maxAspect = 4.0;            // long edge over short edge of an extraction
    std::string email = "demo@vantagefield.test";
    std::string password;  // the account's password for the page's sign-in; empty: refused
    // The run's key for the stand-in's own routes (/__status, /__control, /__signin, /__trigger),
    // sent as X-Vfservice-Key; empty: a fresh random one.
    std::string key;
    // The wait before a sign-in attempt after one wrong password; it doubles with each further
    // one, up to 16 times this. Zero: attempts are not slowed.
    std::chrono::milliseconds signInDelay{250};
};

// The header that carries the run's key.
constexpr const char* kKeyHeader = "X-Vfservice-Key";

// A fault for the next requests of one endpoint ("begin", "confirm", "models", "upload",
// "extractions", "signin").
struct Fault {
    std::string endpoint;
    int status = 0;  // 0: answer normally (a delay alone)
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0;
    bool drop = false;  // headers and part of the body, then the connection is closed
    int slowMs = 0;     // body sent in pieces of slowBytes, slowMs apart
    int slowBytes = 1;
    int times = 1;  // -1: until reset
};

class Service {
public:
    explicit Service(Options options);

    // Binds 127.0.0.1; false with a reason when that fails.
    bool Bind(std::string& error);
    int Port() const { return port_; }
    const std::string& Key() const { return options_.key; }
    // Answers one request held in memory as the server answers it once it has read it (the
    // request's Host must then name Port()); for the fuzz target.
    void Handle(httplib::Request& req, httplib::Response& res);
    // Serves until Stop.
    bool Run();
    void Stop();

private:
    struct Model {
        std::string id;
        std::string key;
        std::string fileName;
        std::uint64_t triangleCount = 0;
        bool stored = false;
        bool confirmed = false;
        std::uint64_t bytes = 0;
        std::string path;
        std::uint64_t confirmedSeq = 0;  // order of confirmation, 0 while unconfirmed
    };

    // How a route is reached (VfService.cpp lists every route in one table).
    struct Route;
    static const std::vector<Route>& RouteTable();
    void Routes();
    // Refuses a request another site could have made: a Host other than this server's own
    // address (DNS rebinding), an Origin of another site on a request that is not GET or HEAD.
    bool Foreign(const httplib::Request& req, httplib::Response& res) const;
    // Refuses what a route does not take (no key, no JSON), then runs its handler.
    void Serve(const Route& route, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader* reader);
    bool HasKey(const httplib::Request& req) const;
    void Record(const httplib::Request& req, const httplib::Response& res);
    // True when a fault answered the request; a delay alone returns false after sleeping.
    bool ApplyFault(const std::string& endpoint, httplib::Response& res);
    bool CheckBearer(const httplib::Request& req, httplib::Response& res);
    std::string Sign(const std::string& path, std::int64_t expires) const;
    std::string NewId(const char* prefix);

    void HandleModels(const httplib::Request& req, httplib::Response& res);
    void HandleUpload(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader);
    void HandleExtraction(const httplib::Request& req, httplib::Response& res);
    void HandleExtractionList(const httplib::Request& req, httplib::Response& res);
    void HandleExtractionImage(const httplib::Request& req, httplib::Response& res);
    void HandleControl(const httplib::Request& req, httplib::Response& res);
    void HandleStatus(const httplib::Request& req, httplib::Response& res);
    void HandleSignIn(const httplib::Request& req, httplib::Response& res);
    // The page's own sign-in: a form posts the account, a session cookie keeps it.
    void HandleAccountSignIn(const httplib::Request& req, httplib::Response& res);
    void HandleSession(const httplib::Request& req, httplib::Response& res);
    void HandleSignOut(const httplib::Request& req, httplib::Response& res);
    std::string SessionOf(const httplib::Request& req) const;
    // The newest confirmed model's .glb, for the page's model view.
    void HandleLatestModel(const httplib::Request& req, httplib::Response& res);
    void HandleTrigger(const httplib::Request& req, httplib::Response& res);
    void HandleRedirect(const httplib::Request& req, httplib::Response& res);

    Options options_;
    httplib::Server server_;
    int port_ = 0;
    std::string secret_;

    std::mutex mutex_;  // guards everything below
    std::string token_;
    bool signInEnabled_ = true;
    std::string uploadUrlOverride_;
    std::string lastUploadUrl_;  // what a fault body's "{upload_url}" stands for
    std::int64_t uploadValiditySeconds_;
    std::vector<Fault> faults_;
    std::map<std::string, Model> models_;
    nlohmann::json requests_ = nlohmann::json::array();
    nlohmann::json extractions_ = nlohmann::json::array();
    std::uint64_t nextSeq_ = 1;
    std::map<std::string, std::string> sessions_;  // session id -> email
    std::uint64_t nextConfirm_ = 1;

    std::mutex signInMutex_;  // one password check at a time, each after the delay below
    std::atomic<int> signInFailures_{0};  // wrong passwords since the last sign-in
};

}  // namespace vfservice
