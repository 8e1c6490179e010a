#include "Threads/AddOnThreads.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace Vantagefield::AddOnThreads {

namespace {

struct Entry {
    std::thread thread;
    bool finished = false;  // the body has returned and its captures are gone
};

struct Registry {
    std::mutex lock;
    std::condition_variable changed;  // a thread finished, or a Stop began
    std::list<std::shared_ptr<Entry>> entries;
    std::atomic<bool> stopping{false};
};

// Never destroyed: a thread that a Stop had to let go may still reach it, and a process that ends
// without FreeData must not find joinable threads in a destructor. In static storage, not on the
// heap, so that nothing is left over when the bundle is unloaded.
Registry& R() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const registry = new (storage) Registry();
    return *registry;
}

// A process that ends, or a bundle unloaded, without FreeData still ends and joins the threads.
// Made with the first thread, so it goes before what those threads use (the logger, the settings).
struct EndAtExit {
    ~EndAtExit() { (void)Stop(std::chrono::milliseconds(2000)); }
};

// Joins the threads that have finished; the lock is held, which a finished thread no longer needs.
void ReapFinished(Registry& r) {
    for (auto it = r.entries.begin(); it != r.entries.end();) {
        if (!(*it)->finished) {
            ++it;
            continue;
        }
        (*it)->thread.join();
        it = r.entries.erase(it);
    }
}

}  // namespace

void Start(std::function<void()> body) {
    static const EndAtExit endAtExit;
    Registry& r = R();
    const std::lock_guard<std::mutex> hold(r.lock);
    ReapFinished(r);
    if (r.stopping.load()) return;
    auto entry = std::make_shared<Entry>();
    r.entries.push_back(entry);
    try {
        entry->thread = std::thread([entry, body = std::move(body)]() mutable {
            try {
                body();
            } catch (...) {
            }
            try {
                body = nullptr;  // the captures go now, before the thread counts as finished
            } catch (...) {
            }
            Registry& registry = R();
            {
                const std::lock_guard<std::mutex> done(registry.lock);
                entry->finished = true;
            }
            registry.changed.notify_all();
        });
    } catch (...) {
        r.entries.pop_back();
        throw;
    }
}

bool Stopping() noexcept {
    return R().stopping.load();
}

bool SleepFor(std::chrono::milliseconds duration) {
    Registry& r = R();
    std::unique_lock<std::mutex> hold(r.lock);
    return !r.changed.wait_for(hold, duration, [&r] { return r.stopping.load(); });
}

std::size_t Stop(std::chrono::milliseconds bound) noexcept {
    Registry& r = R();
    std::list<std::shared_ptr<Entry>> ended;
    std::size_t letGo = 0;
    {
        std::unique_lock<std::mutex> hold(r.lock);
        r.stopping.store(true);
        r.changed.notify_all();
        const auto allFinished = [&r] {
            for (const auto& entry : r.entries)
                if (!entry->finished) return false;
            return true;
        };
        r.changed.wait_for(hold, bound, allFinished);
        for (auto& entry : r.entries) {
            if (entry->finished) {
                ended.push_back(std::move(entry));
            } else {
                entry->thread.detach();
                ++letGo;
            }
        }
        r.entries.clear();
    }
    for (const auto& entry : ended) entry->thread.join();
    if (letGo == 0) r.stopping.store(false);
    return letGo;
}

void Resume() noexcept {
    R().stopping.store(false);
}

}  // namespace Vantagefield::AddOnThreads
