// A growable array of plain records in memory of its own, mapped from the system: growing moves
// the pages instead of copying the records, so a large store grows without holding its old and
// new arrays side by side, and pages never written are never taken.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// The thread sanitizer does not follow pages that mremap moves (it would see the old records'
// writers at the old addresses once they are mapped again): under it the records are copied.
#if defined(__SANITIZE_THREAD__)
#define VF_MAPPED_ARRAY_COPIES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VF_MAPPED_ARRAY_COPIES 1
#endif
#endif
// Systems without mremap (the host's other platforms) copy as well.
#if !defined(MREMAP_MAYMOVE) && !defined(VF_MAPPED_ARRAY_COPIES)
#define VF_MAPPED_ARRAY_COPIES 1
#endif

namespace Vantagefield {

template <typename T>
class MappedArray {
    static_assert(std::is_trivially_copyable_v<T>, "records are moved as bytes");

public:
    MappedArray() = default;
    MappedArray(const MappedArray& other) { *this = other; }
    MappedArray(MappedArray&& other) noexcept { Take(other); }
    ~MappedArray() { Release(); }

    MappedArray& operator=(const MappedArray& other) {
        if (this == &other) return *this;
        Release();
        if (other.size_ == 0) return *this;
        size_t capacity = kFirstBytes / sizeof(T);
        while (capacity < other.size_) capacity *= 2;
        Reserve(capacity);
        std::memcpy(data_, other.data_, other.size_ * sizeof(T));
        size_ = other.size_;
        return *this;
    }
    MappedArray& operator=(MappedArray&& other) noexcept {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }

    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return data_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& operator[](size_t i) { return data_[i]; }

    void push_back(const T& value) {
        if (size_ == capacity_) Reserve(capacity_ ? 2 * capacity_ : kFirstBytes / sizeof(T));
        data_[size_++] = value;
    }

    // Empties the array, keeping its memory for what is added next.
    void clear() { size_ = 0; }

    // Gives the memory back; the array is empty afterwards.
    void Release() noexcept {
        if (data_) munmap(data_, capacity_ * sizeof(T));
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    bool operator==(const MappedArray& other) const { return Equal(other.data_, other.size_); }
    bool operator==(const std::vector<T>& other) const { return Equal(other.data(), other.size()); }

private:
    static constexpr size_t kFirstBytes = 4096 * sizeof(T);
    static constexpr size_t kHugePage = size_t{1} << 21;

    bool Equal(const T* other, size_t size) const {
        if (size_ != size) return false;
        for (size_t i = 0; i < size_; ++i)
            if (!(data_[i] == other[i])) return false;
        return true;
    }

    void Take(MappedArray& other) noexcept {
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }

    // Room for `capacity` records: a whole number of pages, as every capacity here is (the first is
    // 4096 records, and each next one twice the last).
    void Reserve(size_t capacity) {
        const size_t bytes = capacity * sizeof(T);
#ifdef VF_MAPPED_ARRAY_COPIES
        void* memory =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        if (data_) {
            std::memcpy(memory, data_, size_ * sizeof(T));
            munmap(data_, capacity_ * sizeof(T));
        }
#else
        void* memory = data_ ? mremap(data_, capacity_ * sizeof(T), bytes, MREMAP_MAYMOVE)
                             : mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
#endif
#ifdef MADV_HUGEPAGE
        if (bytes >= kHugePage) static_cast<void>(madvise(memory, bytes, MADV_HUGEPAGE));
#endif
        data_ = static_cast<T*>(memory);
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace Vantagefield
