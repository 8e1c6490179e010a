#include "Export/GlbStoreWorkers.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Parallel/ParallelFor.h"

namespace Vantagefield {

namespace {

// Triangles per batch and batches in flight: about 19 MiB of records at most, whatever the model;
// enough that the walk seldom waits for the worker with the largest primitive.
constexpr size_t kBatchTriangles = 4096;
constexpr size_t kRing = 24;
constexpr uint8_t kUnowned = 0xFF;
constexpr int32_t kMaxWorkers = 4;

// A primitive whose triangles so far number `stored` takes the next one for sure: even with every
// corner new it stays below the vertex limit that makes the builder refuse.
bool SurelyTakes(uint64_t stored) {
    return 3 * stored + 3 < (uint64_t{1} << 32);
}

}  // namespace

struct GlbStoreWorkers::Worker {
    uint64_t taken = 0;  // batches this worker is done with; guarded by lock_
    std::vector<std::unique_ptr<GlbBuilder::Primitive>> own;  // by material, null when not its own
    std::vector<GlbBuilder::Primitive*> targets;
    std::vector<uint32_t> picks;
};

int32_t GlbStoreWorkers::DefaultThreads() {
    return std::clamp(ParallelThreads() - 1, 0, kMaxWorkers);
}

GlbStoreWorkers::GlbStoreWorkers(GlbBuilder& builder, int32_t threads) : builder_(builder) {
    const size_t wanted = static_cast<size_t>(std::clamp(threads, 0, kMaxWorkers));
    if (wanted == 0) return;
    for (size_t i = 0; i < kRing; ++i) {
        ring_.push_back(std::make_unique<Batch>());
        ring_.back()->owner.reserve(kBatchTriangles);
    }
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
    work_.notify_all();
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
            work_.wait(hold, [&] { return self.taken < published_ || closing_; });
            if (self.taken == published_) return;
            batch = ring_[self.taken % kRing].get();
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
        freed_.notify_all();
    }
}

void GlbStoreWorkers::Store(const Batch& batch, size_t worker) {
    Worker& self = *workers_[worker];
    self.picks.clear();
    for (size_t i = 0; i < batch.triangles.size(); ++i) {
        if (batch.owner[i] != worker) continue;
        const auto material = static_cast<size_t>(batch.triangles[i].material);
        if (material >= self.own.size()) {
            self.own.resize(material + 1);
            self.targets.resize(material + 1, nullptr);
        }
        if (!self.own[material]) {
            self.own[material] = std::make_unique<GlbBuilder::Primitive>();
            self.targets[material] = self.own[material].get();
        }
        self.picks.push_back(static_cast<uint32_t>(i));
    }
    // The caller hands over only triangles a primitive surely takes.
    if (!GlbBuilder::StoreAdmitted(batch.triangles.data(), self.picks.data(), self.picks.size(),
                                   self.targets.data()))
        throw std::length_error("a primitive of the store is full");
}

GlbStoreWorkers::Batch& GlbStoreWorkers::FreeBatch() {
    if (filling_) return *filling_;
    std::unique_lock<std::mutex> hold(lock_);
    // The slot's previous batch must be done by every worker.
    freed_.wait(hold, [&] {
        if (failure_) return true;
        for (const auto& worker : workers_)
            if (worker->taken + kRing <= published_) return false;
        return true;
    });
    if (failure_) std::rethrow_exception(failure_);
    filling_ = ring_[published_ % kRing].get();
    filling_->triangles.clear();
    filling_->owner.clear();
    return *filling_;
}

void GlbStoreWorkers::Publish() {
    if (!filling_) return;
    filling_ = nullptr;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        ++published_;
    }
    work_.notify_all();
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
        Batch& batch = FreeBatch();
        batch.triangles.push_back(t);
        batch.owner.push_back(owner);
        if (batch.triangles.size() == kBatchTriangles) Publish();
    }
}

void GlbStoreWorkers::Finish() {
    if (!running_) return;
    Publish();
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
