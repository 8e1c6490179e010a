#include "ServiceProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

extern char** environ;

namespace vftest {

namespace {

constexpr const char* kAnnounce = "vfservice listening on 127.0.0.1:";
constexpr const char* kKeyLine = "vfservice key: ";  // printed before the port's line

}  // namespace

ServiceProcess::ServiceProcess(const std::string& program, const std::string& token,
                               const std::filesystem::path& store,
                               const std::vector<std::string>& extra, int waitSeconds) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> args = {
        program, "--token", token, "--store", store.string(), "--port", "0", "--exit-with-parent",
        "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (pid_ < 0) {
        output_ = "cannot start " + program;
        close(out[0]);
        return;
    }
    // Other lines (the store folder) come before the port's.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    size_t lineStart = 0;
    char buffer[4096];
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        output_.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = output_.find('\n', lineStart)) != std::string::npos;
             lineStart = end + 1) {
            const size_t keyLength = std::char_traits<char>::length(kKeyLine);
            if (output_.compare(lineStart, keyLength, kKeyLine) == 0)
                key_ = output_.substr(lineStart + keyLength, end - lineStart - keyLength);
            if (output_.compare(lineStart, std::char_traits<char>::length(kAnnounce), kAnnounce) ==
                0) {
                port_ = std::atoi(output_.c_str() + lineStart +
                                  std::char_traits<char>::length(kAnnounce));
                break;
            }
        }
    }
    if (port_ == 0) {
        close(out[0]);
        return;
    }
    // Whatever it prints later is read and dropped, so that it never blocks on a full pipe.
    const int fd = out[0];
    std::thread([fd] {
        char drain[4096];
        while (read(fd, drain, sizeof drain) > 0) {
        }
        close(fd);
    }).detach();
}

ServiceProcess::~ServiceProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // A loaded machine can take seconds to wind a server down; SIGKILL only a hung one, so that
    // what the service does as it ends (removing its folders) is done.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
}

std::string ServiceProcess::Status() const {
    if (port_ <= 0) return {};
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    const std::string request =
        "GET /__status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
        KeyHeader() + "\r\nConnection: close\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            answer.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    // One answer, its length stated, the connection closed after it: the body follows the head.
    const size_t head = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 200 ", 0) != 0 || head == std::string::npos) return {};
    return answer.substr(head + 4);
}

}  // namespace vftest
