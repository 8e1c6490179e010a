/*
 * Maps the bytes sent to a percentage of the bar, then drops steps that bring nothing new or come
 * too soon; the upload's progress callback chains the two.
 */
#include "Export/ModelSendProgress.h"

#include <algorithm>

namespace Vantagefield {

std::uint32_t ModelUploadPercent(std::uint64_t sent, std::uint64_t total) {
    if (total == 0) return 30;
    // The product cannot wrap for totals below 2^58 bytes; above that, divide first.
    const std::uint64_t s = std::min(sent, total);
    // 50 of 200 bytes give 50 * 60 / 200 = 15, so 45 percent.
    const std::uint64_t share =
        total <= UINT64_MAX / 60 ? s * 60 / total : std::min<std::uint64_t>(60, s / (total / 60));
    return static_cast<std::uint32_t>(30 + share);
}

UploadProgressThrottle::UploadProgressThrottle(std::int32_t initialPercent,
                                               std::chrono::steady_clock::time_point initialTime,
                                               std::chrono::nanoseconds interval)
    : lastPercent(initialPercent), lastTime(initialTime), minimumInterval(interval) {}

bool UploadProgressThrottle::ShouldSend(std::int32_t percent,
                                        std::chrono::steady_clock::time_point now) {
    if (percent <= lastPercent) return false;
    if (now - lastTime < minimumInterval) return false;
    // Refused calls leave both marks alone, so the wait runs from the last step let through.
    lastPercent = percent;
    lastTime = now;
    return true;
}

}  // namespace Vantagefield
