/*
 * Turns files that appear in the settings folder into commands run on the main thread. Start
 * clears leftovers and launches one thread; its loop wakes in short steps, scans the table now and
 * then, and posts the command of each entry it could delete. Deleting comes before posting, so
 * that one dropped file means one run. The threads share the atomic stop flag, while gRunning is a
 * plain bool for the thread that calls Start and Stop.
 */
#include "TriggerFilePoller/TriggerFilePoller.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "Commands/Commands.h"
#include "Logger/Logger.h"
#include "MainThreadDispatcher/MainThreadDispatcher.h"
#include "Settings/Settings.h"

namespace Vantagefield {

namespace {

namespace fs = std::filesystem;

constexpr TriggerEntry kTriggers[] = {
    {"trigger_extract", DoExtractView, "DoExtractView"},
    {"trigger_send_model", DoSendModel, "DoSendModel"},
    {"trigger_export_model", DoExportModel, "DoExportModel"},
};

// The wait is cut into short steps because Stop joins the thread: a sleeping loop notices the flag
// within about 200 ms, not after a whole scan period.
constexpr auto kWakeInterval = std::chrono::milliseconds(200);
constexpr int kWakesPerScan = 10;  // one scan every 2 s

std::thread gThread;
std::atomic<bool> gStop{false};
bool gRunning = false;

void Info(const std::string& text) {
    Logger::Get().Log(LogLevel::INFO, text);
}

// An entry counts when it exists in any form, a dangling link included; its status is not
// followed, and removing it never touches what a link points to.
enum class Removal { Absent, Removed, Failed };

// Removes the entry itself (a link is not followed); an entry whose status cannot be read counts
// as absent.
Removal RemoveEntry(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return Removal::Absent;
    fs::remove(path, ec);
    return ec ? Removal::Failed : Removal::Removed;
}

void Scan(const fs::path& folder, std::span<const TriggerEntry> table) {
    for (const TriggerEntry& entry : table) {
        const Removal r = RemoveEntry(folder / entry.fileName);
        if (r == Removal::Absent) continue;
        // A file that stays would be found again at every scan, so running its command now would
        // repeat it every two seconds.
        if (r == Removal::Failed) {
            Logger::Get().Log(LogLevel::WARN, std::string("TriggerFilePoller: ") + entry.fileName +
                                                  " seen but could not be removed; skipping");
            continue;
        }
        Info(std::string("TriggerFilePoller: ") + entry.fileName + " consumed -> " + entry.label +
             " on the main thread");
        auto* command = entry.command;
        MainThreadDispatcher::Post([command] { (void)command(); });
    }
}

void PollLoop(fs::path folder, std::span<const TriggerEntry> table) {
    std::string names;
    for (const TriggerEntry& entry : table) {
        if (!names.empty()) names += " / ";
        names += entry.fileName;
    }
    Info("TriggerFilePoller: watching " + folder.string() + " for " + names);
    int counter = 0;
    while (!gStop.load()) {
        std::this_thread::sleep_for(kWakeInterval);
        // Checked again after the sleep, so that a Stop made meanwhile is not followed by one more
        // scan.
        if (gStop.load()) break;
        // The counter runs from 0 to 9: nine wakes raise it, the tenth scans and resets it, which
        // makes 10 x 200 ms = 2 s.
        if (counter >= kWakesPerScan - 1) {
            Scan(folder, table);
            counter = 0;
        } else {
            ++counter;
        }
    }
    Info("TriggerFilePoller: stopped");
}

}  // namespace

std::span<const TriggerEntry> TriggerTable() {
    return kTriggers;
}

void TriggerFilePoller::Start(std::span<const TriggerEntry> table) {
    if (gRunning) return;
    const std::string cfg = Settings::Get().LocalConfigPath();
    if (cfg.empty()) {
        Logger::Get().Log(LogLevel::WARN,
                          "TriggerFilePoller: no settings folder; poller not started");
        return;
    }
    const fs::path folder = fs::path(cfg).parent_path();

    // Triggers left from an earlier session never start a command.
    for (const TriggerEntry& entry : table) {
        // Runs before the thread exists, so Scan cannot meet these files first. One that cannot be
        // removed does not keep the poller from starting.
        const Removal r = RemoveEntry(folder / entry.fileName);
        if (r == Removal::Absent) continue;
        if (r == Removal::Failed) {
            Logger::Get().Log(LogLevel::WARN, std::string("TriggerFilePoller: stale ") +
                                                  entry.fileName +
                                                  " from a previous session could not be removed");
        } else {
            Info(std::string("TriggerFilePoller: stale ") + entry.fileName +
                 " from a previous session removed");
        }
    }

    // Must precede the new thread: a true left by an earlier Stop would end its loop at once.
    gStop.store(false);
    gThread = std::thread(PollLoop, folder, table);
    gRunning = true;
}

void TriggerFilePoller::Stop() {
    if (!gRunning) return;
    // The flag has to be set before the join, which would otherwise wait forever on a loop that
    // has no other exit.
    gStop.store(true);
    if (gThread.joinable()) gThread.join();
    gRunning = false;
}

bool TriggerFilePoller::IsRunning() {
    return gRunning;
}

}  // namespace Vantagefield
