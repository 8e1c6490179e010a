#include "Browser/DevToolsPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "Core/SimHost.h"

extern char** environ;

namespace vfsim {

namespace {

// The closed network refuses every other connection: nothing that phones home is left on.
std::vector<std::string> Flags(const std::filesystem::path& profile) {
    std::vector<std::string> f = {"--headless",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--disable-extensions",
                                  "--mute-audio",
                                  "--hide-scrollbars",
                                  "--remote-debugging-pipe",
                                  "--user-data-dir=" + profile.string()};
    if (geteuid() == 0) f.push_back("--no-sandbox");  // Chromium refuses its sandbox as root
    f.push_back("about:blank");
    return f;
}

// Chromium's own temporary files (its lock socket) go into the profile, so that they go with it
// however the run ends.
std::vector<std::string> Environment(const std::filesystem::path& profile) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
    env.push_back("TMPDIR=" + profile.string());
    return env;
}

std::string FindOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::filesystem::path cand = std::filesystem::path(p.substr(start, end - start)) / name;
        if (access(cand.c_str(), X_OK) == 0) return cand.string();
        start = end + 1;
    }
    return {};
}

}  // namespace

bool DevToolsPipe::Start(const std::string& executable, std::string* error) {
    std::string exe = FindOnPath(executable.empty() ? "chromium" : executable);
    if (exe.empty()) {
        *error = "Chromium not found (looked for '" +
                 (executable.empty() ? std::string("chromium") : executable) +
                 "' on PATH; set VFSIM_CHROMIUM to its path)";
        return false;
    }
    std::string why;
    profile_ = MakeRunFolder("chromium", &why);
    if (profile_.empty()) {
        *error = "cannot create a Chromium profile folder: " + why;
        return false;
    }
    int in[2], out[2];  // in: we write, Chromium reads fd 3; out: Chromium writes fd 4
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 3);
    posix_spawn_file_actions_adddup2(&fa, out[1], 4);
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull >= 0) {
        posix_spawn_file_actions_adddup2(&fa, devnull, 1);
        posix_spawn_file_actions_adddup2(&fa, devnull, 2);
    }
    std::vector<std::string> args = Flags(profile_);
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = Environment(profile_);
    std::vector<char*> env;
    for (auto& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (devnull >= 0) close(devnull);
    close(in[0]);
    close(out[1]);
    toChrome_ = in[1];
    fromChrome_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        *error = "cannot start " + exe + ": " + std::strerror(rc);
        return false;
    }
    AddRunProcess(pid_);
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
}

DevToolsPipe::~DevToolsPipe() {
    if (pid_ > 0) {
        Send("Browser.close", nlohmann::json::object());
        bool exited = false;
        for (int i = 0; i < 100 && !exited; ++i) {
            int status = 0;
            exited = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!exited) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        RemoveRunProcess(pid_);
    }
    if (toChrome_ >= 0) close(toChrome_);
    if (reader_.joinable()) reader_.join();
    if (fromChrome_ >= 0) close(fromChrome_);
    std::error_code ec;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
}

bool DevToolsPipe::Alive() const {
    std::lock_guard lock(mutex_);
    return !closed_;
}

int DevToolsPipe::Send(const std::string& method, nlohmann::json params, const std::string& session,
                       AnswerHandler then) {
    nlohmann::json msg = {{"method", method}, {"params", std::move(params)}};
    if (!session.empty()) msg["sessionId"] = session;
    std::lock_guard lock(mutex_);
    const int id = nextId_++;
    msg["id"] = id;
    if (closed_) return id;
    if (then) pending_[id] = std::move(then);
    std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\0');
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(toChrome_, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed_ = true;
            break;
        }
        off += static_cast<size_t>(n);
    }
    return id;
}

std::optional<nlohmann::json> DevToolsPipe::Call(
    const std::string& method, nlohmann::json params, const std::string& session,
    std::chrono::milliseconds timeout, const std::function<void(std::chrono::milliseconds)>& pump) {
    auto box = std::make_shared<std::optional<nlohmann::json>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    Send(method, std::move(params), session, [this, box, done](const nlohmann::json& a) {
        std::lock_guard lock(mutex_);
        *box = a;
        done->store(true);
        answered_.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done->load() && std::chrono::steady_clock::now() < deadline && Alive()) {
        if (pump) {
            pump(std::chrono::milliseconds(5));
        } else {
            std::unique_lock lock(mutex_);
            answered_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    std::lock_guard lock(mutex_);
    return *box;
}

void DevToolsPipe::ReadLoop() {
    std::string buf;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fromChrome_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        size_t start = 0, nul;
        while ((nul = buf.find('\0', start)) != std::string::npos) {
            Dispatch(buf.substr(start, nul - start));
            start = nul + 1;
        }
        buf.erase(0, start);
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    answered_.notify_all();
}

void DevToolsPipe::Dispatch(const std::string& text) {
    nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
    if (msg.is_discarded()) return;
    if (msg.contains("id")) {
        AnswerHandler then;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(msg["id"].get<int>());
            if (it == pending_.end()) return;
            then = std::move(it->second);
            pending_.erase(it);
        }
        then(msg);
    } else if (onEvent_) {
        onEvent_(msg);
    }
}

}  // namespace vfsim
