// A Chromium process driven over --remote-debugging-pipe: commands out on one pipe, answers and
// events back on the other, each message one JSON text ended by a NUL byte.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace vfsim {

class DevToolsPipe {
public:
    using EventHandler = std::function<void(const nlohmann::json& message)>;
    using AnswerHandler = std::function<void(const nlohmann::json& answer)>;

    // Starts `executable` headless with a fresh profile; nullopt-like false with *error.
    bool Start(const std::string& executable, std::string* error);
    ~DevToolsPipe();

    // Events arrive on the pipe's reader thread.
    void OnEvent(EventHandler handler) { onEvent_ = std::move(handler); }
    // Sends a command; `then` (optional) runs on the reader thread with the whole answer.
    int Send(const std::string& method, nlohmann::json params, const std::string& session = "",
             AnswerHandler then = nullptr);
    // Sends and waits for the answer; `pump` runs while waiting (the host's event loop).
    std::optional<nlohmann::json> Call(const std::string& method, nlohmann::json params,
                                       const std::string& session,
                                       std::chrono::milliseconds timeout,
                                       const std::function<void(std::chrono::milliseconds)>& pump);
    bool Alive() const;

private:
    void ReadLoop();
    void Dispatch(const std::string& text);

    pid_t pid_ = -1;
    int toChrome_ = -1, fromChrome_ = -1;
    std::filesystem::path profile_;
    std::thread reader_;
    EventHandler onEvent_;
    mutable std::mutex mutex_;  // guards the fields below and writes to the pipe
    std::condition_variable answered_;
    int nextId_ = 1;
    bool closed_ = false;
    std::map<int, AnswerHandler> pending_;
};

}  // namespace vfsim
