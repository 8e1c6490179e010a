// The match finder of the PNG encoder's greedy parse.
//
// The scheme's search walks the chain of a position's three-byte hash, newest first, through at
// most 128 candidates within the window, and takes the longest match, the nearest on ties. On
// noisy data most of those candidates share exactly three bytes with the position, or fewer (a
// hash collision), so walking them all is mostly wasted. Two chains find the same match in a few
// steps:
// - the chain of the three-byte hash keeps, beside each position, its rank: how many positions of
//   its hash came before it. A candidate with that hash is the k-th newest, and so among the
//   scheme's 128, when the hash's count less its rank is k <= 128;
// - a chain of a four-byte hash holds every candidate that can share four bytes or more. Walked
//   newest first, up to the first of them that is not among the 128, it gives the longest match
//   of four bytes or more, the nearest on ties: the scheme's match whenever there is one.
// Without one, the match is the nearest candidate of the three-byte chain that shares its three
// bytes, usually the first one, or there is none. Where the four-byte hash collides too often,
// the scheme's own walk is taken, so a search never costs much more than the scheme's.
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

// Four bytes in native order, as a key to compare and hash (never for the output).
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The bits of a Load32 word that hold its first three bytes.
inline constexpr uint32_t kFirstThree = kLittleEndian ? 0x00FFFFFFu : 0xFFFFFF00u;

// Length of the common prefix of a and b, at most limit.
inline int MatchLength(const uint8_t* a, const uint8_t* b, int limit) {
    int i = 0;
#if defined(__SSE2__)
    while (i + 16 <= limit) {
        const __m128i equal =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(equal));
        if (mask != 0xFFFF) return i + std::countr_zero(~mask);
        i += 16;
    }
#endif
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

// The chains hold every position p with p + 3 <= n, inserted in ascending order whether p starts a
// match, lies inside one or is a literal; so the chain state at a position, and the match chosen
// there, depend on the data alone. That is what lets segments of the data be parsed apart.

struct Match {
    int length;
    int32_t distance;
};

// What the chains need of a position: its first four bytes (three at the data's last position,
// which has no four-byte hash) and their hashes.
struct Keys {
    uint32_t word;
    uint32_t hash3;
    uint32_t hash4;
};

inline constexpr int kHash4Bits = 16;

inline Keys KeysOf(uint32_t word) {
    const uint32_t triple = kLittleEndian ? __builtin_bswap32(word) >> 8 : word >> 8;
    return {word, (triple * 0x9E3779B1u) >> 17, (word * 0x9E3779B1u) >> (32 - kHash4Bits)};
}

// The keys of pos (`here` is its data), which needs pos + 3 <= n.
inline Keys KeysAt(const uint8_t* here, int32_t pos, int32_t n) {
    if (pos + 4 <= n) [[likely]]
        return KeysOf(Load32(here));
    const uint8_t bytes[4] = {here[0], here[1], here[2], 0};
    return KeysOf(Load32(bytes));
}

struct Head3 {
    int32_t last;    // the newest position of the hash
    uint32_t count;  // positions of the hash so far
};

// The chains' tables, as the parse loop holds them: plain pointers it can keep in registers (the
// bit packer's byte stores would otherwise make it load them again from their owner).
struct ChainTables {
    Head3* heads3;    // per three-byte hash
    int32_t* heads4;  // per four-byte hash: its newest position
    // Per position (modulo the window): the position before it in either chain, and its rank in
    // its three-byte chain, modulo 2^16.
    int32_t* prev3;
    int32_t* prev4;
    uint16_t* rank;

    static constexpr int32_t kNone = -2 * kWindow;  // a position no search can reach
    // Candidates of the four-byte chain not sharing four bytes after which a search turns to the
    // scheme's walk.
    static constexpr int kMaxCollisions = 64;
    static constexpr int32_t kRunLinks = kMaxChain + 1;
    static_assert(kMaxCollisions < kRunLinks);

    // Fetches ahead the heads a search at `here` reads (four bytes must be readable there).
    void Prefetch(const uint8_t* here) const {
        const Keys keys = KeysOf(Load32(here));
        __builtin_prefetch(&heads3[keys.hash3]);
        __builtin_prefetch(&heads4[keys.hash4]);
    }

    // A position with four bytes after it (pos + 4 <= n).
    void Insert(int32_t pos, const Keys& keys) const {
        const size_t at = static_cast<size_t>(pos & kWindowMask);
        InsertTriple(pos, keys);
        int32_t& last4 = heads4[keys.hash4];
        prev4[at] = last4;
        last4 = pos;
    }

    void Insert(int32_t pos, const Keys& keys, int32_t n) const {
        if (pos + 4 <= n) [[likely]] {
            Insert(pos, keys);
        } else {
            InsertTriple(pos, keys);
        }
    }

