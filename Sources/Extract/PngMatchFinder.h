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
// the scheme's own walk is taken, so a search never costs much more than the scheme's. Inside runs
// of one byte value, where every candidate shares the four bytes, a run's candidates are measured
// at once from the runs' lengths.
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

// How many of the `limit` bytes before p equal `value`.
inline int32_t RunLengthBefore(const uint8_t* p, uint8_t value, int32_t limit) {
    int32_t i = 0;
    if constexpr (kLittleEndian) {
        const uint64_t pattern = 0x0101010101010101ull * value;
        while (i + 8 <= limit) {
            const uint64_t diff = Load64(p - i - 8) ^ pattern;
            if (diff) return i + std::countl_zero(diff) / 8;
            i += 8;
        }
    }
    while (i < limit && p[-1 - i] == value) ++i;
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

// Bits of the four-byte hash: fewer make the walks meet more candidates that do not share the
// word, more make the table fall out of the cache; 17 is the fastest on noisy photographs.
inline constexpr int kHash4Bits = 17;

inline uint32_t Hash4(uint32_t word) {
    return (word * 0x9E3779B1u) >> (32 - kHash4Bits);
}

inline Keys KeysOf(uint32_t word) {
    const uint32_t triple = kLittleEndian ? __builtin_bswap32(word) >> 8 : word >> 8;
    return {word, (triple * 0x9E3779B1u) >> 17, Hash4(word)};
}

// The keys of pos (`here` is its data), which needs pos + 3 <= n.
inline Keys KeysAt(const uint8_t* here, int32_t pos, int32_t n) {
    if (pos + 4 <= n) [[likely]]
        return KeysOf(Load32(here));
    const uint8_t bytes[4] = {here[0], here[1], here[2], 0};
    return KeysOf(Load32(bytes));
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
// Positions in the heads and the gaps in the links are kept modulo 2^16, which halves the tables
// and the cache they take. A distance taken modulo 2^16 is the true one while the true one is below
// 2^16, so every candidate within the window is found where it should be. A head 2^16 or more
// behind reads as some position nearer, and a link made from it leads into other chains; what such
// a walk meets never shares the bytes sought (a position within the window that shares them has the
// hash, so it entered the chain after that head, and would be the head itself), so it costs time,
// never a different match. A head that reads as the position itself is taken as 2^16 behind. Sweep
// spares the searches that time: it marks every head older than the window as one just beyond it,
// which it stays for the next kSweepEvery positions.
struct ChainTables {
    // Per three-byte hash: its newest position (low half) and its count of positions (high half).
    uint32_t* heads3;
    uint16_t* heads4;  // per four-byte hash: its newest position
    // Per position (modulo the window): the gap to the position before it in the three-byte chain,
    // and the gap in the four-byte chain (low half) with the rank in the three-byte chain, the
    // count of its hash before it (high half), which a walk of the four-byte chain reads together.
    uint16_t* gaps3;
    uint32_t* links4;

    static constexpr int32_t kSweepEvery = 31 * 1024;
    static_assert(kWindow + 1 + kSweepEvery < (1 << 16));
    // Candidates a walk of the four-byte chain visits at most. A walk that would go on, having met
    // others that do not share the four bytes, gives way to the scheme's own walk.
    static constexpr int kMaxVisits = kMaxChain + 4;

    // A position with four bytes after it (pos + 4 <= n).
    void Insert(int32_t pos, const Keys& keys) const {
        const uint32_t head = InsertTriple(pos, keys);
        uint16_t& last4 = heads4[keys.hash4];
        links4[Slot(pos)] = Distance(pos, last4) | (head & 0xFFFF0000u);
        last4 = static_cast<uint16_t>(pos);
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
        const uint32_t head = heads3[keys.hash3];
        const uint32_t distance = HeadDistance(pos, head);
        if (distance > static_cast<uint32_t>(kWindow)) return {0, 0};
        if (limit >= 4) {
            const uint32_t count = head >> 16;
            const Match four = limit < 16 ? FindFour<false>(here, pos, limit, keys, count)
                               : keys.word == 0x01010101u * (keys.word & 0xFF)
                                   ? FindFourInRun(here, pos, limit, keys, count)
                                   : FindFour<true>(here, pos, limit, keys, count);
            if (four.length < 0) [[unlikely]]
                return SchemeSearch(here, pos, limit, distance);
            if (four.length > 0) return four;
        }
        return NearestTriple(here, pos, keys, distance);
    }

    // Marks every head older than the window, seen from pos, as one just beyond it.
    void Sweep(int32_t pos) const {
        const auto now = static_cast<uint16_t>(pos);
        const auto beyond = static_cast<uint16_t>(pos - kWindow - 1);
        SweepLanes(heads4, kHashes4 / 8, now, beyond, U16x8{} + 0xFFFF);
        // The heads of three bytes are pairs of lanes: their positions, then their counts.
        SweepLanes(reinterpret_cast<uint16_t*>(heads3), kHashes3 / 4, now, beyond,
                   kLittleEndian ? U16x8{0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0}
                                 : U16x8{0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF});
    }

    // What a table holds when empty, for a parse from pos on: heads beyond the window.
    static uint16_t EmptyHead(int32_t pos) { return static_cast<uint16_t>(pos - kWindow - 1); }

    static constexpr int kHashes3 = kWindow;  // Hash3 has 15 bits
    static constexpr int kHashes4 = 1 << kHash4Bits;

private:
    static size_t Slot(int32_t pos) { return static_cast<size_t>(pos & kWindowMask); }

    // The distance from pos back to the position of `head`, modulo 2^16.
    static uint32_t Distance(int32_t pos, uint32_t head) {
        return (static_cast<uint32_t>(pos) - head) & 0xFFFF;
    }

    // Distance for a head, which is never the position itself: 1 .. 2^16.
    static uint32_t HeadDistance(int32_t pos, uint32_t head) {
        return ((static_cast<uint32_t>(pos) - head - 1) & 0xFFFF) + 1;
    }

    // Links pos into its three-byte chain; returns the head it had (its rank in the high half).
    uint32_t InsertTriple(int32_t pos, const Keys& keys) const {
        uint32_t& head = heads3[keys.hash3];
        const uint32_t old = head;
        gaps3[Slot(pos)] = static_cast<uint16_t>(Distance(pos, old));
        head = ((old + 0x10000u) & 0xFFFF0000u) | (static_cast<uint32_t>(pos) & 0xFFFF);
        return old;
    }

    // A lane holds a head beyond the window when its distance, taken modulo 2^16, is above
    // kWindow: when now - 1 - lane, read as signed, is below -1.
    static void SweepLanes(uint16_t* lanes, int chunks, uint16_t now, uint16_t beyond,
                           U16x8 positions) {
        typedef int16_t I16x8 __attribute__((vector_size(16)));
        const I16x8 minusOne = I16x8{} - 1;
        const U16x8 wall = U16x8{} + beyond;
        const U16x8 before = U16x8{} + static_cast<uint16_t>(now - 1);
        for (int i = 0; i < chunks; ++i, lanes += 8) {
            U16x8 v;
            std::memcpy(&v, lanes, sizeof v);
            const U16x8 old = (U16x8)((I16x8)(before - v) < minusOne) & positions;
            v ^= (v ^ wall) & old;
            std::memcpy(lanes, &v, sizeof v);
        }
    }

    // The four-byte chain's longest match of four bytes or more (length 0 without one), among the
    // candidates of rank at most 128 in the three-byte chain, whose count is `count`. Length -1
    // when the walk would visit more than kMaxVisits candidates. With kWide (at least 16 bytes
    // left) sixteen bytes are compared at once.
    template <bool kWide>
    __attribute__((always_inline)) Match FindFour(const uint8_t* here, int32_t pos, int limit,
                                                  const Keys& keys, uint32_t count) const {
        uint32_t distance = HeadDistance(pos, heads4[keys.hash4]);
        if (distance > static_cast<uint32_t>(kWindow)) return {0, 0};
        static constexpr uint8_t kNoBytes[16] = {};
        const Prefix16 prefix(kWide ? here : kNoBytes);
        // A candidate must share the whole word, more than three bytes, to count.
        uint32_t best = 3;
        uint32_t bestDistance = 0;
        for (int visits = kMaxVisits;;) {
            const uint8_t* there = here - distance;
            const uint32_t link = links4[Slot(pos - static_cast<int32_t>(distance))];
            const uint32_t word = Load32(there);
            if (word != keys.word) {
                // Not of the hash: a walk gone past the chain's end.
                if (Hash4(word) != keys.hash4) break;
            } else {
                // Past the scheme's 128 candidates, and so are all older ones.
                if (static_cast<uint16_t>(count - (link >> 16)) > kMaxChain) break;
                // Past sixteen bytes a candidate is measured only where it could be longer than
                // the best.
                if (!kWide || best < 16 || there[best] == here[best]) {
                    uint32_t length;
                    if constexpr (kWide) {
                        length = prefix.Common(there);
                        if (length == 16)
                            length += static_cast<uint32_t>(
                                MatchLength(there + 16, here + 16, limit - 16));
                    } else {
                        length = static_cast<uint32_t>(MatchLength(there, here, limit));
                    }
                    if (length > best) {
                        best = length;
                        bestDistance = distance;
                        if (length == static_cast<uint32_t>(limit)) break;
                    }
                }
            }
            distance += link & 0xFFFF;
            if (distance > static_cast<uint32_t>(kWindow)) break;
            if (--visits == 0) [[unlikely]]
                return {-1, 0};
        }
        if (bestDistance == 0) return {0, 0};
        return {static_cast<int>(best), static_cast<int32_t>(bestDistance)};
    }

    // FindFour (with at least 16 bytes left) for a position whose four bytes are one value: every
    // candidate that shares them starts a run of that value, and the run's candidates back to its
    // first are consecutive in both chains. Their lengths follow from the runs' lengths, so each
    // run is measured at once, where a walk would meet its candidates one by one, up to 128 of
    // them.
    __attribute__((noinline)) Match FindFourInRun(const uint8_t* here, int32_t pos, int limit,
                                                  const Keys& keys, uint32_t count) const {
        const uint8_t value = here[0];
        const auto own = static_cast<uint32_t>(RunLength(here, value, limit));
        uint32_t best = 3;
        uint32_t bestDistance = 0;
        uint32_t distance = HeadDistance(pos, heads4[keys.hash4]);
        for (int visits = kMaxVisits; distance <= static_cast<uint32_t>(kWindow);) {
            const uint8_t* there = here - distance;
            uint32_t link = links4[Slot(pos - static_cast<int32_t>(distance))];
            const uint32_t word = Load32(there);
            if (word != keys.word) {
                if (Hash4(word) != keys.hash4) break;  // a walk gone past the chain's end
            } else {
                // The candidate is the ahead-th newest of the scheme's; the run's candidates
                // before it follow as far as the 128, the window, the data and the run reach.
                const uint32_t ahead = static_cast<uint16_t>(count - (link >> 16));
                if (ahead > kMaxChain) break;
                const auto reach = std::min(
                    {kMaxChain - ahead, kWindow - distance, static_cast<uint32_t>(pos) - distance});
                const auto back = static_cast<uint32_t>(
                    RunLengthBefore(there, value, static_cast<int32_t>(reach)));
                // The candidate `away` back from this one has forward + away bytes of the value:
                // fewer than own match as many, more match own, and only as many as own can
                // match beyond them, the nearest of those being the one to keep.
                const auto forward =
                    static_cast<uint32_t>(RunLength(there, value, static_cast<int32_t>(own) + 1));
                uint32_t length, away;
                if (forward > own) {
                    length = own;
                    away = 0;
                } else if (own - forward <= back) {
                    away = own - forward;
                    length =
                        own + static_cast<uint32_t>(MatchLength(there - away + own, here + own,
                                                                limit - static_cast<int>(own)));
                } else {
                    away = back;
                    length = forward + back;
                }
                if (length > best) {
                    best = length;
                    bestDistance = distance + away;
                    if (length == static_cast<uint32_t>(limit)) break;
                }
                // Past the reach every candidate is beyond the 128 or the window; else the walk
                // goes on from the run's first position.
                if (back == reach) break;
                distance += back;
                link = links4[Slot(pos - static_cast<int32_t>(distance))];
            }
            distance += link & 0xFFFF;
            if (--visits == 0) [[unlikely]]
                return {-1, 0};
        }
        if (bestDistance == 0) return {0, 0};
        return {static_cast<int>(best), static_cast<int32_t>(bestDistance)};
    }

    // The nearest of the first 128 candidates of the three-byte chain, from the one `distance`
    // back on, that shares the three bytes: a match of 3, which is the scheme's when no candidate
    // shares four.
    Match NearestTriple(const uint8_t* here, int32_t pos, const Keys& keys,
                        uint32_t distance) const {
        for (int left = kMaxChain;;) {
            const uint8_t* there = here - distance;
            if (((Load32(there) ^ keys.word) & kFirstThree) == 0)
                return {kMinMatch, static_cast<int32_t>(distance)};
            if (--left == 0 || Hash3(there) != keys.hash3) break;
            distance += gaps3[Slot(pos - static_cast<int32_t>(distance))];
            if (distance > static_cast<uint32_t>(kWindow)) break;
        }
        return {0, 0};
    }

    // The scheme's own walk of the three-byte chain, from its newest candidate, `distance` back.
    __attribute__((noinline)) Match SchemeSearch(const uint8_t* here, int32_t pos, int limit,
                                                 uint32_t distance) const {
        const uint32_t hash = Hash3(here);
        int best = 0;
        uint32_t bestDistance = 0;
        for (int left = kMaxChain;;) {
            const uint8_t* there = here - distance;
            if (Hash3(there) != hash) break;  // a walk gone past the chain's end
            if (best == 0 || there[best] == here[best]) {
                const int length = MatchLength(there, here, limit);
                if (length > best) {
                    best = length;
                    bestDistance = distance;
                    if (length == limit) break;
                }
            }
            if (--left == 0) break;
            distance += gaps3[Slot(pos - static_cast<int32_t>(distance))];
            if (distance > static_cast<uint32_t>(kWindow)) break;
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
        uint32_t& head = heads3[keys.hash3];
        uint16_t& last4 = heads4[keys.hash4];
        // No walk reaches further into a run than kMaxVisits positions from its newest (a walk
        // of the three-byte chain visits at most kMaxChain), so only those need their links.
        const int32_t skip = std::max(0, count - kMaxVisits);
        if (skip == 0) {
            gaps3[Slot(first)] = static_cast<uint16_t>(Distance(first, head));
            links4[Slot(first)] = Distance(first, last4) | (head & 0xFFFF0000u);
        }
        const int32_t linked = std::max(1, skip);
        const uint32_t rank = head >> 16;
        LinkRun(first + linked, count - linked, rank + static_cast<uint32_t>(linked));
        const int32_t newest = first + count - 1;
        head =
            (rank + static_cast<uint32_t>(count)) << 16 | (static_cast<uint32_t>(newest) & 0xFFFF);
        last4 = static_cast<uint16_t>(newest);
    }

    // Links positions first .. first + count - 1 each to the one before it in both chains, with
    // ranks from `rank0` on; in one or two stretches of the tables, eight at a time. (The tables
    // are held in locals: the stores would otherwise make the compiler load them again.)
    void LinkRun(int32_t first, int32_t count, uint32_t rank0) const {
        uint16_t* const before3 = gaps3;
        uint32_t* const links = links4;
        const U16x8 ones = {1, 1, 1, 1, 1, 1, 1, 1};
        while (count > 0) {
            const size_t at = Slot(first);
            const int32_t stretch = std::min<int32_t>(count, kWindow - static_cast<int32_t>(at));
            U32x4 record = (U32x4{0, 1, 2, 3} + rank0) << 16 | 1;
            int32_t i = 0;
            for (; i + 8 <= stretch; i += 8, record += 8u << 16) {
                Store(before3 + at + i, ones);
                Store(links + at + i, record);
                Store(links + at + i + 4, record + (4u << 16));
            }
            for (; i < stretch; ++i) {
                before3[at + i] = 1;
                links[at + i] = (rank0 + static_cast<uint32_t>(i)) << 16 | 1;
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
        : heads3_(new uint32_t[ChainTables::kHashes3]),
          heads4_(new uint16_t[ChainTables::kHashes4]),
          gaps3_(new uint16_t[kWindow]),
          links4_(new uint32_t[kWindow]) {
        Reset(0);
    }

    // Empties the chains for a parse from pos on. The links need no clearing: a walk reaches a
    // position's links only through the heads, after the position has entered.
    void Reset(int32_t pos) {
        const uint16_t empty = ChainTables::EmptyHead(pos);
        std::fill(heads3_.get(), heads3_.get() + ChainTables::kHashes3, empty);
        std::fill(heads4_.get(), heads4_.get() + ChainTables::kHashes4, empty);
    }

    ChainTables Tables() const {
        return {heads3_.get(), heads4_.get(), gaps3_.get(), links4_.get()};
    }

private:
    std::unique_ptr<uint32_t[]> heads3_;
    std::unique_ptr<uint16_t[]> heads4_;
    std::unique_ptr<uint16_t[]> gaps3_;
    std::unique_ptr<uint32_t[]> links4_;
};

}  // namespace Vantagefield::png
