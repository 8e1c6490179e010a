/*
 * Appends time-stamped entries, one line each, to a log file under the home folder, and opens
 * paths with the system's own opener. Init comes first: it sets the paths, rotates the older files
 * and opens the stream, and until then Log drops its lines. One mutex guards the stream, the paths
 * and the open flag; Log holds it for the whole write, so lines from several threads do not mix.
 */
#include "Logger/Logger.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <vector>

#include "Text/CLocaleFormat.h"

extern char** environ;

namespace Vantagefield {

namespace {

namespace fs = std::filesystem;

#if defined(__APPLE__)
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

constexpr const char* kLogName = "vantagefield.log";

// Shifts vantagefield.log -> .1 -> .2 -> .3 once the current file has reached the limit. Every
// step ignores its error, so a missing older file does not stop the later ones.
void RotateIfNeeded(const fs::path& dir, const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    // A file that does not exist yet gives an error here, so a first run rotates nothing.
    if (ec || size < Logger::kRotateBytes) return;
    // Oldest first: each rename moves into a name that the step before has vacated, so no file is
    // overwritten before it has been moved on.
    fs::remove(dir / "vantagefield.3.log", ec);
    fs::rename(dir / "vantagefield.2.log", dir / "vantagefield.3.log", ec);
    fs::rename(dir / "vantagefield.1.log", dir / "vantagefield.2.log", ec);
    fs::rename(file, dir / "vantagefield.1.log", ec);
}

}  // namespace

fs::path LogFolderForHome(std::string_view home) {
    std::string base(home);
    base += "/Library/Application Support";
    return fs::path(base) / "VantagefieldAI" / "Archicad" / "logs";
}

Logger& Logger::Get() {
    static Logger instance;
    return instance;
}

Logger::~Logger() {
    Shutdown();
}

// The caller holds the mutex. An open stream keeps writing to a deleted file without any error, so
// the path itself is checked. When the file cannot be created again, isOpen turns false and Log
// stays silent until Init succeeds.
bool Logger::ReopenIfRemovedLocked() {
    struct stat st {};
    if (::stat(logFile.c_str(), &st) == 0) return true;
    out.close();
    out.clear();
    std::error_code ec;
    fs::create_directories(logDir, ec);
    if (!ec) out.open(logFile, std::ios::out | std::ios::app | std::ios::binary);
    isOpen = out.is_open();
    return isOpen;
}

// May be called again: with the log open it only makes sure that the file still exists. Rotation
// happens here alone, not while lines are written, so the size limit is applied when a log is
// opened.
bool Logger::Init() {
    std::lock_guard<std::mutex> lock(mutex);
    if (isOpen) return ReopenIfRemovedLocked();

    const char* home = std::getenv("HOME");
    if (home == nullptr) return false;
    const fs::path dir = LogFolderForHome(home);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return false;
    logDir = dir.string();
    const fs::path file = dir / kLogName;
    logFile = file.string();

    // Must come before the open: a stream that is already open would follow the renamed file.
    RotateIfNeeded(dir, file);

    out.clear();
    out.open(file, std::ios::out | std::ios::app | std::ios::binary);
    isOpen = out.is_open();
    return isOpen;
}

void Logger::Shutdown() {
    std::lock_guard<std::mutex> lock(mutex);
    if (out.is_open()) {
        out.flush();
        out.close();
    }
    isOpen = false;
}

void Logger::Log(LogLevel level, std::string_view message) {
    // Levels with a higher number than minLevel are dropped before the lock and the file check, so
    // they cost next to nothing.
    if (static_cast<int>(level) > static_cast<int>(minLevel)) return;
    std::lock_guard<std::mutex> lock(mutex);
    // isOpen is tested first, so a call before Init or after Shutdown does not create the file.
    if (!isOpen || !ReopenIfRemovedLocked()) return;
    // A failed earlier write must not silence the following lines.
    out.clear();
    std::string line = TimestampUtc();
    line += " [";
    line += LevelTag(level);
    line += "] ";
    AppendLogText(line, message);
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Flushed line by line, so what was logged survives a crash of the process.
    out.flush();
}

// The tags are padded to five characters, so the messages line up.
const char* Logger::LevelTag(LogLevel level) {
    switch (level) {
        case LogLevel::ERROR:
            return "ERROR";
        case LogLevel::WARN:
            return "WARN ";
        case LogLevel::INFO:
            return "INFO ";
        case LogLevel::DEBUG:
            return "DEBUG";
    }
    return "?????";
}

std::string Logger::TimestampUtc() {
    using namespace std::chrono;
    const auto sinceEpoch = system_clock::now().time_since_epoch();
    const auto secs = duration_cast<seconds>(sinceEpoch);
    // What remains after the whole seconds: 1.234 s since the epoch gives secs 1 and millis 234,
    // printed as 1970-01-01T00:00:01.234Z.
    const auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    // 24 characters for years 1000-9999; the buffer covers every int the fields could hold.
    char buf[80];
    FormatC(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
            tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return buf;
}

bool Logger::OpenLogFolder() const {
    // Works on a copy, so the mutex is not held while the opener runs. Shutdown keeps the path, so
    // the folder can still be opened afterwards.
    const std::string dir = LogDir();
    if (dir.empty()) return false;
    return OpenPathInOS(dir);
}

bool Logger::OpenLogFile() const {
    const std::string file = LogFile();
    if (file.empty()) return false;
    return OpenPathInOS(file);
}

std::string Logger::LogDir() const {
    std::lock_guard<std::mutex> lock(mutex);
    return logDir;
}

std::string Logger::LogFile() const {
    std::lock_guard<std::mutex> lock(mutex);
    return logFile;
}

bool Logger::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return isOpen;
}

// Blocks until the opener exits, and succeeds only on exit code 0. No shell is involved, so spaces
// and quotes in the path need no escaping.
bool OpenPathInOS(const std::string& path) {
    if (path.empty()) return false;
    // The opener would take a leading '-' for an option; "./" keeps the same relative path.
    std::string arg = path[0] == '-' ? "./" + path : path;
    std::string program = kOpener;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    // Waiting also reaps the child, which would otherwise stay a zombie; a signal that interrupts
    // the wait only repeats it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void LogInfo(const GS::UniString& text) {
    Logger::Get().Log(LogLevel::INFO, text.ToCStr().Get());
}

// Keeps a message on one line by escaping control characters and Unicode line breaks; byte 0x07
// becomes \x07. Backslashes already in the text pass unchanged.
void AppendLogText(std::string& line, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto hex = [&line](unsigned char v) {
        line += kHex[v >> 4];
        line += kHex[v & 0xF];
    };
    line.reserve(line.size() + text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // 0 at the end of the text, so a lone trailing 0xC2 falls through and is copied as it is.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const std::string_view three = text.substr(i, 3);
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            line += "\\x";
            hex(c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
            line += "\\u00";
            hex(next);
            ++i;
        } else if (three == "\xE2\x80\xA8" || three == "\xE2\x80\xA9") {
            line += three[2] == '\xA8' ? "\\u2028" : "\\u2029";
            // With the loop's own step this passes all three bytes.
            i += 2;
        } else {
            line += text[i];
        }
    }
}

// Counts UTF-8 characters, not bytes, and cuts only where one begins, so none is split. A text of
// exactly kLogAddressChars characters is returned whole.
std::string LogAddress(std::string_view address) {
    size_t chars = 0, cut = address.size();
    for (size_t i = 0; i < address.size(); ++i) {
        if ((static_cast<unsigned char>(address[i]) & 0xC0) == 0x80) continue;  // continues one
        // Met once, at the first character beyond the limit; counting goes on, as the suffix gives
        // the full length.
        if (chars == kLogAddressChars) cut = i;
        ++chars;
    }
    if (chars <= kLogAddressChars) return std::string(address);
    return std::string(address.substr(0, cut)) + "... (" + std::to_string(chars) + " characters)";
}

}  // namespace Vantagefield
