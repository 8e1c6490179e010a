// The PNG encoder's match finder against the scheme's own search (the newest 128 candidates of the
// three-byte hash's chain within the 32 KiB window, the longest match, the nearest on ties), token
// by token of the greedy parse, on raw bytes made to put candidates where the finder takes its
// short cuts: at the window's edge, past the 128th candidate, inside runs of one value longer and
// shorter than the position's own, and behind heads 2^16 and more positions old.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Extract/PngMatchFinder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace Vantagefield::png;

struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint32_t Below(uint32_t bound) { return Next() % bound; }
};

// The scheme's search over data[0, n), every position before pos in its chains.
class SchemeSearch {
public:
    explicit SchemeSearch(const Bytes& data)
        : d_(data.data()), head_(32768, -1), prev_(32768, -1) {}

    Match Find(int32_t pos, int32_t n) const {
        int best = 0;
        int32_t bestDistance = 0;
        if (pos + 3 > n) return {0, 0};
        const int limit = std::min(n - pos, 258);
        int32_t candidate = head_[Hash(pos)];
        for (int visited = 0; candidate >= 0 && pos - candidate <= 32768 && visited < 128;
             ++visited, candidate = prev_[candidate & 0x7FFF]) {
            int length = 0;
            while (length < limit && d_[candidate + length] == d_[pos + length]) ++length;
            if (length > best) {
                best = length;
                bestDistance = pos - candidate;
                if (length == limit) break;
            }
        }
        return best >= 3 ? Match{best, bestDistance} : Match{0, 0};
    }

    void Insert(int32_t pos) {
        const uint32_t hash = Hash(pos);
        prev_[pos & 0x7FFF] = head_[hash];
        head_[hash] = pos;
    }

private:
    uint32_t Hash(int32_t p) const {
        return ((uint32_t{d_[p]} << 16 | uint32_t{d_[p + 1]} << 8 | d_[p + 2]) * 0x9E3779B1u) >> 17;
    }

    const uint8_t* d_;
    std::vector<int32_t> head_, prev_;
};

// Pieces of noise from an alphabet of `alphabet` values, runs of 1 to 400 bytes, and copies of
// earlier bytes from 32766 to 32770 bytes back (or from further back) with a byte or a run length
// changed here and there. It starts with ten zeros and two hundred more, whose candidates reach
// back to the first byte.
Bytes MakeData(size_t size, uint32_t seed, uint32_t alphabet) {
    Lcg rng{seed};
    Bytes data;
    data.reserve(size + 600);
    for (const size_t run : {10, 200}) {
        data.insert(data.end(), run, 0);
        data.push_back(1);
    }
    while (data.size() < size) {
        const uint32_t kind = rng.Below(8);
        if (kind < 3) {
            for (uint32_t i = 1 + rng.Below(200); i > 0; --i)
                data.push_back(static_cast<uint8_t>(rng.Below(alphabet) * (256 / alphabet)));
        } else if (kind < 6) {
            // Runs of three common values, whose candidates pass the 128th, and of rarer ones,
            // whose candidates reach the window's edge.
            const uint8_t value =
                static_cast<uint8_t>(rng.Below(2) ? rng.Below(3) * 85 : rng.Next());
            data.insert(data.end(), 1 + rng.Below(kind == 5 ? 400 : 40), value);
        } else {
            const size_t back = kind == 6 ? 32766 + rng.Below(5) : 65536 * (1 + rng.Below(2));
            if (data.size() < back) continue;
            const size_t from = data.size() - back;
            for (uint32_t i = 0, count = 50 + rng.Below(500); i < count; ++i) {
                uint8_t byte = data[from + i];
                if (rng.Below(64) == 0) byte = static_cast<uint8_t>(byte + 1);
                data.push_back(byte);
            }
        }
    }
    data.resize(size);
    return data;
}

// The greedy parse with the finder, as the encoder takes it, checked token by token; sweeps come at
// random, as the finder must give the same matches with or without them.
void CheckParse(const Bytes& data, uint32_t seed) {
    const auto n = static_cast<int32_t>(data.size());
    // Zeros before the data, as runs of zeros in it could take them for their own.
    constexpr size_t kBefore = 512;
    Bytes padded(kBefore, 0);
    padded.insert(padded.end(), data.begin(), data.end());
    padded.resize(padded.size() + 64, 0);
    SchemeSearch scheme(data);
    MatchChains owner;
    const ChainTables chains = owner.Tables();
    Lcg rng{seed};
    int32_t sweepAt = 0;
    int mismatches = 0;
    for (int32_t pos = 0; pos < n;) {
        if (pos >= sweepAt) {
            if (rng.Below(2) == 0) chains.Sweep(pos);
            sweepAt = pos + static_cast<int32_t>(rng.Below(ChainTables::kSweepEvery));
        }
        const Match expected = scheme.Find(pos, n);
        if (pos + 3 > n) {
            ++pos;
            continue;
        }
        const uint8_t* here = padded.data() + kBefore + pos;
        const Keys keys = KeysAt(here, pos, n);
        const Match found = chains.Find(here, pos, std::min(n - pos, 258), keys);
        const int length = found.length >= 3 ? found.length : 0;
        if (length != expected.length || (length && found.distance != expected.distance)) {
            if (++mismatches <= 5)
                ADD_FAILURE() << "at " << pos << ": found " << length << "@" << found.distance
                              << ", the scheme " << expected.length << "@" << expected.distance;
        }
        const int step = expected.length >= 3 ? expected.length : 1;
        for (int32_t p = pos; p < pos + step; ++p) {
            if (p + 3 <= n) scheme.Insert(p);
        }
        if (expected.length >= 3) {
            chains.InsertMatch(here, pos, keys, expected.length, n);
        } else {
            chains.Insert(pos, keys, n);
        }
        pos += step;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PngMatchFinder, GivesTheSchemesMatchAtEveryTokenOfTheParse) {
    const struct {
        size_t size;
        uint32_t alphabet;
    } cases[] = {{300000, 2}, {300000, 4}, {250000, 16}, {250000, 256}};
    uint32_t seed = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE("alphabet " + std::to_string(c.alphabet));
        CheckParse(MakeData(c.size, seed, c.alphabet), seed + 100);
        ++seed;
    }
}

}  // namespace
