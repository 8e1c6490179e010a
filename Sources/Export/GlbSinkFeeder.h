// The hand-off of a .glb's finished stretches from the writer to a sink on a thread of its own.
// Internal to the writer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "Export/GlbWriter.h"

namespace Vantagefield::glb {

// Hands the file's size and then its finished stretches to a sink on a thread of its own, in
// order, so that one stretch is written out while the next is built. After the sink's first
// failure (false or a throw) it is handed nothing more. Without a thread it is called in place.
class SinkFeeder {
public:
    SinkFeeder(GlbSink* sink, uint64_t total) : sink_(sink), total_(total) {
        if (!sink_) return;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            Expect();
        }
    }
    // Unwinding: the stretches not begun are dropped, the one being taken is waited for.
    ~SinkFeeder() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            pending_.clear();
        }
        Finish();
    }
    SinkFeeder(const SinkFeeder&) = delete;
    SinkFeeder& operator=(const SinkFeeder&) = delete;

    // The bytes must stay where they are until Finish has returned.
    void Hand(const uint8_t* data, size_t size) {
        if (!sink_ || size == 0) return;
        if (!thread_.joinable()) {
            Take(data, size);
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back({data, size});
        }
        wake_.notify_one();
    }
    // Returns once everything handed has been taken.
    void Finish() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    struct Stretch {
        const uint8_t* data;
        size_t size;
    };

    void Run() {
        Expect();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return closing_ || !pending_.empty(); });
            if (pending_.empty()) return;
            const Stretch next = pending_.front();
            pending_.pop_front();
            lock.unlock();
            Take(next.data, next.size);
            lock.lock();
        }
    }
    void Expect() noexcept {
        try {
            sink_->Expect(total_);
        } catch (...) {
            failed_ = true;
        }
    }
    void Take(const uint8_t* data, size_t size) noexcept {
        if (failed_) return;
        try {
            failed_ = !sink_->Take(data, size);
        } catch (...) {
            failed_ = true;
        }
    }

    GlbSink* sink_;
    uint64_t total_;
    bool failed_ = false;  // touched by the taking thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Stretch> pending_;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace Vantagefield::glb