    // Every position of the match of `length` at pos (`here` is its data) enters the chains, those
    // with a whole triple. Inline in the parse loop: short matches, the most of noisy data, are too
    // short for a run worth finding.
    __attribute__((always_inline)) void InsertMatch(const uint8_t* here, int32_t pos,
                                                    const Keys& keys, int length, int32_t n) const {
        const int32_t stop = std::min(pos + length - 1, n - kMinMatch);
        Insert(pos, keys, n);
        if (length > 8) {
            InsertLong(here, pos, stop, n);
            return;
        }
        for (int32_t p = pos + 1; p <= stop; ++p) Insert(p, KeysAt(here + (p - pos), p, n), n);
    }

    // InsertMatch where every position of the match has four bytes after it.
    __attribute__((always_inline)) void InsertMatchFour(const uint8_t* here, int32_t pos,
                                                        const Keys& keys, int length,
                                                        int32_t n) const {
        Insert(pos, keys);
        if (length > 8) {
            InsertLong(here, pos, pos + length - 1, n);
            return;
        }
        for (int i = 1; i < length; ++i) Insert(pos + i, KeysOf(Load32(here + i)));
    }

    // Positions first .. last (all with p + 3 <= n), `here` being the data at first.
    void InsertRange(const uint8_t* here, int32_t first, int32_t last, int32_t n) const {
        if (first > last) return;
        Insert(first, KeysAt(here, first, n), n);
        InsertLong(here, first, last, n);
    }

    // The longest match at pos (`here` is its data) of at most `limit` bytes (3 <= limit <= the
    // bytes left), the nearest on ties; a length below 3 is no match.
    __attribute__((always_inline)) Match Find(const uint8_t* here, int32_t pos, int limit,
                                              const Keys& keys) const {
        const Head3 head = heads3[keys.hash3];
        if (Distance(pos, head.last) > static_cast<uint32_t>(kWindow)) return {0, 0};
        if (limit >= 4) {
            const Match four = FindFour(here, pos, limit, keys, head.count);
            if (four.length < 0) [[unlikely]]
                return SchemeSearch(here, pos, limit, head.last);
            if (four.length > 0) return four;
        }
        return NearestTriple(here, pos, keys.word, head.last);
    }

private:
    static size_t Slot(int32_t pos) { return static_cast<size_t>(pos & kWindowMask); }

    // Unsigned, so that kNone, far below 0, is beyond the window too.
    static uint32_t Distance(int32_t pos, int32_t candidate) {
        return static_cast<uint32_t>(pos) - static_cast<uint32_t>(candidate);
    }

    void InsertTriple(int32_t pos, const Keys& keys) const {
        const size_t at = static_cast<size_t>(pos & kWindowMask);
        Head3& head = heads3[keys.hash3];
        const Head3 old = head;
        prev3[at] = old.last;
        rank[at] = static_cast<uint16_t>(old.count);
        head = {pos, old.count + 1};
    }

    // The four-byte chain's longest match of four bytes or more (length 0 without one), among the
    // candidates of rank at most 128 in the three-byte chain, whose count is `count`. Length -1
    // when the walk met too many collisions to go on.
    __attribute__((always_inline)) Match FindFour(const uint8_t* here, int32_t pos, int limit,
                                                  const Keys& keys, uint32_t count) const {
        int best = 0;
        uint32_t bestDistance = 0;
        int collisions = 0;
        for (int32_t candidate = heads4[keys.hash4];; candidate = prev4[Slot(candidate)]) {
            const uint32_t distance = Distance(pos, candidate);
            if (distance > static_cast<uint32_t>(kWindow)) break;
            const uint8_t* there = here - distance;
            if (Load32(there) == keys.word) {
                if (static_cast<uint16_t>(count - rank[Slot(candidate)]) > kMaxChain) break;
                // Only a candidate that is longer than the best can replace it.
                if (best == 0 || there[best] == here[best]) {
                    const int length = 4 + MatchLength(there + 4, here + 4, limit - 4);
                    if (length > best) {
                        best = length;
                        bestDistance = distance;
                        if (length == limit) break;
                    }
                }
            } else if (++collisions > kMaxCollisions) [[unlikely]] {
                return {-1, 0};
            }
        }
        return {best, static_cast<int32_t>(bestDistance)};
    }

    // The nearest of the first 128 candidates of the three-byte chain, from `candidate` on, that
    // shares the three bytes: a match of 3, which is the scheme's when no candidate shares four.
    Match NearestTriple(const uint8_t* here, int32_t pos, uint32_t word, int32_t candidate) const {
        for (int left = kMaxChain;;) {
            const uint32_t distance = Distance(pos, candidate);
            if (((Load32(here - distance) ^ word) & kFirstThree) == 0)
                return {kMinMatch, static_cast<int32_t>(distance)};
            if (--left == 0) break;
            candidate = prev3[Slot(candidate)];
            if (Distance(pos, candidate) > static_cast<uint32_t>(kWindow)) break;
        }
        return {0, 0};
    }

