// The match finder of the PNG encoder's greedy parse: hash chains over a 32 KiB window, searched
// and extended inline in the parse loop.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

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

// Links positions first .. first + count - 1 each to the position before it.
inline void LinkRun(int32_t* prev, int32_t first, int32_t count) {
    typedef int32_t I32x4 __attribute__((vector_size(16)));
    int32_t p = first;
    const int32_t end = first + count;
    while (p < end) {
        // Up to the end of the run or of the ring, whichever comes first.
        const int32_t stretch = std::min(end, (p | kWindowMask) + 1);
        int32_t* slot = prev + (p & kWindowMask);
        I32x4 link = {p - 1, p, p + 1, p + 2};
        const I32x4 step = {4, 4, 4, 4};
        for (; p + 4 <= stretch; p += 4, slot += 4, link += step)
            std::memcpy(slot, &link, sizeof link);
        for (; p < stretch; ++p) *slot++ = p - 1;
    }
}

// ---- The greedy parse
//
// The chains hold every position p with p + 3 <= n, inserted in ascending order whether p starts a
// match, lies inside one or is a literal; so the chain state at a position, and the match chosen
// there, depend on the data alone. That is what lets segments be parsed apart (below).

struct Match {
    int length;
    int32_t distance;
};

// The match at pos (hash = Hash3(here)), with `here` the data at pos and n the data size.
//
// A candidate is measured with one eight-byte compare, which settles the short matches of noisy
// data without a loop; a candidate that differs from the current position at the byte just past
// the best match so far cannot be longer and is passed over, which keeps runs of long matches
// cheap. The result is the one the scheme defines: the longest match among the first 128 chain
// entries within the window, the nearest on ties.
inline Match FindMatch(const int32_t* head, const int32_t* prev, const uint8_t* here, int32_t pos,
                       int32_t n, uint32_t hash) {
    int32_t candidate = head[hash];
    // The search is a chain of dependent loads (head, candidate bytes, prev). The next position
    // is most often pos + 1: fetch ahead the head entry of pos + 2 and the first candidate of
    // pos + 1, whose head entry was fetched one step earlier. Only the cache sees this.
    if (pos + 5 <= n) {
        __builtin_prefetch(head + Hash3(here + 2));
        const int32_t next = head[Hash3(here + 1)];
        if (next >= pos + 1 - kWindow) {
            __builtin_prefetch(here + (next - pos));
            __builtin_prefetch(prev + (next & kWindowMask));
        }
    }
    int best = 0;
    int32_t bestDistance = 0;
    if (candidate < 0) return {0, 0};
    const int limit = n - pos < kMaxMatch ? n - pos : kMaxMatch;
    if (kLittleEndian && limit >= 8) {
        const uint64_t first = Load64(here);
        for (int visited = 1;; ++visited) {
            const int32_t distance = pos - candidate;
            if (distance > kWindow) break;
            const uint8_t* there = here - distance;
            if (best == 0 || there[best] == here[best]) {
                const uint64_t diff = Load64(there) ^ first;
                const int length = diff ? std::countr_zero(diff) >> 3
                                        : 8 + MatchLength(there + 8, here + 8, limit - 8);
                if (length > best) {
                    best = length;
                    bestDistance = distance;
                }
                if (length == limit) break;
            }
            if (visited == kMaxChain) break;
            candidate = prev[candidate & kWindowMask];
            if (candidate < 0) break;
        }
    } else {
        for (int visited = 0; candidate >= 0 && visited < kMaxChain; ++visited) {
            const int32_t distance = pos - candidate;
            if (distance > kWindow) break;
            const int length = MatchLength(here - distance, here, limit);
            if (length > best) {
                best = length;
                bestDistance = distance;
                if (length == limit) break;
            }
            candidate = prev[candidate & kWindowMask];
        }
    }
    return {best, bestDistance};
}

inline void Insert(int32_t* head, int32_t* prev, int32_t pos, uint32_t hash) {
    prev[pos & kWindowMask] = head[hash];
    head[hash] = pos;
}

// Every position of the match of `length` at pos enters the chains (those with a whole triple).
inline void InsertMatch(int32_t* head, int32_t* prev, const uint8_t* here, int32_t pos,
                        uint32_t hash, int length, int32_t n) {
    const int32_t end = pos + length;
    const int32_t lastInsert = n - kMinMatch;  // positions p with p + 3 <= n
    const int32_t stop = end - 1 < lastInsert ? end - 1 : lastInsert;
    // Consecutive positions often hash alike, and carrying the last insertion in registers saves
    // reloading its head entry.
    uint32_t lastHash = hash;
    int32_t lastPos = pos;
    Insert(head, prev, pos, hash);
    for (int32_t p = pos + 1; p <= stop;) {
        const uint8_t* cur = here + (p - pos);
        if (cur[-1] == cur[0] && cur[0] == cur[1] && cur[1] == cur[2]) {
            // Inside a run of one byte value every position has the triple, and so the hash, of
            // the one before it: its chain link is simply p - 1.
            const int32_t count = RunLength(cur + 2, cur[0], stop - p + 1);
            LinkRun(prev, p, count);
            p += count;
            lastPos = p - 1;
            head[lastHash] = lastPos;
            continue;
        }
        const uint32_t h = Hash3(cur);
        prev[p & kWindowMask] = h == lastHash ? lastPos : head[h];
        head[h] = p;
        lastHash = h;
        lastPos = p;
        ++p;
    }
}

// Chains of 2 x 32768 entries, head then prev, all empty.
inline std::unique_ptr<int32_t[]> EmptyChains() {
    std::unique_ptr<int32_t[]> tables(new int32_t[2 * kWindow]);
    std::fill(tables.get(), tables.get() + 2 * kWindow, -1);
    return tables;
}

}  // namespace Vantagefield::png
