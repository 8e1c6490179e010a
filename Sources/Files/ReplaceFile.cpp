#include "Files/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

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

// A fresh file beside `target`, created exclusively so nothing else is ever overwritten.
int CreateBeside(const fs::path& target, std::string& tempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = (target.parent_path() /
                    ("." + target.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                     std::to_string(gSerial.fetch_add(1))))
                       .string();
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool ReplaceFile(const std::string& path, const void* data, std::size_t size) noexcept {
    std::string tempPath;
    bool created = false;
    try {
        const fs::path target = Target(fs::path(path));
        const int fd = CreateBeside(target, tempPath);
        if (fd < 0) return false;
        created = true;
        struct stat old {};
        bool ok = true;
        if (::stat(target.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        ok = ok && WriteAll(fd, static_cast<const char*>(data), size);
        // A full disk may only show when the data reaches it.
        ok = ok && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        if (ok) {
            const std::shared_ptr<const Seams> seams = Seams::Current();
            if (seams->replacingFile) seams->replacingFile(path);
        }
        ok = ok && ::rename(tempPath.c_str(), target.c_str()) == 0;
        if (!ok) ::unlink(tempPath.c_str());
        return ok;
    } catch (...) {
        // Whatever threw, the new file is not left beside the old one.
        if (created) ::unlink(tempPath.c_str());
        return false;
    }
}

}  // namespace Vantagefield
