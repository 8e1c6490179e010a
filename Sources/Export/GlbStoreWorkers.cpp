#include "Export/GlbStoreWorkers.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Parallel/ParallelFor.h"

namespace Vantagefield {

namespace {

// Triangles per batch and batches in flight per worker: about 19 MiB of records at most, whatever
// the model; enough that the walk seldom waits for the worker with the largest primitive, and few
// enough wake-ups that waking a worker costs the walk little.
constexpr size_t kBatchTriangles = 8192;
constexpr size_t kRing = 3;
constexpr uint8_t kUnowned = 0xFF;
constexpr int32_t kMaxWorkers = 4;

// A primitive whose triangles so far number `stored` takes the next one for sure: even with every
// corner new it stays below the vertex limit that makes the builder refuse.
bool SurelyTakes(uint64_t stored) {
    return 3 * stored + 3 < (uint64_t{1} << 32);
}

}  // namespace

struct GlbStoreWorkers::Worker {
    Batch ring[kRing];
    Batch* filling = nullptr;      // the batch the caller fills; null when none is taken yet
    uint64_t published = 0;        // batches handed to this worker; guarded by lock_
    uint64_t taken = 0;            // batches this worker is done with; guarded by lock_
    std::condition_variable work;  // a batch was published, or the workers are to stop
    std::vector<std::unique_ptr<GlbBuilder::Primitive>> own;  // by material, null when not its own
    std::vector<GlbBuilder::Primitive*> targets;
    std::vector<uint32_t> picks;  // 0, 1, 2...: every triangle of a batch is the worker's
};

int32_t GlbStoreWorkers::DefaultThreads() {
    return std::clamp(ParallelThreads() - 1, 0, kMaxWorkers);
}

GlbStoreWorkers::GlbStoreWorkers(GlbBuilder& builder, int32_t threads) : builder_(builder) {
    const size_t wanted = static_cast<size_t>(std::clamp(threads, 0, kMaxWorkers));
    if (wanted == 0) return;
    for (size_t w = 0; w < wanted; ++w) workers_.push_back(std::make_unique<Worker>());
    // Workers read how many of them there are only once a batch is published, under the lock.
    try {
        for (size_t w = 0; w < wanted; ++w) threads_.emplace_back([this, w] { Run(w); });
    } catch (const std::system_error&) {
    }
    workers_.resize(threads_.size());
    load_.assign(threads_.size(), 0);
    started_ = threads_.size();
    running_ = started_ > 0;
}

GlbStoreWorkers::~GlbStoreWorkers() {
    Stop(true);
}

void GlbStoreWorkers::Stop(bool drop) noexcept {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
        drop_ = drop_ || drop;
    }
    for (const auto& worker : workers_) worker->work.notify_one();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    running_ = false;
}

void GlbStoreWorkers::Run(size_t worker) {
    Worker& self = *workers_[worker];
    for (;;) {
        const Batch* batch = nullptr;
        bool skip = false;
        {
            std::unique_lock<std::mutex> hold(lock_);
            self.work.wait(hold, [&] { return self.taken < self.published || closing_; });
            if (self.taken == self.published) return;
            batch = &self.ring[self.taken % kRing];
            skip = drop_ || failure_;
        }
        if (!skip) {
            try {
                Store(*batch, worker);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(lock_);
                if (!failure_) failure_ = std::current_exception();
            }
        }
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ++self.taken;
        }
        freed_.notify_one();
    }
}

void GlbStoreWorkers::Store(const Batch& batch, size_t worker) {
    Worker& self = *workers_[worker];
    for (const GlbTriangle& t : batch) {
        const auto material = static_cast<size_t>(t.material);
        if (material >= self.own.size()) {
            self.own.resize(material + 1);
            self.targets.resize(material + 1, nullptr);
        }
        if (!self.own[material]) {
            self.own[material] = std::make_unique<GlbBuilder::Primitive>();
            self.targets[material] = self.own[material].get();
        }
    }
    while (self.picks.size() < batch.size())
        self.picks.push_back(static_cast<uint32_t>(self.picks.size()));
    // The caller hands over only triangles a primitive surely takes.
    if (!GlbBuilder::StoreAdmitted(batch.data(), self.picks.data(), batch.size(),
                                   self.targets.data()))
        throw std::length_error("a primitive of the store is full");
}

GlbStoreWorkers::Batch& GlbStoreWorkers::FreeBatch(size_t worker) {
    Worker& w = *workers_[worker];
    if (w.filling) return *w.filling;
    std::unique_lock<std::mutex> hold(lock_);
    // The slot's previous batch must be done with.
    freed_.wait(hold, [&] { return failure_ || w.taken + kRing > w.published; });
    if (failure_) std::rethrow_exception(failure_);
    w.filling = &w.ring[w.published % kRing];
    w.filling->clear();
    return *w.filling;
}

void GlbStoreWorkers::Publish(size_t worker) {
    Worker& w = *workers_[worker];
    if (!w.filling) return;
    w.filling = nullptr;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        ++w.published;
    }
    w.work.notify_one();
}

uint8_t GlbStoreWorkers::OwnerOf(int32_t material) {
    const auto m = static_cast<size_t>(material);
    if (m >= owners_.size()) {
        owners_.resize(m + 1, kUnowned);
        admitted_.resize(m + 1, 0);
    }
    if (owners_[m] == kUnowned) {
        // A new primitive goes to the worker given the fewest triangles so far.
        owners_[m] =
            static_cast<uint8_t>(std::min_element(load_.begin(), load_.end()) - load_.begin());
    }
    return owners_[m];
}

void GlbStoreWorkers::AddTriangles(const GlbTriangle* triangles, size_t count, uint8_t* accepted) {
    for (size_t i = 0; i < count; ++i) {
        if (!running_) {
            builder_.AddTriangles(triangles + i, count - i, accepted ? accepted + i : nullptr);
            return;
        }
        const GlbTriangle& t = triangles[i];
        const bool known =
            t.material >= 0 && static_cast<size_t>(t.material) < builder_.primitives.size();
        if (known && static_cast<size_t>(t.material) < admitted_.size() &&
            !SurelyTakes(admitted_[static_cast<size_t>(t.material)])) {
            // Near the vertex limit only the store itself can tell: from here on it is asked.
            Finish();
            builder_.AddTriangles(triangles + i, count - i, accepted ? accepted + i : nullptr);
            return;
        }
        const bool admitted = builder_.Admit(t.material, t.pos[0], t.pos[1], t.pos[2]);
        if (accepted) accepted[i] = admitted ? 1 : 0;
        if (!admitted) continue;
        const uint8_t owner = OwnerOf(t.material);
        ++admitted_[static_cast<size_t>(t.material)];
        ++load_[owner];
        ++builder_.triangleCount;
        Batch& batch = FreeBatch(owner);
        batch.push_back(t);
        if (batch.size() == kBatchTriangles) Publish(owner);
    }
}

void GlbStoreWorkers::Finish() {
    if (!running_) return;
    for (size_t w = 0; w < workers_.size(); ++w) Publish(w);
    Stop(false);
    if (failure_) std::rethrow_exception(failure_);
    for (const auto& worker : workers_) {
        for (size_t m = 0; m < worker->own.size(); ++m) {
            if (!worker->own[m]) continue;
            GlbBuilder::Primitive& from = *worker->own[m];
            GlbBuilder::Primitive& to = builder_.primitives[m];
            to.vertices = std::move(from.vertices);
            to.normals = std::move(from.normals);
            to.indices = std::move(from.indices);
            to.map = std::move(from.map);
        }
    }
    workers_.clear();
}

}  // namespace Vantagefield
