// Pacing of the model upload's progress events: the percentage of the PUT (30 to 90 of the web
// app's bar) and a throttle that lets a percentage through only when it grew and enough time
// passed. The throttle is not synchronised: one request's progress calls arrive one at a time.
#pragma once

#include <chrono>
#include <cstdint>

namespace Vantagefield {

// 30 for an empty total, else 30 + min(sent, total) * 60 / total, rounded down.
std::uint32_t ModelUploadPercent(std::uint64_t sent, std::uint64_t total);

class UploadProgressThrottle {
public:
    UploadProgressThrottle(std::int32_t initialPercent,
                           std::chrono::steady_clock::time_point initialTime,
                           std::chrono::nanoseconds minimumInterval);

    // True, and recorded, when percent is above the last one let through and at least the
    // minimum interval has passed since then.
    bool ShouldSend(std::int32_t percent, std::chrono::steady_clock::time_point now);

private:
    std::int32_t lastPercent;
    std::chrono::steady_clock::time_point lastTime;
    std::chrono::nanoseconds minimumInterval;
};

}  // namespace Vantagefield
