// A command's "already running" flag and the guard each stage of a run holds. A run may cross
// threads (accepted on the main thread, ended on an upload's thread): each stage holds a guard,
// and the flag is cleared when the last stage's guard ends, however it ends.
#pragma once

#include <atomic>

namespace Vantagefield {

// One per command (or per group of commands that exclude each other); static storage.
class InFlightFlag {
public:
    bool Busy() const { return busy_.load(); }

private:
    friend class InFlight;
    std::atomic<bool> busy_{false};
};

class InFlight {
public:
    // Takes the flag from idle to busy in one step; when it was busy already the guard holds
    // nothing (Held() is false).
    explicit InFlight(InFlightFlag& flag) : flag_(&flag) {
        bool idle = false;
        held_ = flag.busy_.compare_exchange_strong(idle, true);
    }
    // The guard of a stage handed a run that is busy already.
    static InFlight Adopt(InFlightFlag& flag) { return InFlight(flag, true); }

    ~InFlight() { End(); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    bool Held() const { return held_; }
    // The run was handed on to a stage that ends it itself.
    void Release() { held_ = false; }
    // Ends the run now rather than when the guard ends.
    void End() {
        if (held_) flag_->busy_.store(false);
        held_ = false;
    }

private:
    InFlight(InFlightFlag& flag, bool held) : flag_(&flag), held_(held) {}
    InFlightFlag* flag_;
    bool held_;
};

}  // namespace Vantagefield
