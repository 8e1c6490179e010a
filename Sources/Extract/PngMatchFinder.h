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
            std::countr_zero(~static_cast<uint32_t>(_mm_movemask_epi8(equal))));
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

// The chains' tables, as the parse loop holds them: plain pointers it can keep in registers (the
// bit packer's byte stores would otherwise make it load them again from their owner).
//
// A position's links in the four-byte chain are the gaps to the four positions before it, 16 bits
// each, the nearest lowest: a walk reads one record per four candidates, so their bytes are
// fetched side by side rather than one after the other. A gap of kFar stands for any beyond the
// window; the gaps after it are not read.
struct ChainTables {
    Head3* heads3;    // per three-byte hash
    int32_t* heads4;  // per four-byte hash: its newest position
    // Per position (modulo the window): the position before it in the three-byte chain, its links
    // in the four-byte chain, and its rank in its three-byte chain, modulo 2^16.
    int32_t* prev3;
    uint64_t* links4;
    uint16_t* rank;

    static constexpr int32_t kNone = -2 * kWindow;  // a position no search can reach
    static constexpr uint32_t kFar = 0xFFFF;
    // Candidates a walk of the four-byte chain visits at most: the scheme's 128 and the rest of the
    // record that holds the last of them. A walk that would go on, having met others that do not
    // share the four bytes, gives way to the scheme's own walk.
    static constexpr int kMaxVisits = kMaxChain + 4;
    static_assert(kMaxVisits % 4 == 0);

