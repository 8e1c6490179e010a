// The match finder of the PNG encoder's greedy parse, searched and extended inline in the parse
// loop.
//
// The hash chains are kept per hash value rather than per position: each hash has a ring of the
// gaps between its last 128 positions, so the candidates of a search are read from one or a few
// adjacent cache lines instead of by chasing a link per candidate. They are exactly those of
// position-linked chains (the last 128 positions of the same hash within the window, nearest
// first), and so is the match chosen among them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Extract/PngDeflate.h"

namespace Vantagefield::png {

inline uint32_t Hash3(const uint8_t* p) {
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[2]};
    return (v * 0x9E3779B1u) >> 17;
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Length of the common prefix of a and b, at most limit.
inline int MatchLength(const uint8_t* a, const uint8_t* b, int limit) {
    int i = 0;
    if constexpr (kLittleEndian) {
        while (i + 8 <= limit) {
            const uint64_t diff = Load64(a + i) ^ Load64(b + i);
            if (diff) return i + std::countr_zero(diff) / 8;
            i += 8;
        }
    }
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

// The first sixteen bytes of a position, and how many of them another position shares (0..16),
// found without a branch.
class Prefix16 {
public:
    explicit Prefix16(const uint8_t* p) {
#if defined(__SSE2__)
        bytes_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
#else
        bytes_ = p;
#endif
    }

    uint32_t Common(const uint8_t* other) const {
#if defined(__SSE2__)
        const __m128i equal =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(other)), bytes_);
        // Bit 16 and above of the inverted mask are set: the count never meets a zero.
        return static_cast<uint32_t>(
            __builtin_ctz(~static_cast<uint32_t>(_mm_movemask_epi8(equal))));
#else
        return static_cast<uint32_t>(MatchLength(other, bytes_, 16));
#endif
    }

private:
#if defined(__SSE2__)
    __m128i bytes_;
#else
    const uint8_t* bytes_;
#endif
};

// How many of the first `limit` bytes at p equal `value` (at least one does).
inline int32_t RunLength(const uint8_t* p, uint8_t value, int32_t limit) {
    int32_t i = 0;
    if constexpr (kLittleEndian) {
        const uint64_t pattern = 0x0101010101010101ull * value;
        while (i + 8 <= limit) {
            const uint64_t diff = Load64(p + i) ^ pattern;
            if (diff) return i + std::countr_zero(diff) / 8;
            i += 8;
        }
    }
    while (i < limit && p[i] == value) ++i;
    return i;
}

// The chains hold every position p with p + 3 <= n, inserted in ascending order whether p starts a
// match, lies inside one or is a literal; so the chain state at a position, and the match chosen
// there, depend on the data alone. That is what lets segments of the data be parsed apart.

struct Match {
    int length;
    int32_t distance;
};

// The chains of the parse, as rings of gaps per hash value.
class HashRings {
public:
    static constexpr int kHashes = kWindow;  // Hash3 has 15 bits
    static constexpr int kDepth = kMaxChain;

    HashRings()
        : heads_(new Head[kHashes]()),
          gaps_(new uint16_t[size_t{kFirstRings} * kDepth]),
          capacity_(kFirstRings) {
        Reset();
    }

    // Empties every ring; their memory is kept for the next parse. The gaps need no clearing: a
    // ring's first gap is at least the window, so a search never reads past it.
    void Reset() {
        for (Head* h = heads_.get(); h != heads_.get() + kHashes; ++h) {
            h->last = kNone;
            h->count = 0;
        }
        rings_ = 0;
    }

    void Insert(int32_t pos, uint32_t hash) {
        Head& head = heads_[hash];
        if (head.last == kNone) [[unlikely]]
            NewRing(hash);
        const uint32_t gap = static_cast<uint32_t>(pos) - static_cast<uint32_t>(head.last);
        gaps_[Base(head) + (head.count++ & (kDepth - 1))] =
            static_cast<uint16_t>(gap < kFar ? gap : kFar);
        head.last = pos;
    }

