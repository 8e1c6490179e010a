#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <random>
#include <sstream>
#include <thread>

#include "Files/ReplaceFile.h"
#include "Logger/Logger.h"

extern char** environ;

namespace vftest {

std::filesystem::path MakeTempDir(const std::string& prefix) {
    const char* base = std::getenv("VF_TEST_TMP");
    std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(dir);
    std::string tmpl = (dir / (prefix + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    return std::filesystem::path(buf.data());
}

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& data) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << data;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

int ListenOnLoopback(int backlog, int* port, int receiveBuffer) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (backlog > 0 && listen(fd, backlog) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    oldSoft_ = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(oldSoft_);
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, oldHandler_);
}

namespace {

std::filesystem::path MakeOpener(const std::filesystem::path& dir) {
    std::filesystem::path bin = dir / "bin";
    std::filesystem::create_directories(bin);
    WriteFile(bin / "xdg-open",
              "#!/bin/sh\n"
              "printf '%s\\0' \"$#\" \"$@\" >> \"$VF_OPEN_RECORD\"\n"
              "exit \"${VF_OPEN_EXIT:-0}\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    return bin;
}

std::string PathWith(const std::filesystem::path& bin) {
    const char* old = std::getenv("PATH");
    return bin.string() + ":" + (old ? old : "/usr/bin:/bin");
}

}  // namespace

RecordingOpener::RecordingOpener(const std::filesystem::path& dir)
    : bin_(MakeOpener(dir)),
      record_(dir / "opened"),
      path_("PATH", PathWith(bin_)),
      recordEnv_("VF_OPEN_RECORD", record_.string()) {}

std::vector<std::vector<std::string>> RecordingOpener::Calls() const {
    // The record is a flat list of NUL-terminated fields: a count, then that many arguments.
    std::vector<std::vector<std::string>> calls;
    const std::string data = ReadFile(record_);
    std::vector<std::string> fields;
    for (size_t pos = 0; pos < data.size();) {
        const size_t end = data.find('\0', pos);
        if (end == std::string::npos) break;
        fields.push_back(data.substr(pos, end - pos));
        pos = end + 1;
    }
    for (size_t i = 0; i < fields.size();) {
        const size_t n = std::stoul(fields[i++]);
        calls.emplace_back(fields.begin() + static_cast<long>(i),
                           fields.begin() + static_cast<long>(i + n));
        i += n;
    }
    return calls;
}

void RecordingOpener::ExitWith(std::optional<int> code) {
    exit_.reset();
    if (code) exit_.emplace("VF_OPEN_EXIT", std::to_string(*code));
}

void HostTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = MakeTempDir(std::string(info->test_suite_name()));
    home = root / "home";
    std::filesystem::create_directories(home);
    homeEnv_.emplace("HOME", home.string());
    vfsim::HostConfig cfg;
    cfg.tempFolder = root / "hosttmp";
    vfsim::Host::Get().Reset(cfg);
}

void LoggedHostTest::SetUp() {
    HostTest::SetUp();
    Vantagefield::Logger::Get().Shutdown();  // the next Init resolves this test's HOME
    ASSERT_TRUE(Vantagefield::Logger::Get().Init());
}

void LoggedHostTest::TearDown() {
    Vantagefield::Logger::Get().Shutdown();
    HostTest::TearDown();
}

void HostTest::TearDown() {
    if (!expectViolations) {
        for (const auto& v : vfsim::Host::Get().Violations())
            ADD_FAILURE() << "host violation " << vfsim::CheckId(v.check) << ": " << v.detail;
    }
    homeEnv_.reset();
    std::error_code ec;
    if (!HasFailure()) std::filesystem::remove_all(root, ec);
}

void HostTest::AttachAddOnResources() {
    std::string err;
    ASSERT_TRUE(host().AttachAddOn(
        std::filesystem::path(VF_SOURCE_DIR) / "Resources" / "Vantagefield.rsrc.json", &err))
        << err;
}

std::vector<std::string> HostTest::ReportTexts() const {
    std::vector<std::string> out;
    for (const auto& l : vfsim::Host::Get().Report()) out.push_back(l.text);
    return out;
}

std::filesystem::path HostTest::SettingsFolder() const {
    return home / "Library" / "Application Support" / "VantagefieldAI" / "Archicad";
}

std::filesystem::path HostTest::LogFolder() const {
    return SettingsFolder() / "logs";
}

namespace {

std::vector<char*> CStrings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> EnvWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& x : extra) {
        std::string key = x.substr(0, x.find('=') + 1);
        std::erase_if(env, [&](const std::string& s) { return s.starts_with(key); });
        env.push_back(x);
    }
    return env;
}

