// The objects the host allocated for the add-on and that are still alive, for the leak check of
// the restore points.
#include <atomic>
#include <map>
#include <mutex>

#include "SimHost.h"

namespace vfsim {

namespace {

struct Origin {
    const char* what;
    const char* from;
};

std::mutex gMutex;
std::map<const void*, Origin>& Live() {
    static auto* live = new std::map<const void*, Origin>();  // outlives add-on threads
    return *live;
}
// Lets ForgetHandedOut skip the lock for the many objects the host never handed out.
std::atomic<int> gCount{0};

}  // namespace

void TrackHandedOut(const void* object, const char* what, const char* from) {
    if (!object) return;
    std::lock_guard lock(gMutex);
    Live()[object] = {what, from};
    gCount.store(static_cast<int>(Live().size()));
}

void ForgetHandedOut(const void* object) {
    if (!object || gCount.load() == 0) return;
    std::lock_guard lock(gMutex);
    Live().erase(object);
    gCount.store(static_cast<int>(Live().size()));
}

int LiveHandedOut() {
    std::lock_guard lock(gMutex);
    return static_cast<int>(Live().size());
}

void ForgetAllHandedOut() {
    std::lock_guard lock(gMutex);
    Live().clear();
    gCount.store(0);
}

std::string DescribeHandedOut() {
    std::map<std::pair<std::string, std::string>, int> counts;
    {
        std::lock_guard lock(gMutex);
        for (const auto& [object, origin] : Live()) ++counts[{origin.what, origin.from}];
    }
    std::string out;
    for (const auto& [key, n] : counts)
        out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + key.first +
               (n == 1 ? "" : "(s)") + " from " + key.second;
    return out;
}

}  // namespace vfsim