    // The scheme's own walk of the three-byte chain, from its newest candidate on.
    __attribute__((noinline)) Match SchemeSearch(const uint8_t* here, int32_t pos, int limit,
                                                 int32_t candidate) const {
        int best = 0;
        uint32_t bestDistance = 0;
        for (int left = kMaxChain;;) {
            const uint32_t distance = Distance(pos, candidate);
            const uint8_t* there = here - distance;
            if (best == 0 || there[best] == here[best]) {
                const int length = MatchLength(there, here, limit);
                if (length > best) {
                    best = length;
                    bestDistance = distance;
                    if (length == limit) break;
                }
            }
            if (--left == 0) break;
            candidate = prev3[Slot(candidate)];
            if (Distance(pos, candidate) > static_cast<uint32_t>(kWindow)) break;
        }
        return {best, static_cast<int32_t>(bestDistance)};
    }

    // Positions pos + 1 .. stop of a long match (`here` is the data at pos), with the runs of one
    // byte value inside it in bulk.
    __attribute__((noinline)) void InsertLong(const uint8_t* here, int32_t pos, int32_t stop,
                                              int32_t n) const {
        for (int32_t p = pos + 1; p <= stop;) {
            const uint8_t* cur = here + (p - pos);
            // Inside a run of one byte value every position has the four bytes of the one before
            // it.
            if (p + 4 <= n && Load32(cur) == 0x01010101u * cur[0]) {
                const int32_t count = RunLength(cur + 3, cur[0], std::min(stop - p + 1, n - 3 - p));
                InsertRun(p, Load32(cur), count);
                p += count;
                continue;
            }
            Insert(p, KeysAt(cur, p, n), n);
            ++p;
        }
    }

    // Positions first .. first + count - 1, all of the four bytes `word`.
    void InsertRun(int32_t first, uint32_t word, int32_t count) const {
        const Keys keys = KeysOf(word);
        Head3& head = heads3[keys.hash3];
        int32_t& last4 = heads4[keys.hash4];
        // No walk reaches further into a run than kRunLinks positions from its newest: a walk of
        // the three-byte chain visits at most kMaxChain candidates; one of the four-byte chain
        // stops at the first sharing its four bytes beyond those, or after kMaxCollisions others.
        // So only the newest kRunLinks positions need their links.
        const int32_t skip = std::max(0, count - kRunLinks);
        LinkRun(first + skip, count - skip, head.count + static_cast<uint32_t>(skip));
        if (skip == 0) {
            prev3[Slot(first)] = head.last;
            prev4[Slot(first)] = last4;
        }
        head.last = first + count - 1;
        head.count += static_cast<uint32_t>(count);
        last4 = first + count - 1;
    }

    // Links positions first .. first + count - 1 each to the one before it in both chains, with
    // ranks from `rank0` on; in one or two stretches of the tables, four or eight at a time.
    void LinkRun(int32_t first, int32_t count, uint32_t rank0) const {
        while (count > 0) {
            const size_t at = Slot(first);
            const int32_t stretch = std::min<int32_t>(count, kWindow - static_cast<int32_t>(at));
            U32x4 before = U32x4{0, 1, 2, 3} + static_cast<uint32_t>(first - 1);
            U16x8 ranks = U16x8{0, 1, 2, 3, 4, 5, 6, 7} + static_cast<uint16_t>(rank0);
            int32_t i = 0;
            for (; i + 8 <= stretch; i += 8, before += 8, ranks += 8) {
                Store(prev3 + at + i, before);
                Store(prev3 + at + i + 4, before + 4);
                Store(prev4 + at + i, before);
                Store(prev4 + at + i + 4, before + 4);
                Store(rank + at + i, ranks);
            }
            for (; i < stretch; ++i) {
                prev3[at + i] = first + i - 1;
                prev4[at + i] = first + i - 1;
                rank[at + i] = static_cast<uint16_t>(rank0 + static_cast<uint32_t>(i));
            }
            first += stretch;
            count -= stretch;
            rank0 += static_cast<uint32_t>(stretch);
        }
    }

    template <typename T, typename V>
    static void Store(T* at, V value) {
        std::memcpy(at, &value, sizeof value);
    }
};

// The memory of the chains, kept from parse to parse.
class MatchChains {
public:
    MatchChains()
        : heads3_(new Head3[kHashes3]),
          heads4_(new int32_t[kHashes4]),
          prev_(new int32_t[2 * size_t{kWindow}]),
          rank_(new uint16_t[kWindow]) {
        Reset();
    }

    // Empties the chains. The links need no clearing: a walk reaches a position's links only
    // through the heads, after the position has entered.
    void Reset() {
        std::fill(heads3_.get(), heads3_.get() + kHashes3, Head3{ChainTables::kNone, 0});
        std::fill(heads4_.get(), heads4_.get() + kHashes4, ChainTables::kNone);
    }

    ChainTables Tables() const {
        return {heads3_.get(), heads4_.get(), prev_.get(), prev_.get() + kWindow, rank_.get()};
    }

private:
    static constexpr int kHashes3 = kWindow;  // Hash3 has 15 bits
    static constexpr int kHashes4 = 1 << kHash4Bits;

    std::unique_ptr<Head3[]> heads3_;
    std::unique_ptr<int32_t[]> heads4_;
    std::unique_ptr<int32_t[]> prev_;  // prev3 and prev4, kWindow entries each
    std::unique_ptr<uint16_t[]> rank_;
};

}  // namespace Vantagefield::png
