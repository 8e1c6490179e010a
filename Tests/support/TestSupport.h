// Shared test support: temporary folders, environment, a fixture with a fresh simulated host,
// and running programs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Core/SimHost.h"

namespace vftest {

// The zoom fields of a 3D window record as one block, and back.
inline vfsim::ZoomBlock ZoomOf(const API_3DWindowInfo& w) {
    return {w.zoomScaleX, w.zoomScaleY, w.zoomDispX, w.zoomDispY};
}
inline void PutZoom(API_3DWindowInfo& w, const vfsim::ZoomBlock& z) {
    w.zoomScaleX = z.scaleH;
    w.zoomScaleY = z.scaleV;
    w.zoomDispX = z.offsetH;
    w.zoomDispY = z.offsetV;
}

// A new empty folder under VF_TEST_TMP (or the system's temporary folder).
std::filesystem::path MakeTempDir(const std::string& prefix);

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& data);

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A full disk for the scope: no file of the process can grow beyond `bytes` (writes past it fail
// with EFBIG instead of raising SIGXFSZ). Files already larger stay readable.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(std::uint64_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    std::uint64_t oldSoft_ = 0;
    void (*oldHandler_)(int) = nullptr;
};

// A TCP socket on a free port of 127.0.0.1, listening with `backlog` (0: bound only). A
// `receiveBuffer` above 0 is set before binding, so accepted sockets inherit it. Returns the
// socket and sets *port, or -1 (nothing left open).
int ListenOnLoopback(int backlog, int* port, int receiveBuffer = 0);

// A fresh simulated host per test: HOME points at an empty folder, the host's temporary folder is
// another, and the test fails when the host recorded a violation (unless the test expects some).
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    vfsim::Host& host() { return vfsim::Host::Get(); }
    // Makes the add-on's resource file the current add-on's resources (in-process tests).
    void AttachAddOnResources();
    std::vector<std::string> ReportTexts() const;
    // The add-on's settings folder and log folder under HOME.
    std::filesystem::path SettingsFolder() const;
    std::filesystem::path LogFolder() const;

    std::filesystem::path root;  // removed at the end
    std::filesystem::path home;
    bool expectViolations = false;

private:
    std::optional<ScopedEnv> homeEnv_;
};

// A HostTest whose add-on log is opened under this test's HOME and closed at the end.
class LoggedHostTest : public HostTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A recording stand-in for the system's opener (xdg-open) put first on PATH for the scope: each
// call appends its argument list to a record file.
class RecordingOpener {
public:
    explicit RecordingOpener(const std::filesystem::path& dir);
    // Each call so far as its argument list.
    std::vector<std::vector<std::string>> Calls() const;
    // Later calls exit with `code` (0 again with nullopt).
    void ExitWith(std::optional<int> code);
    const std::filesystem::path& record() const { return record_; }
    const std::filesystem::path& binDir() const { return bin_; }

private:
    std::filesystem::path bin_;
    std::filesystem::path record_;
    ScopedEnv path_;
    ScopedEnv recordEnv_;
    std::optional<ScopedEnv> exit_;
};

struct ProcResult {
    int exitCode = -1;  // -1 when it did not exit normally (signal, time-out)
    std::string out;    // standard output and standard error, interleaved
    bool timedOut = false;
};
// Runs argv[0] (found on PATH when it has no slash) without a shell, with `input` on standard
// input; kills it after `timeout`.
ProcResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                      std::chrono::seconds timeout = std::chrono::seconds(120),
                      const std::vector<std::string>& extraEnv = {});

// A locale whose decimal point is a comma and whose digits group by three with points, as a host
// may set one, made for the scope with localedef in a folder of its own (LOCPATH) and set for the
// process, C (setlocale) and C++ (std::locale::global, the same numbers as a facet). Back to the
// C locale at the end.
class ScopedCommaLocale {
public:
    ScopedCommaLocale();
    ~ScopedCommaLocale();
    ScopedCommaLocale(const ScopedCommaLocale&) = delete;
    ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;
    // Empty when the locale is in force; otherwise why not.
    const std::string& error() const { return error_; }

private:
    std::filesystem::path folder_;
    std::optional<ScopedEnv> locpath_;
    std::string error_;
};

// A writer killed in the middle of its work: a child process starts a replacement of each path
// (FileReplacement, a few bytes appended) and is killed with SIGKILL before it commits. Returns
// the files it left, one per path (none when it could not be run so), and the dead child's id.
std::vector<std::filesystem::path> KillWriterMidReplacement(
    const std::vector<std::filesystem::path>& paths, int* pid = nullptr);

// A child process that keeps running until stopped (servers such as vfservice).
class ChildProcess {
public:
    // Starts argv; reads its standard output until a line containing `readyText` appears (or
    // `timeout` passes) and keeps that line in readyLine().
    bool Start(const std::vector<std::string>& argv, const std::string& readyText,
               std::chrono::seconds timeout = std::chrono::seconds(20));
    void Stop();
    ~ChildProcess() { Stop(); }
    const std::string& readyLine() const { return readyLine_; }
    std::string output() const { return output_; }
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int fd_ = -1;
    std::string readyLine_;
    std::string output_;
};

}  // namespace vftest
