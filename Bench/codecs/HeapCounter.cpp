// Counts the bytes the program holds from malloc, for peak-memory figures that do not depend on
// how the allocator reuses freed pages. The C allocation functions are replaced for the whole
// benchmark program (operator new and the peers' own allocations go through them) and forward to
// glibc's implementations.

#include "HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};
std::atomic<long long> gAside{0};
std::atomic<long long> gOwnPeak{0};
std::atomic<bool> gAsideOn{false};

void Raise(std::atomic<long long>& peak, long long now) {
    long long seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

// Bytes taken (or, negative, given back) by any thread.
void Add(long long n) {
    const long long now = gLive.fetch_add(n, std::memory_order_relaxed) + n;
    Raise(gPeak, now);
    if (gAsideOn.load(std::memory_order_relaxed)) {
        gAside.fetch_add(n, std::memory_order_relaxed);
    } else {
        Raise(gOwnPeak, now - gAside.load(std::memory_order_relaxed));
    }
}

void Gained(void* p) {
    if (p) Add(static_cast<long long>(malloc_usable_size(p)));
}

void Lost(void* p) {
    if (!p) return;
    const auto n = static_cast<long long>(malloc_usable_size(p));
    gLive.fetch_sub(n, std::memory_order_relaxed);
    if (gAsideOn.load(std::memory_order_relaxed)) gAside.fetch_sub(n, std::memory_order_relaxed);
}

}  // namespace

namespace bench {

void HeapChanged(long long bytes) {
    Add(bytes);
}
void ResetHeapPeak() {
    gPeak.store(gLive.load());
    gOwnPeak.store(gLive.load() - gAside.load());
}
void SetAside(bool on) {
    gAsideOn.store(on);
}
long long AsideLive() {
    return gAside.load();
}
long long OwnHeapPeak() {
    return gOwnPeak.load();
}
long long HeapLive() {
    return gLive.load();
}
long long HeapPeak() {
    return gPeak.load();
}

}  // namespace bench

extern "C" {

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    Gained(p);
    return p;
}

void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    Gained(p);
    return p;
}

void* realloc(void* old, size_t size) {
    Lost(old);
    void* p = __libc_realloc(old, size);
    if (p) {
        Gained(p);
    } else if (old && size) {
        Gained(old);  // the old block stays
    }
    return p;
}

void free(void* p) {
    Lost(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    Gained(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
