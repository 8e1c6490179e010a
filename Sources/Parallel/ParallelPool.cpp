#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Parallel/ParallelFor.h"

namespace Vantagefield {

namespace {

class Pool {
public:
    ~Pool() { Stop(); }

    void Run(size_t helpers, void (*share)(void*), void* context) {
        Job job{share, context, helpers};
        {
            const std::lock_guard<std::mutex> hold(lock_);
            Grow(helpers);
            if (!threads_.empty()) jobs_.push_back(&job);
        }
        wake_.notify_all();
        share(context);
        std::unique_lock<std::mutex> hold(lock_);
        // No pool thread joins from here on; wait for those that did.
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
            if (*it == &job) {
                jobs_.erase(it);
                break;
            }
        done_.wait(hold, [&] { return job.active == 0; });
    }

    void Stop() noexcept {
        std::vector<std::thread> stopping;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
            stopping.swap(threads_);
        }
        wake_.notify_all();
        for (std::thread& thread : stopping) thread.join();
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = false;
    }

private:
    struct Job {
        void (*share)(void*);
        void* context;
        size_t wanted;
        size_t joined = 0;
        size_t active = 0;
    };

    // Starts threads until `helpers` of them exist (as far as the machine allows); lock_ held.
    void Grow(size_t helpers) {
        if (stopping_) return;
        const size_t most = static_cast<size_t>(ParallelThreads() - 1);
        try {
            while (threads_.size() < std::min(helpers, most))
                threads_.emplace_back([this] { Loop(); });
        } catch (...) {
        }
    }

    void Loop() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            Job& job = *jobs_.front();
            ++job.active;
            if (++job.joined == job.wanted) jobs_.pop_front();
            hold.unlock();
            job.share(job.context);
            hold.lock();
            if (--job.active == 0) done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;  // a job was posted, or the threads are to stop
    std::condition_variable done_;  // a pool thread left a job
    std::deque<Job*> jobs_;         // jobs that still take helpers, oldest first
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

}  // namespace

void RunOnPool(size_t helpers, void (*share)(void*), void* context) {
    ThePool().Run(helpers, share, context);
}

void StopParallelPool() noexcept {
    ThePool().Stop();
}

}  // namespace Vantagefield
