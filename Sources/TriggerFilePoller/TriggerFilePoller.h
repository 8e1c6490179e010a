// Lets outside tools start the add-on's commands: a file with a fixed name dropped into the
// settings folder is deleted and its command posted to the main thread within about two seconds.
// The file's content is never read.
#pragma once

#include <span>

#include "GSRoot.h"

namespace Vantagefield {

struct TriggerEntry {
    const char* fileName;
    GSErrCode (*command)();
    const char* label;  // names the command in the log
};

// The add-on's triggers, scanned in this order.
std::span<const TriggerEntry> TriggerTable();

class TriggerFilePoller {
public:
    // Main thread. Removes stale trigger files, then starts watching. `table` is the trigger
    // table to serve; it must outlive the poller. A second Start while running does nothing.
    static void Start(std::span<const TriggerEntry> table = TriggerTable());
    // Main thread. Returns after the poller thread has ended.
    static void Stop();
    static bool IsRunning();
};

}  // namespace Vantagefield
