// The memory and threads the renderer runs on: a render's arrays kept for the next, and the
// threads of one render.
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
    size_t n = buf.Bytes() + rgb.capacity();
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

Team::Team(int threads) : threads_(std::max(1, threads)) {}

Team::~Team() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : pool_) t.join();
}

void Team::For(int n, const std::function<void(int)>& fn) {
    const int helpers = std::min(threads_, n) - 1;
    if (helpers <= 0) {
        for (int i = 0; i < n; ++i) fn(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        while (static_cast<int>(pool_.size()) < helpers) {
            const int index = static_cast<int>(pool_.size());
            pool_.emplace_back([this, index] { Loop(index); });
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
}

void Team::Work(const std::function<void(int)>& fn, int n) {
    for (int i = next_++; i < n; i = next_++) fn(i);
}

void Team::Loop(int index) {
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

}  // namespace vfsim::raster
