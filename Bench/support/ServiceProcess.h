// vfservice on a free loopback port for the benchmarks that talk to it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace vfbench {

class ServiceProcess {
public:
    // Starts `program` with the accepted token, its store folder and `extra` arguments; ok()
    // tells whether it announced its port within 10 s.
    ServiceProcess(const char* program, const std::string& token,
                   const std::filesystem::path& store, const std::vector<std::string>& extra = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string storeArg = store.string();
        std::vector<const char*> argv = {
            program, "--token", token.c_str(), "--store", storeArg.c_str(), "--port", "0"};
        for (const auto& e : extra) argv.push_back(e.c_str());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program, &fa, nullptr, const_cast<char**>(argv.data()), environ) !=
            0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        // Other lines (the store folder) may come before the port's.
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        const std::string announce = "vfservice listening on 127.0.0.1:";
        while (pid_ > 0 && poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.rfind(announce, 0) == 0) {
                port_ = std::stoi(line.substr(announce.size()));
                break;
            }
            line.clear();
        }
        close(out[0]);
    }
    ~ServiceProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool ok() const { return port_ > 0; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace vfbench
