#include "Extract/PngFilter.h"

#include <cstring>

#include "Extract/PngDeflate.h"

namespace Vantagefield::png {

namespace {

// Unsigned lane minimum and maximum (one instruction each on SSE2 and NEON), and lane masks, all
// ones or zero, of unsigned comparisons built from them.
inline U8x16 Min(U8x16 x, U8x16 y) {
    return x < y ? x : y;
}
inline U8x16 Max(U8x16 x, U8x16 y) {
    return x > y ? x : y;
}
inline U8x16 LessEqual(U8x16 x, U8x16 y) {
    return (U8x16)(Min(x, y) == x);
}

inline U8x16 Select(U8x16 mask, U8x16 x, U8x16 y) {
    return (x & mask) | (y & ~mask);
}

inline U8x16 AbsDiff(U8x16 x, U8x16 y) {
    return Max(x, y) - Min(x, y);
}

inline U8x16 AverageLane(U8x16 a, U8x16 b) {
    // floor((a + b) / 2) without overflow.
    return (a & b) + ((a ^ b) >> 1);
}

// The Paeth predictor in 8-bit lanes. With u = a - c and v = b - c: pa = |v|, pb = |u| and
// pc = |u + v|, which is pa + pb when u and v have the same sign and |pa - pb| otherwise. pa + pb
// may pass 255; saturating it keeps both comparisons with pc as they are, since pc is then at
// least pa and at least pb.
inline U8x16 PaethLane(U8x16 a, U8x16 b, U8x16 c) {
    const U8x16 pa = AbsDiff(b, c);
    const U8x16 pb = AbsDiff(a, c);
    const U8x16 sameSign = (U8x16)(LessEqual(c, a) == LessEqual(c, b));
    const U8x16 saturated = pa + Min(pb, ~pa);
    const U8x16 pc = Select(sameSign, saturated, AbsDiff(pa, pb));
    const U8x16 takeA = LessEqual(pa, pb) & LessEqual(pa, pc);
    const U8x16 takeB = LessEqual(pb, pc);
    return Select(takeA, a, Select(takeB, b, c));
}

// The filter cost of every byte, read as signed and made absolute: min(v, 256 - v), 0..128.
inline U8x16 CostLane(U8x16 v) {
    const U8x16 zero = {};
    return Min(v, zero - v);
}

// Adds the sixteen byte costs into eight 16-bit sums (each lane gains at most 256).
inline void AddCost(U16x8& sum, U8x16 cost) {
    const U16x8 pairs = (U16x8)cost;
    sum += (pairs & 0xFF) + (pairs >> 8);
}

inline uint64_t SumLanes(U16x8 v) {
    uint64_t sum = 0;
    for (int i = 0; i < 8; ++i) sum += v[i];
    return sum;
}

inline uint8_t PaethByte(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

inline uint8_t FilterByte(int type, uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
    switch (type) {
        case 0:
            return x;
        case 1:
            return static_cast<uint8_t>(x - a);
        case 2:
            return static_cast<uint8_t>(x - b);
        case 3:
            return static_cast<uint8_t>(x - ((a + b) >> 1));
        default:
            return static_cast<uint8_t>(x - PaethByte(a, b, c));
    }
}

inline uint32_t ByteCost(uint8_t v) {
    return v < 128 ? v : 256u - v;
}

}  // namespace

void RowFilter::Filter(const uint8_t* cur, const uint8_t* above, uint8_t* dst) const {
    uint8_t* const sub = rows_.get();
    uint8_t* const up = sub + rowBytes_;
    uint8_t* const average = up + rowBytes_;
    uint8_t* const paeth = average + rowBytes_;
    uint64_t cost[5] = {0, 0, 0, 0, 0};
    const auto scalar = [&](size_t i, uint8_t a, uint8_t c) {
        const uint8_t x = cur[i], b = above[i];
        sub[i] = FilterByte(1, x, a, b, c);
        up[i] = FilterByte(2, x, a, b, c);
        average[i] = FilterByte(3, x, a, b, c);
        paeth[i] = FilterByte(4, x, a, b, c);
        cost[0] += ByteCost(x);
        cost[1] += ByteCost(sub[i]);
        cost[2] += ByteCost(up[i]);
        cost[3] += ByteCost(average[i]);
        cost[4] += ByteCost(paeth[i]);
    };
    const size_t lead = bpp_ < rowBytes_ ? bpp_ : rowBytes_;
    for (size_t i = 0; i < lead; ++i) scalar(i, 0, 0);
    size_t i = lead;
    // A 16-bit lane gains at most 256 per chunk: fold into the totals every 255 chunks.
    while (i + 16 <= rowBytes_) {
        U16x8 sum[5] = {};
        for (int chunk = 0; chunk < 255 && i + 16 <= rowBytes_; ++chunk, i += 16) {
            const U8x16 x = Load16(cur + i);
            const U8x16 a = Load16(cur + i - bpp_);
            const U8x16 b = Load16(above + i);
            const U8x16 c = Load16(above + i - bpp_);
            const U8x16 fSub = x - a, fUp = x - b, fAverage = x - AverageLane(a, b),
                        fPaeth = x - PaethLane(a, b, c);
            Store16(sub + i, fSub);
            Store16(up + i, fUp);
            Store16(average + i, fAverage);
            Store16(paeth + i, fPaeth);
            AddCost(sum[0], CostLane(x));
            AddCost(sum[1], CostLane(fSub));
            AddCost(sum[2], CostLane(fUp));
            AddCost(sum[3], CostLane(fAverage));
            AddCost(sum[4], CostLane(fPaeth));
        }
        for (int t = 0; t < 5; ++t) cost[t] += SumLanes(sum[t]);
    }
    for (; i < rowBytes_; ++i) scalar(i, cur[i - bpp_], above[i - bpp_]);

    int best = 0;
    for (int t = 1; t < 5; ++t) {
        if (cost[t] < cost[best]) best = t;
    }
    dst[0] = static_cast<uint8_t>(best);
    std::memcpy(dst + 1, best == 0 ? cur : rows_.get() + (best - 1) * rowBytes_, rowBytes_);
}

}  // namespace Vantagefield::png
