// The GlbBuilder's de-duplication on worker threads while the caller keeps reading the model: the
// caller admits each triangle (so it learns at once whether it is stored, and the counters are
// kept as before) and hands the admitted ones over in batches; each primitive belongs to one
// worker, which stores its triangles in the order they were given. Each worker has batches of its
// own, so that a batch wakes only the worker it is for. The store ends up exactly as the builder's
// own AddTriangles would have left it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Export/GlbStoreInternals.h"
#include "Export/MappedArray.h"

namespace Vantagefield {

class GlbStoreWorkers {
public:
    // Up to `threads` workers; with none (or none that could start) every call stores on the
    // caller's thread.
    GlbStoreWorkers(GlbBuilder& builder, int32_t threads);
    // Stops the workers; what they had not stored yet is dropped. Never throws.
    ~GlbStoreWorkers();
    GlbStoreWorkers(const GlbStoreWorkers&) = delete;
    GlbStoreWorkers& operator=(const GlbStoreWorkers&) = delete;

    // Workers worth starting beside a caller that reads the model.
    static int32_t DefaultThreads();

    // GlbBuilder::AddTriangles with the same verdicts and counters; the storing itself may still
    // be under way on return. The builder's materials may be added to between calls. A worker's
    // failure (such as running out of memory) is thrown here or from Finish.
    void AddTriangles(const GlbTriangle* triangles, size_t count, uint8_t* accepted);
    // Waits until everything handed over is stored and gives the primitives' arrays to the
    // builder; later calls store on the caller's thread. Throws what a worker threw.
    void Finish();

    // Workers started.
    size_t Workers() const { return started_; }

private:
    // Mapped, so that the batches' memory goes back to the system with the store.
    using Batch = MappedArray<GlbTriangle>;
    struct Worker;

    void Run(size_t worker);
    void Store(const Batch& batch, size_t worker);
    Batch& FreeBatch(size_t worker);
    void Publish(size_t worker);
    void Stop(bool drop) noexcept;
    uint8_t OwnerOf(int32_t material);

    GlbBuilder& builder_;
    std::vector<std::thread> threads_;
    std::vector<std::unique_ptr<Worker>> workers_;
    bool running_ = false;
    size_t started_ = 0;

    // Main-thread bookkeeping: per primitive, its worker (or kUnowned) and its admitted triangles;
    // per worker, the triangles given to it.
    std::vector<uint8_t> owners_;
    std::vector<uint64_t> admitted_;
    std::vector<uint64_t> load_;

    std::mutex lock_;
    std::condition_variable freed_;  // a worker finished a batch
    bool closing_ = false;
    bool drop_ = false;
    std::exception_ptr failure_;
};

}  // namespace Vantagefield