    // Fetches ahead what the searches and insertions at the `count` positions from p touch: their
    // newest ring entries and last positions.
    void Prefetch(const uint8_t* p, int count) const {
        for (int i = 0; i < count; ++i) {
            const Head& head = heads_[Hash3(p + i)];
            __builtin_prefetch(gaps_.get() + Base(head) +
                               ((head.count + kDepth - 1u) & (kDepth - 1)));
        }
    }

    // Every position of the match of `length` at pos enters the rings (those with a whole triple).
    // Inline in the parse loop: short matches, the most of noisy data, are too short for a run
    // worth finding.
    __attribute__((always_inline)) void InsertMatch(const uint8_t* here, int32_t pos, uint32_t hash,
                                                    int length, int32_t n) {
        const int32_t stop = std::min(pos + length - 1, n - kMinMatch);
        Insert(pos, hash);
        if (length > 8) {
            InsertLong(here, pos, stop);
            return;
        }
        for (int32_t p = pos + 1; p <= stop; ++p) Insert(p, Hash3(here + (p - pos)));
    }

    // The longest match at pos (hash = Hash3(here)) among the candidates, the nearest on ties.
    Match Find(const uint8_t* here, int32_t pos, int32_t n, uint32_t hash) const {
        const Head& head = heads_[hash];
        // Unsigned: an empty ring's last position is far below 0.
        const uint32_t nearest = static_cast<uint32_t>(pos) - static_cast<uint32_t>(head.last);
        if (nearest > static_cast<uint32_t>(kWindow)) return {0, 0};
        const int limit = std::min(n - pos, kMaxMatch);
        const uint16_t* ring = gaps_.get() + Base(head);
        // The ring slot of the gap from the newest candidate to the next.
        const uint32_t slot = (head.count + kDepth - 1u) & (kDepth - 1);
        if (limit >= 16) return FindLong(here, limit, nearest, ring, slot);
        auto distance = static_cast<int32_t>(nearest);
        int best = 0;
        int32_t bestDistance = 0;
        for (uint32_t left = kDepth - 1, at = slot;; --left) {
            const int length = MatchLength(here - distance, here, limit);
            if (length > best) {
                best = length;
                bestDistance = distance;
            }
            if (left == 0 || best == limit) break;
            distance += ring[at];
            at = (at - 1) & (kDepth - 1);
            if (distance > kWindow) break;
        }
        return {best, bestDistance};
    }

private:
    static constexpr int32_t kNone = -2 * kWindow;  // a last position no search can reach
    static constexpr uint32_t kFar = 0xFFFF;        // any gap beyond the window

    static constexpr uint32_t kFirstRings = 1024;

    struct Head {
        int32_t last;    // the newest position of the hash
        uint32_t count;  // positions inserted (only its low bits are used)
        uint32_t ring;   // the number of its ring
    };

    size_t Base(const Head& head) const { return size_t{head.ring} * kDepth; }

    // The search where at least 16 bytes are left, without a branch per candidate: sixteen bytes
    // are compared at once, and the best is kept by selects. Candidates come nearest first, so
    // only a longer one replaces it. Addresses are counted as integers: the walk ends with one
    // below the window's start. The 127 gaps to the 128 candidates at most are read from `slot`
    // down to the ring's start, then from its end down, each stretch by a pointer.
    static Match FindLong(const uint8_t* here, int limit, uint32_t nearest, const uint16_t* ring,
                          uint32_t slot) {
        const Prefix16 prefix(here);
        const auto floor = reinterpret_cast<uintptr_t>(here) - kWindow;
        uintptr_t there = reinterpret_cast<uintptr_t>(here) - nearest;
        uint32_t best = 0;
        uintptr_t bestThere = there;
        // True once a candidate reaches the limit: none after it can be longer.
        const auto measure = [&]() __attribute__((always_inline)) {
            const auto* candidate = reinterpret_cast<const uint8_t*>(there);
            uint32_t length = prefix.Common(candidate);
            if (length == 16) [[unlikely]] {
                // Measured on only when it could be longer than the best.
                if (best < 16 || candidate[best] == here[best])
                    length = 16 + static_cast<uint32_t>(
                                      MatchLength(candidate + 16, here + 16, limit - 16));
                if (length > best && length == static_cast<uint32_t>(limit)) {
                    best = length;
                    bestThere = there;
                    return true;
                }
            }
            // Selects, not branches.
            bestThere = length > best ? there : bestThere;
            best = length > best ? length : best;
            return false;
        };
        constexpr uint32_t kGaps = kDepth - 1;
        const uint32_t first = std::min(slot + 1, kGaps);  // gaps before the ring's start
        const uint16_t* gap = ring + slot;
        const uint16_t* stop = gap - first;
        if (measure()) return Result(here, best, bestThere);
        for (int stretch = 0;; ++stretch) {
            while (gap != stop) {
                there -= *gap--;
                if (there < floor) return Result(here, best, bestThere);
                if (measure()) return Result(here, best, bestThere);
            }
            if (stretch == 1 || first == kGaps) break;
            gap = ring + kDepth - 1;
            stop = gap - (kGaps - first);
        }
        return Result(here, best, bestThere);
    }

