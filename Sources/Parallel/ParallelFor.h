// Work spread over a few threads for the codecs' large, pure jobs (no host calls): the PNG
// encoder's segments and the GLB writer's blocks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantagefield {

// Threads worth starting on this machine for such a job, the caller's included.
inline int32_t ParallelThreads() {
    return static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

// Runs work(0, state) .. work(count - 1, state) on up to `threads` threads (the caller's among
// them), each thread with a State of its own, in no set order; returns when all are done. The first
// exception is passed on once all have stopped. A thread that cannot be started leaves its share
// to the others.
template <typename State, typename Work>
void ParallelFor(int32_t threads, size_t count, const Work& work) {
    if (count == 0) return;
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto loop = [&] {
        try {
            State state;
            for (size_t i = next++; i < count; i = next++) work(i, state);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            if (!failure) failure = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> helpers;
    const size_t extra = std::min(static_cast<size_t>(std::max(threads, 1)), count) - 1;
    try {
        for (size_t t = 0; t < extra; ++t) helpers.emplace_back(loop);
    } catch (...) {
    }
    loop();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace Vantagefield
