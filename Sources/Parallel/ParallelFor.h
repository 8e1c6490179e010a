// Work spread over a few threads for the codecs' large, pure jobs (no host calls): the PNG
// encoder's segments and the GLB writer's blocks. The threads are kept in a pool between jobs:
// starting a dozen threads costs about as much as encoding a small texture.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace Vantagefield {

// Threads worth starting on this machine for such a job, the caller's included.
inline int32_t ParallelThreads() {
    return static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

// Runs share(context) on the calling thread and on up to `helpers` pool threads that are free, and
// returns when every call has returned. A pool thread that cannot be started leaves the work to
// the others; share must therefore finish the whole job on its own if need be.
void RunOnPool(size_t helpers, void (*share)(void*), void* context);

// Stops the pool's threads once they are idle and waits for them; a later job starts them again.
// The add-on calls it as it is unloaded, so none of its threads outlives it.
void StopParallelPool() noexcept;

// Runs work(0, state) .. work(count - 1, state) on up to `threads` threads (the caller's among
// them), each thread with a State of its own, in no set order; returns when all are done. The first
// exception is passed on once all have stopped. A thread that cannot be started leaves its share
// to the others. Jobs may nest: a work item may run a ParallelFor of its own.
template <typename State, typename Work>
void ParallelFor(int32_t threads, size_t count, const Work& work) {
    if (count == 0) return;
    struct Shared {
        const Work& work;
        size_t count;
        std::atomic<size_t> next{0};
        std::mutex failureLock;
        std::exception_ptr failure;
    } shared{work, count};
    const auto share = [](void* context) {
        Shared& s = *static_cast<Shared*>(context);
        try {
            State state;
            for (size_t i = s.next++; i < s.count; i = s.next++) s.work(i, state);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(s.failureLock);
            if (!s.failure) s.failure = std::current_exception();
            s.next = s.count;
        }
    };
    const size_t helpers = std::min(static_cast<size_t>(std::max(threads, 1)), count) - 1;
    if (helpers == 0)
        share(&shared);
    else
        RunOnPool(helpers, share, &shared);
    if (shared.failure) std::rethrow_exception(shared.failure);
}

}  // namespace Vantagefield