    static Match Result(const uint8_t* here, uint32_t best, uintptr_t bestThere) {
        return {static_cast<int>(best),
                static_cast<int32_t>(reinterpret_cast<uintptr_t>(here) - bestThere)};
    }

    // Positions pos + 1 .. stop of a long match (`here` is the data at pos), with the runs of one
    // byte value inside it in bulk.
    __attribute__((noinline)) void InsertLong(const uint8_t* here, int32_t pos, int32_t stop) {
        for (int32_t p = pos + 1; p <= stop;) {
            const uint8_t* cur = here + (p - pos);
            if (cur[-1] == cur[0] && cur[0] == cur[1] && cur[1] == cur[2]) {
                // Inside a run of one byte value every position has the hash of the one before it:
                // its gap is 1, and only the last kDepth of them stay in the ring.
                const int32_t count = RunLength(cur + 2, cur[0], stop - p + 1);
                InsertRun(p, Hash3(cur), count);
                p += count;
                continue;
            }
            Insert(p, Hash3(cur));
            ++p;
        }
    }

    // The ring of a hash; a stale one (of an earlier parse) for a hash without a position yet,
    // which only the fetching ahead may touch.
    uint16_t* Ring(uint32_t hash) const { return gaps_.get() + Base(heads_[hash]); }

    // Hands out a ring to a hash at its first position, so that only the hashes the data has take
    // memory; the rings grow as a doubling array.
    void NewRing(uint32_t hash) {
        if (rings_ == capacity_) {
            const uint32_t capacity = std::min<uint32_t>(2 * capacity_, kHashes);
            std::unique_ptr<uint16_t[]> gaps(new uint16_t[size_t{capacity} * kDepth]);
            std::memcpy(gaps.get(), gaps_.get(), size_t{rings_} * kDepth * sizeof(uint16_t));
            gaps_ = std::move(gaps);
            capacity_ = capacity;
        }
        heads_[hash].ring = rings_++;
    }

    // Positions first .. first + count - 1, all of one hash.
    void InsertRun(int32_t first, uint32_t hash, int32_t count) {
        Head& head = heads_[hash];
        if (head.last == kNone) NewRing(hash);
        uint16_t* ring = Ring(hash);
        const uint32_t gap = static_cast<uint32_t>(first) - static_cast<uint32_t>(head.last);
        const uint32_t at = head.count;
        if (count >= kDepth) {
            std::fill(ring, ring + kDepth, uint16_t{1});
        } else {
            for (int32_t i = 1; i < count; ++i) ring[(at + i) & (kDepth - 1)] = 1;
            ring[at & (kDepth - 1)] = static_cast<uint16_t>(std::min(gap, kFar));
        }
        head.count = at + static_cast<uint32_t>(count);
        head.last = first + count - 1;
    }

    std::unique_ptr<Head[]> heads_;
    // The rings, kDepth gaps each: per hash, the gaps to the position before each of its last
    // kDepth positions.
    std::unique_ptr<uint16_t[]> gaps_;
    uint32_t capacity_;   // rings gaps_ holds
    uint32_t rings_ = 0;  // handed out since the last Reset
};

}  // namespace Vantagefield::png