int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int* inFd,
          int* outFd) {
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    auto args = CStrings(argv);
    auto envStrings = EnvWith(extraEnv);
    auto env = CStrings(envStrings);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(inPipe[0]);
    close(outPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        return -1;
    }
    *inFd = inPipe[1];
    *outFd = outPipe[0];
    return pid;
}

}  // namespace

ProcResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                      std::chrono::seconds timeout, const std::vector<std::string>& extraEnv) {
    ProcResult r;
    int inFd = -1, outFd = -1;
    int pid = Spawn(argv, extraEnv, &inFd, &outFd);
    if (pid < 0) {
        r.out = "cannot start " + argv[0];
        return r;
    }
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        int n = poll(fds, inFd >= 0 ? 2 : 1, 100);
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
            ssize_t k = read(outFd, buf, sizeof buf);
            if (k <= 0) break;
            r.out.append(buf, static_cast<size_t>(k));
        }
        if (inFd >= 0 && n > 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t k = write(inFd, input.data() + written, input.size() - written);
            if (k > 0) written += static_cast<size_t>(k);
            if (k < 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            r.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
    }
    if (inFd >= 0) close(inFd);
    close(outFd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = (!r.timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& readyText,
                         std::chrono::seconds timeout) {
    int inFd = -1;
    pid_ = Spawn(argv, {}, &inFd, &fd_);
    if (pid_ < 0) return false;
    close(inFd);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string pending;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t k = read(fd_, buf, sizeof buf);
        if (k <= 0) return false;
        output_.append(buf, static_cast<size_t>(k));
        size_t pos;
        while ((pos = output_.find(readyText)) != std::string::npos) {
            size_t start = output_.rfind('\n', pos);
            size_t end = output_.find('\n', pos);
            if (end == std::string::npos) break;
            readyLine_ = output_.substr(start == std::string::npos ? 0 : start + 1,
                                        end - (start == std::string::npos ? 0 : start + 1));
            // Keep draining the child's output so that it never blocks on a full pipe.
            int fd = fd_;
            fd_ = -1;
            std::thread([fd] {
                char b[4096];
                while (read(fd, b, sizeof b) > 0) {
                }
                close(fd);
            }).detach();
            return true;
        }
    }
    return false;
}

void ChildProcess::Stop() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        int status = 0;
        // A loaded machine can take seconds to wind a server down; SIGKILL only a hung one, so
        // what the child does at exit (removing its folders) is seen by the test.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(20000);
        }
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

std::vector<std::filesystem::path> KillWriterMidReplacement(
    const std::vector<std::filesystem::path>& paths, int* pid) {
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        for (const auto& path : paths) {
            auto* replacement = new Vantagefield::FileReplacement(path.string());  // never ends
            if (!replacement->Append("partial", 7)) _exit(1);
        }
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        return {};
    if (pid) *pid = child;
    std::vector<std::filesystem::path> left;
    for (const auto& path : paths) {
        const std::string prefix =
            "." + path.filename().string() + ".tmp." + std::to_string(child) + ".";
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path.parent_path(), ec))
            if (e.path().filename().string().rfind(prefix, 0) == 0) left.push_back(e.path());
    }
    return left;
}

ScopedCommaLocale::ScopedCommaLocale() : folder_(MakeTempDir("locale")) {
    // Only its numbers differ from the C locale. Characters and collation are POSIX's (a locale
    // of the process needs them); localedef fills the other categories in.
    WriteFile(
        folder_ / "comma.src",
        "comment_char %\nescape_char /\n"
        "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\nLC_COLLATE\ncopy \"POSIX\"\nEND LC_COLLATE\n"
        "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    const std::string name = "xx_COMMA.UTF-8";
    const ProcResult made = RunProgram({"localedef", "-c", "-i", (folder_ / "comma.src").string(),
                                        "-f", "UTF-8", (folder_ / name).string()});
    if (!std::filesystem::exists(folder_ / name / "LC_NUMERIC")) {
        error_ = "localedef could not make a comma-decimal locale (package locales?): " + made.out;
        return;
    }
    locpath_.emplace("LOCPATH", folder_.string());
    // C++ streams get the same numbers as a facet: a named std::locale would be made with
    // newlocale, which leaks its search path under LOCPATH (glibc), and setlocale does not.
    struct CommaNumpunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
    if (std::setlocale(LC_ALL, name.c_str()) == nullptr)
        error_ = "the comma-decimal locale cannot be set";
}

ScopedCommaLocale::~ScopedCommaLocale() {
    std::locale::global(std::locale::classic());
    locpath_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

}  // namespace vftest
