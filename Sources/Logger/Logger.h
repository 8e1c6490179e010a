// The add-on's file logger: one line per message in HOME/Library/Application Support/
// VantagefieldAI/Archicad/logs/vantagefield.log, rotated by size when it is opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "GSRoot.h"

namespace Vantagefield {

// Ordered from most to least severe; a message is written when its value is <= the minimum level.
enum class LogLevel : int {
    ERROR = 0,
    WARN = 1,
    INFO = 2,
    DEBUG = 3,
};

class Logger {
public:
    // The file is rotated at the next Init once it has reached this size.
    static constexpr std::uintmax_t kRotateBytes = 2097152;

    static Logger& Get();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    ~Logger();

    // Resolves the folder, rotates, opens the file; true when the log is open. While open it only
    // makes the folder and the file again if they were removed.
    bool Init();
    // Flushes and closes the file; later messages are dropped until the next Init.
    void Shutdown();
    void Log(LogLevel level, std::string_view message);

    // Always five characters.
    static const char* LevelTag(LogLevel level);
    // "YYYY-MM-DDTHH:MM:SS.mmmZ" of the current system time.
    static std::string TimestampUtc();

    // Shows the log folder in the file manager; false when it was never resolved or the request
    // failed.
    bool OpenLogFolder() const;
    // Opens the current log file with its default application.
    bool OpenLogFile() const;

    // The resolved log folder and file; empty until the first successful resolution. They stay
    // set after Shutdown.
    std::string LogDir() const;
    std::string LogFile() const;
    bool IsOpen() const;

private:
    Logger() = default;
    // Under the lock, with the log open: a file removed since it was opened (the user deleted
    // the logs folder, say) would swallow every later line, so the folder and the file are made
    // again. False when that fails; the log is then closed.
    bool ReopenIfRemovedLocked();

    mutable std::mutex mutex;  // guards every member and every write
    std::ofstream out;
    std::string logDir;
    std::string logFile;
    // Fixed, so the level filter can run before the lock.
    const LogLevel minLevel = LogLevel::INFO;
    bool isOpen = false;
};

// The log folder for a value of HOME; the value is used unchanged, so an empty HOME resolves at
// the root of the file system.
std::filesystem::path LogFolderForHome(std::string_view home);

// Asks the operating system to open `path` (a file or a folder) with its default handler. The
// path is handed to the opener as one argument, without a shell. True when the opener exits 0.
bool OpenPathInOS(const std::string& path);

// Logs a host string at INFO, converted to UTF-8.
void LogInfo(const GS::UniString& text);

// Appends `text` to a log line with its control characters escaped, so that no message can start
// a line of its own or drive the terminal that shows the log: C0 controls and DEL as \n, \r, \t
// or \xNN; C1 controls and the line and paragraph separators (U+2028, U+2029, in UTF-8) as
// \uNNNN. Every other byte is kept, backslashes included, so ordinary text stays unchanged.
void AppendLogText(std::string& line, std::string_view text);

// An address (a page's, a service's) as a log line names it: whole up to kLogAddressChars
// characters, otherwise its beginning, "..." and its full length, "... (300123 characters)".
inline constexpr std::size_t kLogAddressChars = 200;
std::string LogAddress(std::string_view address);

}  // namespace Vantagefield
