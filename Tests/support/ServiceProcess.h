// The one way tests and benchmarks start vfservice: on a free loopback port, with the accepted
// token and a store folder, stopped with the object. Free of GoogleTest so that the benchmarks
// use it too (library vf_serviceprocess).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vftest {

class ServiceProcess {
public:
    // Starts `program` with --token, --store, --port 0, --exit-with-parent 1 and `extra`; ok()
    // tells whether it announced its port within `waitSeconds`.
    ServiceProcess(const std::string& program, const std::string& token,
                   const std::filesystem::path& store, const std::vector<std::string>& extra = {},
                   int waitSeconds = 20);
    // SIGTERM, and SIGKILL only for a service that has not ended ten seconds later.
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string& path) const { return Base() + path; }
    // What the service printed before it was ready (or before it failed to be).
    const std::string& output() const { return output_; }
    // The run's key its own routes (/__status, /__control, /__signin, /__trigger) need, sent as
    // the header KeyHeader() gives.
    const std::string& key() const { return key_; }
    std::string KeyHeader() const { return "X-Vfservice-Key: " + key_; }
    // The body of GET /__status (its JSON), asked with the key; empty when there is no answer.
    std::string Status() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string output_;
    std::string key_;
};

}  // namespace vftest