    // A position with four bytes after it (pos + 4 <= n).
    void Insert(int32_t pos, const Keys& keys) const {
        InsertTriple(pos, keys);
        int32_t& last4 = heads4[keys.hash4];
        // The record of a last position beyond the window is stale, but then its gap hides it.
        links4[Slot(pos)] = (links4[Slot(last4)] << 16) | Gap(pos, last4);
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
            const Match four = limit >= 16 ? FindFour<true>(here, pos, limit, keys, head.count)
                                           : FindFour<false>(here, pos, limit, keys, head.count);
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

    static uint64_t Gap(int32_t pos, int32_t last) {
        const uint32_t gap = Distance(pos, last);
        return gap < kFar ? gap : kFar;
    }

    void InsertTriple(int32_t pos, const Keys& keys) const {
        const size_t at = Slot(pos);
        Head3& head = heads3[keys.hash3];
        const Head3 old = head;
        prev3[at] = old.last;
        rank[at] = static_cast<uint16_t>(old.count);
        head = {pos, old.count + 1};
    }

    // The four-byte chain's longest match of four bytes or more (length 0 without one), among the
    // candidates of rank at most 128 in the three-byte chain, whose count is `count`. Length -1
    // when the walk would visit more than kMaxVisits candidates. With kWide (at least 16 bytes
    // left) sixteen bytes are compared at once.
    template <bool kWide>
    __attribute__((always_inline)) Match FindFour(const uint8_t* here, int32_t pos, int limit,
                                                  const Keys& keys, uint32_t count) const {
        uint32_t distance = Distance(pos, heads4[keys.hash4]);
        if (distance > static_cast<uint32_t>(kWindow)) return {0, 0};
        static constexpr uint8_t kNoBytes[16] = {};
        const Prefix16 prefix(kWide ? here : kNoBytes);
        // A candidate must share the whole word, more than three bytes, to count.
        uint32_t best = 3;
        uint32_t bestDistance = 0;
        // Whether the candidate `away` bytes back, sharing the word, is past the scheme's 128.
        const auto beyond = [&](uint32_t away) __attribute__((always_inline)) {
            const size_t slot = Slot(pos - static_cast<int32_t>(away));
            return static_cast<uint16_t>(count - rank[slot]) > kMaxChain;
        };
        // Measures the candidate `away` bytes back. True when the walk ends there: it would be the
        // best but is past the scheme's candidates, or it reaches the limit.
        const auto visit = [&](uint32_t away) __attribute__((always_inline)) {
            const uint8_t* there = here - away;
            uint32_t length;
            if constexpr (kWide) {
                // Past sixteen bytes a candidate is measured only where it could be longer than
                // the best.
                if (best >= 16 && there[best] != here[best]) return false;
                length = prefix.Common(there);
                if (length == 16)
                    length += static_cast<uint32_t>(MatchLength(there + 16, here + 16, limit - 16));
            } else {
                length = static_cast<uint32_t>(MatchLength(there, here, limit));
            }
            if (length <= best) return false;
            if (beyond(away)) return true;
            best = length;
            bestDistance = away;
            return length == static_cast<uint32_t>(limit);
        };
        // One record per turn: the candidate it belongs to and the three after it. Only a better
        // candidate is checked against the scheme's 128 at once; the last one of each record tells
        // whether the walk has passed them.
        for (int visited = 4;; visited += 4) {
            uint64_t links = links4[Slot(pos - distance)];
            if (visit(distance)) break;
            int k = 1;
            for (; k < 4; ++k, links >>= 16) {
                distance += static_cast<uint32_t>(links & 0xFFFF);
                if (distance > static_cast<uint32_t>(kWindow) || visit(distance)) break;
            }
            if (k < 4) break;
            if (Load32(here - distance) == keys.word && beyond(distance)) break;
            distance += static_cast<uint32_t>(links);
            if (distance > static_cast<uint32_t>(kWindow)) break;
            if (visited == kMaxVisits) [[unlikely]]
                return {-1, 0};
        }
        if (bestDistance == 0) return {0, 0};
        return {static_cast<int>(best), static_cast<int32_t>(bestDistance)};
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
        // No walk reaches further into a run than kMaxVisits positions from its newest (a walk of
        // the three-byte chain visits at most kMaxChain), so only those need their links.
        const int32_t skip = std::max(0, count - kMaxVisits);
        LinkRun(first + skip, count - skip, head.count + static_cast<uint32_t>(skip));
        // The first four positions link to those before the run.
        uint64_t links = (links4[Slot(last4)] << 16) | Gap(first, last4);
        for (int32_t i = 0; i < std::min(count, 4); ++i, links = (links << 16) | 1) {
            if (i >= skip) links4[Slot(first + i)] = links;
        }
        if (skip == 0) prev3[Slot(first)] = head.last;
        head.last = first + count - 1;
        head.count += static_cast<uint32_t>(count);
        last4 = first + count - 1;
    }

    // Links positions first .. first + count - 1 each to the one before it in both chains, with
    // ranks from `rank0` on; in one or two stretches of the tables, eight at a time. (The tables
    // are held in locals: the stores would otherwise make the compiler load them again.)
    void LinkRun(int32_t first, int32_t count, uint32_t rank0) const {
        typedef uint64_t U64x2 __attribute__((vector_size(16)));
        const U64x2 ones = {0x0001000100010001ull, 0x0001000100010001ull};
        int32_t* const before3 = prev3;
        uint64_t* const links = links4;
        uint16_t* const ranks = rank;
        while (count > 0) {
            const size_t at = Slot(first);
            const int32_t stretch = std::min<int32_t>(count, kWindow - static_cast<int32_t>(at));
            U32x4 before = U32x4{0, 1, 2, 3} + static_cast<uint32_t>(first - 1);
            U16x8 rankRun = U16x8{0, 1, 2, 3, 4, 5, 6, 7} + static_cast<uint16_t>(rank0);
            int32_t i = 0;
            for (; i + 8 <= stretch; i += 8, before += 8, rankRun += 8) {
                Store(before3 + at + i, before);
                Store(before3 + at + i + 4, before + 4);
                Store(ranks + at + i, rankRun);
                Store(links + at + i, ones);
                Store(links + at + i + 2, ones);
                Store(links + at + i + 4, ones);
                Store(links + at + i + 6, ones);
            }
            for (; i < stretch; ++i) {
                before3[at + i] = first + i - 1;
                ranks[at + i] = static_cast<uint16_t>(rank0 + static_cast<uint32_t>(i));
                links[at + i] = ones[0];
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
          prev3_(new int32_t[kWindow]),
          links4_(new uint64_t[kWindow]()),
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
        return {heads3_.get(), heads4_.get(), prev3_.get(), links4_.get(), rank_.get()};
    }

private:
    static constexpr int kHashes3 = kWindow;  // Hash3 has 15 bits
    static constexpr int kHashes4 = 1 << kHash4Bits;

    std::unique_ptr<Head3[]> heads3_;
    std::unique_ptr<int32_t[]> heads4_;
    std::unique_ptr<int32_t[]> prev3_;
    // Zeroed once, so that the lanes a stale record hands on (never read) are defined bytes.
    std::unique_ptr<uint64_t[]> links4_;
    std::unique_ptr<uint16_t[]> rank_;
};

}  // namespace Vantagefield::png
