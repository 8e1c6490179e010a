// Counts the private anonymous memory the program maps for itself (the GLB store's arrays grow by
// remapping) into the heap figures of HeapCounter.cpp. The mapping functions are replaced for the
// benchmark program and go straight to the system; glibc's own mappings (malloc's large blocks,
// thread stacks) do not pass through them.

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>

#include "HeapCounter.h"

namespace {

long long Pages(size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return static_cast<long long>((bytes + page - 1) / page * page);
}

bool Counted(int flags, int fd) {
    return (flags & MAP_ANONYMOUS) && (flags & MAP_PRIVATE) && fd == -1;
}

void* Result(long value) {
    if (value < 0 && value > -4096) {
        errno = static_cast<int>(-value);
        return MAP_FAILED;
    }
    return reinterpret_cast<void*>(value);
}

}  // namespace

extern "C" {

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    void* p = Result(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
    if (p != MAP_FAILED && Counted(flags, fd)) bench::HeapChanged(Pages(length));
    return p;
}

int munmap(void* address, size_t length) {
    const long result = syscall(SYS_munmap, address, length);
    if (result != 0) {
        errno = static_cast<int>(-result);
        return -1;
    }
    bench::HeapChanged(-Pages(length));
    return 0;
}

void* mremap(void* old, size_t oldLength, size_t newLength, int flags, ...) {
    void* wanted = nullptr;
    if (flags & MREMAP_FIXED) {
        va_list rest;
        va_start(rest, flags);
        wanted = va_arg(rest, void*);
        va_end(rest);
    }
    void* p = Result(syscall(SYS_mremap, old, oldLength, newLength, flags, wanted));
    if (p != MAP_FAILED) bench::HeapChanged(Pages(newLength) - Pages(oldLength));
    return p;
}

}  // extern "C"
