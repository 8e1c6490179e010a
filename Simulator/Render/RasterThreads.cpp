// The memory and threads the renderer runs on: a render's arrays kept for the next, and work
// threads kept between renders.
#include <unistd.h>

#include <atomic>

#include "Render/RasterInternal.h"

namespace vfsim::raster {

void Buffers::Size(size_t pixels, bool wire) {
    depth.resize(pixels);
    tri.resize(pixels);
    depthW.resize(wire ? pixels : 0);
    triW.resize(wire ? pixels : 0);
}

size_t Buffers::Bytes() const {
    return (depth.capacity() + depthW.capacity() + tri.capacity() + triW.capacity()) * 4;
}

size_t Scratch::Bytes() const {
    size_t n = buf.Bytes() + rgb.capacity() + items.capacity() * 4;
    for (const Chunk& c : chunks) {
        n += c.tris.capacity() * sizeof(Tri) + c.looks.capacity() * sizeof(Look) +
             c.texTris.capacity() * sizeof(TexTri);
        for (const auto& bin : c.bins) n += bin.capacity() * 4;
    }
    return n;
}

namespace {

// One render's arrays are kept for the next (the 3D window redraws, a tiled capture renders tile
// after tile): their memory is then already mapped. Past this size they are let go.
constexpr size_t kKeepBytes = size_t{256} << 20;
std::mutex gScratchMutex;
std::unique_ptr<Scratch> gSpare;

}  // namespace

std::unique_ptr<Scratch> TakeScratch() {
    std::lock_guard<std::mutex> lock(gScratchMutex);
    return gSpare ? std::move(gSpare) : std::make_unique<Scratch>();
}

void KeepScratch(std::unique_ptr<Scratch> s) {
    if (s->Bytes() > kKeepBytes) return;
    std::lock_guard<std::mutex> lock(gScratchMutex);
    gSpare = std::move(s);
}

namespace {

// Threads kept between renders: a render runs three parallel loops, and starting threads for
// each costs more than a small view takes to draw. One loop at a time; a second caller meanwhile
// (or a forked child, which has none of the threads) starts threads of its own.
class Workers {
public:
    static Workers& Shared() {
        static Workers w;
        return w;
    }
    ~Workers() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    bool TryRun(int n, int threads, const std::function<void(int)>& fn) {
        std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        const int helpers = std::min(threads, n) - 1;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!threads_.empty() && pid_ != getpid()) return false;
            pid_ = getpid();
            while (static_cast<int>(threads_.size()) < helpers) {
                const int index = static_cast<int>(threads_.size());
                threads_.emplace_back([this, index] { Loop(index); });
            }
            fn_ = &fn;
            n_ = n;
            next_ = 0;
            want_ = helpers;
            running_ = helpers;
            ++generation_;
        }
        wake_.notify_all();
        Work(fn, n);
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [this] { return running_ == 0; });
        fn_ = nullptr;
        return true;
    }

private:
    void Work(const std::function<void(int)>& fn, int n) {
        for (int i = next_++; i < n; i = next_++) fn(i);
    }
    void Loop(int index) {
        UInt64 seen = 0;
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            if (index >= want_) continue;
            const std::function<void(int)>* fn = fn_;
            const int n = n_;
            lock.unlock();
            Work(*fn, n);
            lock.lock();
            if (--running_ == 0) done_.notify_all();
        }
    }

    std::mutex busy_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    pid_t pid_ = 0;
    const std::function<void(int)>* fn_ = nullptr;
    int n_ = 0;
    std::atomic<int> next_{0};
    int want_ = 0;
    int running_ = 0;
    UInt64 generation_ = 0;
    bool stop_ = false;
};

}  // namespace

void ParallelFor(int n, int threads, const std::function<void(int)>& fn) {
    if (threads <= 1 || n <= 1) {
        for (int i = 0; i < n; ++i) fn(i);
        return;
    }
    if (Workers::Shared().TryRun(n, threads, fn)) return;
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i = next++; i < n; i = next++) fn(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::min(threads, n); ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
}

}  // namespace vfsim::raster
