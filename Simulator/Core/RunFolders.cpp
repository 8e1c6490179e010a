// The folders of a run under the system's temporary folder, named after the process that made
// them: vfsim-KIND-PID-XXXXXX (and vfsim-KIND-PID-XXXXXX-SUFFIX beside one); and the processes the
// run started that write into them.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "SimHost.h"

namespace vfsim {

namespace {

constexpr std::string_view kPrefix = "vfsim-";

std::filesystem::path Base() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : base;
}

// The process id in a run folder's name; 0 when the name is not one of a run folder.
pid_t OwnerOf(std::string_view name) {
    if (!name.starts_with(kPrefix)) return 0;
    name.remove_prefix(kPrefix.size());
    const size_t kindEnd = name.find('-');
    if (kindEnd == 0 || kindEnd == std::string_view::npos) return 0;
    for (char c : name.substr(0, kindEnd))
        if (c < 'a' || c > 'z') return 0;
    name.remove_prefix(kindEnd + 1);
    long long pid = 0;
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The pid, a dash and mkdtemp's six characters at least.
    if (ec != std::errc() || pid <= 0 || pid > 0x7fffffff || *p != '-' ||
        name.data() + name.size() - p < 7)
        return 0;
    return static_cast<pid_t>(pid);
}

bool Ended(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the run folders under the base whose owner `remove` picks; returns how many.
template <class Pick>
size_t RemoveWhere(Pick remove) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(Base(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const pid_t owner = OwnerOf(it->path().filename().native());
        struct stat st;
        // Only this user's own folders, never what a link points to.
        if (owner == 0 || lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid() || !remove(owner))
            continue;
        std::error_code rmEc;
        std::filesystem::remove_all(it->path(), rmEc);
        n += !rmEc;
    }
    return n;
}

std::mutex gProcessesMutex;
std::vector<int>& Processes() {
    static auto* processes = new std::vector<int>();  // never destroyed: a signal may come late
    return *processes;
}

}  // namespace

void AddRunProcess(int pid) {
    std::lock_guard lock(gProcessesMutex);
    Processes().push_back(pid);
}

void RemoveRunProcess(int pid) {
    std::lock_guard lock(gProcessesMutex);
    std::erase(Processes(), pid);
}

void EndRunProcesses() {
    std::lock_guard lock(gProcessesMutex);
    for (const int pid : Processes()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    Processes().clear();
}

std::filesystem::path MakeRunFolder(const std::string& kind, std::string* error) {
    std::string tmpl =
        (Base() / (std::string(kPrefix) + kind + "-" + std::to_string(getpid()) + "-XXXXXX"))
            .string();
    if (!mkdtemp(tmpl.data())) {
        if (error)
            *error = "cannot create a folder in " + Base().string() + ": " + std::strerror(errno);
        return {};
    }
    return tmpl;
}

void RemoveOwnRunFolders() {
    const pid_t self = getpid();
    RemoveWhere([self](pid_t owner) { return owner == self; });
}

size_t SweepEndedRunFolders() {
    const pid_t self = getpid();
    return RemoveWhere([self](pid_t owner) { return owner != self && Ended(owner); });
}

}  // namespace vfsim
