#include "Files/ReplaceFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "Seams/Seams.h"

namespace Vantagefield {

namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> gSerial{0};

// The file a link at `path` finally names; `path` itself when it is no link.
fs::path Target(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

bool WriteAll(int fd, const char* p, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

constexpr const char* kTempMark = ".tmp.";

// The decimal number that `text` is, in full; -1 for anything else (and for an absurd length).
long WholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return -1;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool ProcessRuns(long pid) {
    return pid == static_cast<long>(::getpid()) || ::kill(static_cast<pid_t>(pid), 0) == 0 ||
           errno != ESRCH;
}

// A fresh file beside `target`, created exclusively so nothing else is ever overwritten.
int CreateBeside(const fs::path& target, std::string& tempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = (target.parent_path() / ReplacementFileName(target.filename().string(),
                                                               ::getpid(), gSerial.fetch_add(1)))
                       .string();
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

FileReplacement::FileReplacement(std::string path) noexcept : path_(std::move(path)) {}

bool FileReplacement::Open() noexcept {
    if (failed_ || done_) return false;
    if (fd_ >= 0) return true;
    try {
        target_ = Target(fs::path(path_)).string();
        std::string temp;
        const int fd = CreateBeside(fs::path(target_), temp);
        if (fd < 0) {
            failed_ = true;
            return false;
        }
        fd_ = fd;
        temp_ = std::move(temp);
        struct stat old {};
        if (::stat(target_.c_str(), &old) == 0 && ::fchmod(fd_, old.st_mode & 07777) != 0)
            failed_ = true;
    } catch (...) {
        // A path that could not even be made: the file, if it was created, goes with Abort.
        failed_ = true;
    }
    return !failed_;
}

void FileReplacement::Reserve(uint64_t size) noexcept {
    if (!Open() || size == 0) return;
#ifdef FALLOC_FL_KEEP_SIZE
    // Beyond the file's end, so a replacement that ends short holds no zeros in its size. Systems
    // without fallocate (the host's other platforms) go without the hint.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) reserved_ = size;
#endif
}

bool FileReplacement::Append(const void* data, std::size_t size) noexcept {
    if (!Open()) return false;
    if (!WriteAll(fd_, static_cast<const char*>(data), size)) failed_ = true;
    written_ += size;
    return !failed_;
}

bool FileReplacement::Commit() noexcept {
    if (!Open()) {
        Abort();
        return false;
    }
    // Room reserved beyond what was written is given back.
    bool ok = reserved_ <= written_ || ::ftruncate(fd_, static_cast<off_t>(written_)) == 0;
    // A full disk may only show when the data reaches it.
    ok = ok && ::fsync(fd_) == 0;
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    try {
        if (ok) {
            const std::shared_ptr<const Seams> seams = Seams::Current();
            if (seams->replacingFile) seams->replacingFile(path_);
        }
        ok = ok && ::rename(temp_.c_str(), target_.c_str()) == 0;
    } catch (...) {
        // Whatever threw, the new file is not left beside the old one.
        ok = false;
    }
    if (!ok) {
        failed_ = true;
        Abort();
        return false;
    }
    done_ = true;
    return true;
}

void FileReplacement::Abort() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
    done_ = true;
}

bool ReplaceFile(const std::string& path, const void* data, std::size_t size) noexcept {
    try {
        FileReplacement replacement(path);
        return replacement.Append(data, size) && replacement.Commit();
    } catch (...) {
        // Only the copy of the path can throw, before anything is created.
        return false;
    }
}

std::string ReplacementFileName(const std::string& fileName, long pid, unsigned serial) {
    return "." + fileName + kTempMark + std::to_string(pid) + "." + std::to_string(serial);
}

long ReplacementFileProcess(const std::string& name) noexcept {
    try {
        // ".<file>.tmp.<pid>.<serial>", read from the end: a file's own name may hold dots.
        const std::size_t serialDot = name.rfind('.');
        if (name.empty() || name[0] != '.' || serialDot == std::string::npos || serialDot == 0)
            return 0;
        const std::size_t pidDot = name.rfind('.', serialDot - 1);
        if (pidDot == std::string::npos) return 0;
        const std::string head = name.substr(0, pidDot + 1);  // ".<file>.tmp."
        const std::string mark = kTempMark;
        if (head.size() < mark.size() + 2 ||
            head.compare(head.size() - mark.size(), mark.size(), mark) != 0)
            return 0;
        const long pid = WholeNumber(name.substr(pidDot + 1, serialDot - pidDot - 1));
        if (pid <= 0 || WholeNumber(name.substr(serialDot + 1)) < 0) return 0;
        return pid;
    } catch (...) {
        return 0;
    }
}

std::size_t RemoveStaleReplacements(const std::string& folder) noexcept {
    std::size_t removed = 0;
    try {
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            const long pid = ReplacementFileProcess(it->path().filename().string());
            std::error_code statEc;
            if (pid == 0 || !fs::is_regular_file(it->symlink_status(statEc)) || ProcessRuns(pid))
                continue;
            if (::unlink(it->path().c_str()) == 0) ++removed;
        }
    } catch (...) {
        // A folder that cannot be listed (or a path that cannot be made) has nothing to clean.
    }
    return removed;
}

}  // namespace Vantagefield
