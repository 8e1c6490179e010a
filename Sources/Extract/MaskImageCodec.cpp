#include "Extract/MaskImageCodec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "Parallel/ParallelFor.h"

namespace Vantagefield {

// ---- PNG encoder --------------------------------------------------------------------------------
//
// The output bytes are fixed by the scheme (filter choice, match finder, code tables); everything
// here is arranged for speed without changing a bit of them:
// - rows are filtered sixteen bytes at a time, all five filters in one pass, straight into a
//   sliding buffer that the match finder reads while it is still in cache, so the filtered image
//   never exists whole (and no image-sized buffer has to be faulted in);
// - match candidates are measured eight bytes at a time, the head entry and first candidate of
//   the next position are fetched ahead, and the positions inside a run of one byte value enter
//   the chains in bulk (each one's link is the position before it);
// - the bit packer keeps a 64-bit accumulator and stores whole words, straight into the file;
// - Adler-32 runs sixteen bytes at a time and CRC-32 eight.

namespace {

constexpr uint8_t kSig[8] = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr int kWindow = 32768;
constexpr int kWindowMask = 0x7FFF;
constexpr int kMaxMatch = 258;
constexpr int kMaxChain = 128;
constexpr int kMinMatch = 3;
constexpr uint64_t kMaxFilteredBytes = uint64_t{1} << 31;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Sixteen byte lanes through the compilers' generic vector extension (SSE2 or NEON underneath).
typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));

inline U8x16 Load16(const uint8_t* p) {
    U8x16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store16(uint8_t* p, U8x16 v) {
    std::memcpy(p, &v, sizeof v);
}

// ---- Checksums

// CRC-32 of the PNG chunks (reflected polynomial 0xEDB88320). Row 0 is the standard byte table;
// rows 1..7 let eight bytes be folded per step, with the same result.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
    CrcTables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
        for (int t = 1; t < 8; ++t)
            tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xFF];
    }
    return tables;
}

constexpr CrcTables kCrc = MakeCrcTables();

// Standard CRC-32 of count bytes; a previous result continues the checksum over more bytes.
uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t previous = 0) {
    uint32_t c = ~previous;
    while (count >= 8) {
        const uint32_t lo = c ^ (uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                                 uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
        c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^
            kCrc[4][lo >> 24] ^ kCrc[3][bytes[4]] ^ kCrc[2][bytes[5]] ^ kCrc[1][bytes[6]] ^
            kCrc[0][bytes[7]];
        bytes += 8;
        count -= 8;
    }
    while (count--) c = kCrc[0][(c ^ *bytes++) & 0xFF] ^ (c >> 8);
    return ~c;
}

// Adler-32 (RFC 1950), fed piece by piece: s1 starts at 1 and s2 at 0, both reduced modulo 65521
// after every run of at most 5552 bytes.
//
// Sixteen bytes b0..b15 entering with sums (s1, s2) leave s1 + sum(b) and
// s2 + 16 * s1 + sum((16 - i) * bi); over a run of chunks the lanes gather the byte sums, the sums
// of the byte sums before each chunk, and the weighted sums, which settle s1 and s2 at the end.
class Adler32 {
public:
    void Update(const uint8_t* bytes, size_t count) {
        while (count > 0) {
            size_t run = count < kRun ? count : kRun;
            if (kLittleEndian && run >= 16) {
                run &= ~size_t{15};
                Chunks(bytes, run / 16);
            } else {
                for (size_t i = 0; i < run; ++i) {
                    s1_ += bytes[i];
                    s2_ += s1_;
                }
            }
            s1_ %= kBase;
            s2_ %= kBase;
            bytes += run;
            count -= run;
        }
    }

    uint32_t Value() const { return (s2_ << 16) | s1_; }

private:
    static constexpr uint32_t kBase = 65521;
    static constexpr size_t kRun = 5552 / 16 * 16;

    // At most 347 chunks: every lane stays far below 2^32.
    void Chunks(const uint8_t* bytes, size_t chunks) {
        // Little-endian 16-bit lanes hold bytes 2k (low) and 2k + 1 (high).
        const U16x8 evenWeight = {16, 14, 12, 10, 8, 6, 4, 2};
        const U16x8 oddWeight = {15, 13, 11, 9, 7, 5, 3, 1};
        U32x4 sums = {}, sumsBefore = {}, weighted = {};
        for (size_t k = 0; k < chunks; ++k, bytes += 16) {
            const U16x8 pairs = (U16x8)Load16(bytes);
            const U16x8 even = pairs & 0xFF, odd = pairs >> 8;
            const U32x4 byteSums = (U32x4)(even + odd);
            const U32x4 weightedSums = (U32x4)(even * evenWeight + odd * oddWeight);
            sumsBefore += sums;
            sums += (byteSums & 0xFFFF) + (byteSums >> 16);
            weighted += (weightedSums & 0xFFFF) + (weightedSums >> 16);
        }
        uint64_t byteTotal = 0, beforeTotal = 0, weightedTotal = 0;
        for (int i = 0; i < 4; ++i) {
            byteTotal += sums[i];
            beforeTotal += sumsBefore[i];
            weightedTotal += weighted[i];
        }
        const uint64_t s2 = s2_ + 16 * chunks * s1_ + 16 * (beforeTotal % kBase) + weightedTotal;
        s1_ = static_cast<uint32_t>((s1_ + byteTotal) % kBase);
        s2_ = static_cast<uint32_t>(s2 % kBase);
    }

    uint32_t s1_ = 1;
    uint32_t s2_ = 0;
};

// ---- Chunks

void AppendU32BE(std::vector<uint8_t>& vector, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    vector.insert(vector.end(), bytes, bytes + 4);
}

void PutU32BE(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

void AppendChunk(std::vector<uint8_t>& vector, const char type[4], const uint8_t* data,
                 size_t length) {
    AppendU32BE(vector, static_cast<uint32_t>(length));
    const auto* typeBytes = reinterpret_cast<const uint8_t*>(type);
    vector.insert(vector.end(), typeBytes, typeBytes + 4);
    if (length) vector.insert(vector.end(), data, data + length);
    uint32_t crc = Crc32(typeBytes, 4);
    if (length) crc = Crc32(data, length, crc);
    AppendU32BE(vector, crc);
}

// ---- Fixed Huffman codes and the bit packer

constexpr uint32_t Reverse(uint32_t code, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
    return reversed;
}

struct Code {
    uint32_t bits;   // already in stream order (least significant bit first)
    uint32_t count;  // number of bits
};

constexpr Code FixedSymbol(int symbol) {
    if (symbol <= 143) return {Reverse(0x30u + static_cast<uint32_t>(symbol), 8), 8};
    if (symbol <= 255) return {Reverse(0x190u + static_cast<uint32_t>(symbol - 144), 9), 9};
    if (symbol <= 279) return {Reverse(static_cast<uint32_t>(symbol - 256), 7), 7};
    return {Reverse(0xC0u + static_cast<uint32_t>(symbol - 280), 8), 8};
}

constexpr std::array<Code, 288> MakeSymbolCodes() {
    std::array<Code, 288> codes{};
    for (int s = 0; s < 288; ++s) codes[static_cast<size_t>(s)] = FixedSymbol(s);
    return codes;
}

constexpr std::array<Code, 288> kSymbolCode = MakeSymbolCodes();

// The length symbol of every match length 3..258 with its extra bits appended.
constexpr std::array<Code, kMaxMatch + 1> MakeLengthCodes() {
    std::array<Code, kMaxMatch + 1> codes{};
    for (int length = kMinMatch; length <= kMaxMatch; ++length) {
        int k = 28;
        while (kLenBase[k] > length) --k;
        const Code symbol = FixedSymbol(257 + k);
        const uint32_t extra = static_cast<uint32_t>(length - kLenBase[k]);
        codes[static_cast<size_t>(length)] = {symbol.bits | (extra << symbol.count),
                                              symbol.count + kLenExtra[k]};
    }
    return codes;
}

constexpr std::array<Code, kMaxMatch + 1> kLengthCode = MakeLengthCodes();

constexpr std::array<uint8_t, 30> MakeReversedDistanceCodes() {
    std::array<uint8_t, 30> codes{};
    for (uint32_t d = 0; d < 30; ++d) codes[d] = static_cast<uint8_t>(Reverse(d, 5));
    return codes;
}

constexpr std::array<uint8_t, 30> kDistCode = MakeReversedDistanceCodes();

// The distance code of distance 1..32768 and its extra bits, computed instead of searched: with
// x = distance - 1 and m the index of the highest set bit of x, the code is 2m + bit m-1 of x,
// followed by the low m - 1 bits of x (distances 1 and 2 are codes 0 and 1, without extra bits).
// This is the table of kDistBase and kDistExtra; the check below holds the two together.
struct DistanceBits {
    uint32_t code;
    uint32_t extra;
    uint32_t extraCount;
};

constexpr DistanceBits SplitDistance(uint32_t distance) {
    const uint32_t x = distance - 1;
    const uint32_t top = 31u - static_cast<uint32_t>(std::countl_zero(x | 2u));  // at least 1
    const uint32_t code = x < 2 ? x : 2 * top + ((x >> (top - 1)) & 1u);
    return {code, x & ((1u << (top - 1)) - 1u), top - 1};
}

constexpr bool DistanceSplitMatchesTables() {
    for (uint32_t distance = 1; distance <= static_cast<uint32_t>(kWindow); ++distance) {
        uint32_t d = 29;
        while (kDistBase[d] > distance) --d;
        const DistanceBits bits = SplitDistance(distance);
        if (bits.code != d || bits.extraCount != kDistExtra[d] ||
            bits.extra != distance - kDistBase[d])
            return false;
    }
    return true;
}

static_assert(DistanceSplitMatchesTables(), "distance codes of RFC 1951, section 3.2.5");

// Least-significant-bit-first bit packer. Bits gather in a 64-bit accumulator and leave it four
// bytes at a time as one eight-byte store (the buffer keeps slack for it); the stream is the same
// as packing byte by byte.
struct BitWriter {
    uint8_t* out;
    uint64_t accumulator = 0;
    uint32_t pending = 0;

    void Put(uint64_t bits, uint32_t count) {
        accumulator |= bits << pending;
        pending += count;
        if (pending >= 32) {
            if constexpr (kLittleEndian) {
                std::memcpy(out, &accumulator, sizeof accumulator);
            } else {
                for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(accumulator >> (8 * i));
            }
            out += 4;
            accumulator >>= 32;
            pending -= 32;
        }
    }

    // Pending bits leave as whole bytes, the last one padded with zero bits.
    void Flush() {
        while (pending > 0) {
            *out++ = static_cast<uint8_t>(accumulator);
            accumulator >>= 8;
            pending = pending > 8 ? pending - 8 : 0;
        }
        accumulator = 0;
    }
};

inline void PutFixedSym(BitWriter& writer, int symbol) {
    const Code& code = kSymbolCode[static_cast<size_t>(symbol)];
    writer.Put(code.bits, code.count);
}

// Length symbol, length extra bits, distance code and distance extra bits: at most
// 8 + 5 + 5 + 13 = 31 bits, one put.
inline void PutMatch(BitWriter& writer, int length, int distance) {
    const Code& lengthCode = kLengthCode[static_cast<size_t>(length)];
    const DistanceBits d = SplitDistance(static_cast<uint32_t>(distance));
    const uint64_t distanceBits = kDistCode[d.code] | (d.extra << 5);
    writer.Put(lengthCode.bits | (distanceBits << lengthCode.count),
               lengthCode.count + 5 + d.extraCount);
}

// ---- Scanline filters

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

// The five filters of one row. cur and above are the raw row and the raw row above it (zeros for
// the first row); bpp is the channel count. One pass forms the four filtered candidates (None is
// the raw row itself) into their row buffers and sums their costs; the winner is then copied out.
class RowFilter {
public:
    RowFilter(size_t rowBytes, size_t bpp)
        : rowBytes_(rowBytes), bpp_(bpp), rows_(new uint8_t[4 * rowBytes]) {}

    // Writes the filter type byte and the filtered row at dst.
    void Filter(const uint8_t* cur, const uint8_t* above, uint8_t* dst) const {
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

private:
    size_t rowBytes_;
    size_t bpp_;
    std::unique_ptr<uint8_t[]> rows_;  // Sub, Up, Average, Paeth
};

// ---- Filtered data

// The filtered image as the match finder sees it: rows are filtered on demand into a buffer that
// keeps the window behind the current position and some lookahead in front of it. Positions are
// counted from the start of the filtered image; At(p) is valid for p in [Begin(), End()). Adler-32
// is taken over each filtered row as it is made.
class FilteredStream {
public:
    static constexpr int32_t kLookahead = 512;  // > the longest match plus the 8-byte reads

    FilteredStream(const uint8_t* pixels, int32_t height, size_t rowBytes, size_t bpp)
        : pixels_(pixels),
          height_(height),
          rowBytes_(rowBytes),
          filter_(rowBytes, bpp),
          zeroRow_(rowBytes, 0),
          size_(kWindow + 2 * kLookahead + std::max<size_t>(size_t{1} << 18, rowBytes + 1)),
          buffer_(new uint8_t[size_]) {}

    const uint8_t* At(int32_t position) const { return buffer_.get() + (position - begin_); }
    int32_t Begin() const { return begin_; }
    int32_t End() const { return end_; }
    uint32_t Adler() const { return adler_.Value(); }

    // Makes the data up to position + kLookahead available (or all of it), keeping everything from
    // position - kWindow on.
    void Advance(int32_t position) {
        const int32_t keep = std::max(begin_, position - kWindow);
        if (keep > begin_) {
            std::memmove(buffer_.get(), At(keep), static_cast<size_t>(end_ - keep));
            begin_ = keep;
        }
        const size_t rowLength = rowBytes_ + 1;
        while (row_ < height_ && static_cast<size_t>(end_ - begin_) + rowLength <= size_) {
            const uint8_t* cur = pixels_ + static_cast<size_t>(row_) * rowBytes_;
            const uint8_t* above = row_ > 0 ? cur - rowBytes_ : zeroRow_.data();
            uint8_t* dst = buffer_.get() + (end_ - begin_);
            filter_.Filter(cur, above, dst);
            adler_.Update(dst, rowLength);
            end_ += static_cast<int32_t>(rowLength);
            ++row_;
        }
    }

private:
    const uint8_t* pixels_;
    int32_t height_;
    size_t rowBytes_;
    RowFilter filter_;
    std::vector<uint8_t> zeroRow_;
    size_t size_;
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t begin_ = 0;
    int32_t end_ = 0;
    int32_t row_ = 0;
    Adler32 adler_;
};

// ---- Match finder and the deflate block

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

// The file as it is written: reserved at its largest possible size up front, so that the bit
// packer can write straight into it, and sized up in steps as the stream grows, so that only the
// pages it uses are ever touched.
class FileBuffer {
public:
    FileBuffer(std::vector<uint8_t>& out, size_t largest) : out_(out) { out_.reserve(largest); }

    // Room for at least `bytes` more bytes after `at`, a position inside the file.
    uint8_t* Room(uint8_t* at, size_t bytes) {
        const size_t used = static_cast<size_t>(at - out_.data());
        if (used + bytes > out_.size()) {
            const size_t step = std::max<size_t>(size_t{1} << 20, out_.size() / 2);
            out_.resize(std::min(out_.capacity(), std::max(used + bytes, out_.size() + step)));
        }
        return out_.data() + out_.size();
    }

    uint8_t* Data() { return out_.data(); }

    // Cuts the file at `end`.
    void End(uint8_t* end) { out_.resize(static_cast<size_t>(end - out_.data())); }

    // Gives back the reservation when most of it went unused (a well-compressed image).
    void Trim() {
        if (out_.capacity() - out_.size() > out_.size()) out_.shrink_to_fit();
    }

private:
    std::vector<uint8_t>& out_;
};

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
std::unique_ptr<int32_t[]> EmptyChains() {
    std::unique_ptr<int32_t[]> tables(new int32_t[2 * kWindow]);
    std::fill(tables.get(), tables.get() + 2 * kWindow, -1);
    return tables;
}

// Greedy LZ77 over the n filtered bytes into one fixed-Huffman block written at `at`. Returns the
// end of the block.
__attribute__((noinline)) uint8_t* DeflateFixed(FilteredStream& stream, int32_t n, FileBuffer& file,
                                                uint8_t* at) {
    constexpr size_t kRoom = 64;  // bytes one position can write, with the packer's slack
    // head and prev side by side, through raw pointers: stores of output bytes need not be
    // assumed to change them.
    const std::unique_ptr<int32_t[]> tables = EmptyChains();
    int32_t* const head = tables.get();
    int32_t* const prev = tables.get() + kWindow;

    BitWriter writer{at};
    uint8_t* room = file.Room(at, kRoom);
    writer.Put(3, 3);  // BFINAL = 1, BTYPE = 01

    int32_t pos = 0;
    while (pos < n) {
        if (writer.out + kRoom > room) room = file.Room(writer.out, kRoom);
        if (pos + FilteredStream::kLookahead > stream.End() && stream.End() < n)
            stream.Advance(pos);
        const uint8_t* here = stream.At(pos);
        if (pos + kMinMatch > n) {
            PutFixedSym(writer, *here);
            ++pos;
            continue;
        }
        const uint32_t hash = Hash3(here);
        const Match match = FindMatch(head, prev, here, pos, n, hash);
        if (match.length >= kMinMatch) {
            PutMatch(writer, match.length, match.distance);
            InsertMatch(head, prev, here, pos, hash, match.length, n);
            pos += match.length;
        } else {
            PutFixedSym(writer, *here);
            Insert(head, prev, pos, hash);
            ++pos;
        }
    }

    file.Room(writer.out, kRoom);
    PutFixedSym(writer, 256);
    writer.Flush();
    return writer.out;
}

// ---- The parse in segments, on several threads
//
// The filtered image is cut into segments, parsed independently, each from a window of filtered
// rows of its own that stays in the cache: each primes its chains with the 32 KiB before it, so
// every position sees
// the chains the single-threaded parse sees, and picks the same match there. Only where a segment's
// parse starts can differ: the single-threaded parse enters it where the previous segment's last
// match ends. From the first position where both parses begin a token they agree to the end; a
// short stretch parsed again from the true entry point finds that position when the segment's own
// parse does not start there. The bits of the pieces are then laid end to end.

// Filtered rows of one stretch of the image; At(p) is position p of the whole filtered image.
struct FilteredWindow {
    std::vector<uint8_t> bytes;
    int32_t begin = 0;
    std::unique_ptr<RowFilter> filter;
    std::vector<uint8_t> zeroRow;
    size_t rowBytes = 0;

    const uint8_t* At(int32_t position) const { return bytes.data() + (position - begin); }
};

// Where a segment's parse is joined to the next one's: the parse runs on past its segment's end
// (the overhang) recording where its tokens start, and the next segment records its first token
// starts; the first position in both is where the stream passes from one to the other.
struct SegmentSpans {
    int32_t overhang;  // parsed past a segment's end
    int32_t heads;     // token starts kept from a segment's start
};

struct SegmentCode {
    int32_t from = 0;                  // where this parse started
    int32_t to = 0;                    // the segment's end; the overhang follows it
    int32_t end = 0;                   // where the parse stopped
    std::unique_ptr<uint8_t[]> bytes;  // left uninitialised: only the pages written are touched
    uint64_t bits = 0;
    // (position, bit offset) of token starts before from + heads, and of those at or after `to`.
    std::vector<std::pair<int32_t, uint64_t>> starts, overhang;
};

// Parses data from `from` to stop (the last token may end past it) into code. With `join`, stops
// as soon as a token would start where one of join's tokens starts, and sets *joinAt to the index
// of that start in join.starts (-1 when the parse reached stop without meeting one).
void ParseSegment(const FilteredWindow& window, int32_t n, int32_t from, int32_t to, int32_t stop,
                  const SegmentSpans& spans, const SegmentCode* join, SegmentCode& code,
                  ptrdiff_t* joinAt) {
    const std::unique_ptr<int32_t[]> tables = EmptyChains();
    int32_t* const head = tables.get();
    int32_t* const prev = tables.get() + kWindow;
    for (int32_t p = std::max(0, from - kWindow); p < from && p + kMinMatch <= n; ++p)
        Insert(head, prev, p, Hash3(window.At(p)));

    code.from = from;
    code.to = to;
    code.bytes.reset(new uint8_t[(static_cast<size_t>(stop - from) + kMaxMatch) * 9 / 8 + 64]);
    code.starts.clear();
    code.overhang.clear();
    BitWriter writer{code.bytes.get()};
    const auto bitsSoFar = [&] {
        return static_cast<uint64_t>(writer.out - code.bytes.get()) * 8 + writer.pending;
    };
    size_t joinNext = 0;
    if (joinAt) *joinAt = -1;
    int32_t pos = from;
    while (pos < stop) {
        if (join) {
            while (joinNext < join->starts.size() && join->starts[joinNext].first < pos) ++joinNext;
            if (joinNext < join->starts.size() && join->starts[joinNext].first == pos) {
                *joinAt = static_cast<ptrdiff_t>(joinNext);
                break;
            }
        }
        if (pos - from < spans.heads) code.starts.emplace_back(pos, bitsSoFar());
        if (pos >= to) code.overhang.emplace_back(pos, bitsSoFar());
        const uint8_t* here = window.At(pos);
        if (pos + kMinMatch > n) {
            PutFixedSym(writer, *here);
            ++pos;
            continue;
        }
        const uint32_t hash = Hash3(here);
        const Match match = FindMatch(head, prev, here, pos, n, hash);
        if (match.length >= kMinMatch) {
            PutMatch(writer, match.length, match.distance);
            InsertMatch(head, prev, here, pos, hash, match.length, n);
            pos += match.length;
        } else {
            PutFixedSym(writer, *here);
            Insert(head, prev, pos, hash);
            ++pos;
        }
    }
    code.end = pos;
    code.bits = bitsSoFar();
    writer.Flush();
}

// The first token start of `from`'s overhang that is also one of `next`'s starts: their indices,
// or false.
bool FindJoin(const SegmentCode& from, const SegmentCode& next, size_t* inFrom, size_t* inNext) {
    size_t i = 0, j = 0;
    while (i < from.overhang.size() && j < next.starts.size()) {
        if (from.overhang[i].first < next.starts[j].first) {
            ++i;
        } else if (from.overhang[i].first > next.starts[j].first) {
            ++j;
        } else {
            *inFrom = i;
            *inNext = j;
            return true;
        }
    }
    return false;
}

// Adler-32 of two pieces joined, from theirs and the second one's length (as zlib combines them).
uint32_t CombineAdler(uint32_t first, uint32_t second, uint64_t secondLength) {
    constexpr uint32_t kBase = 65521;
    const uint32_t rem = static_cast<uint32_t>(secondLength % kBase);
    uint32_t sum1 = first & 0xFFFF;
    uint32_t sum2 = static_cast<uint32_t>((uint64_t{rem} * sum1) % kBase);
    sum1 += (second & 0xFFFF) + kBase - 1;
    sum2 += (first >> 16) + (second >> 16) + kBase - rem;
    if (sum1 >= kBase) sum1 -= kBase;
    if (sum1 >= kBase) sum1 -= kBase;
    if (sum2 >= 2 * kBase) sum2 -= 2 * kBase;
    if (sum2 >= kBase) sum2 -= kBase;
    return (sum2 << 16) | sum1;
}

// The filtered rows that hold positions [begin, end) of the filtered image, made into window's
// buffer (kept from call to call).
void FilterRows(const uint8_t* pixels, size_t rowBytes, size_t bpp, int32_t begin, int32_t end,
                FilteredWindow& window) {
    const size_t rowLength = rowBytes + 1;
    const size_t firstRow = static_cast<size_t>(begin) / rowLength;
    const size_t lastRow = (static_cast<size_t>(end) + rowLength - 1) / rowLength;
    window.bytes.resize((lastRow - firstRow) * rowLength);
    window.begin = static_cast<int32_t>(firstRow * rowLength);
    if (!window.filter || window.rowBytes != rowBytes) {
        window.filter = std::make_unique<RowFilter>(rowBytes, bpp);
        window.zeroRow.assign(rowBytes, 0);
        window.rowBytes = rowBytes;
    }
    for (size_t row = firstRow; row < lastRow; ++row) {
        const uint8_t* cur = pixels + row * rowBytes;
        window.filter->Filter(cur, row > 0 ? cur - rowBytes : window.zeroRow.data(),
                              window.bytes.data() + (row - firstRow) * rowLength);
    }
}

// The window a parse of [from, to) reads: the 32 KiB before it, and past `to` the longest match
// the last token can take with the 8-byte reads after it.
void FilterForParse(const uint8_t* pixels, size_t rowBytes, size_t bpp, int32_t n, int32_t from,
                    int32_t to, FilteredWindow& window) {
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(n, int64_t{to} + 2 * kMaxMatch + 8));
    FilterRows(pixels, rowBytes, bpp, std::max(0, from - kWindow), end, window);
}

// Appends bits [from, to) of a piece's stream to writer.
void AppendBits(BitWriter& writer, const uint8_t* bytes, uint64_t from, uint64_t to) {
    uint64_t bit = from;
    while (bit < to && bit % 8) {
        writer.Put((bytes[bit / 8] >> (bit % 8)) & 1u, 1);
        ++bit;
    }
    const uint8_t* p = bytes + bit / 8;
    for (; bit + 32 <= to; bit += 32, p += 4) {
        uint32_t word;
        std::memcpy(&word, p, sizeof word);
        if constexpr (!kLittleEndian) word = __builtin_bswap32(word);
        writer.Put(word, 32);
    }
    for (; bit < to; ++bit) writer.Put((bytes[bit / 8] >> (bit % 8)) & 1u, 1);
}

// The block of the single-threaded parse, made in segments of about segmentBytes on `threads`
// threads and written at `at`; returns its end and the data's Adler-32 in *adler.
uint8_t* DeflateFixedSplit(const uint8_t* pixels, size_t rowBytes, size_t bpp, int32_t n,
                           int32_t threads, size_t segmentBytes, FileBuffer& file, uint8_t* at,
                           uint32_t* adler) {
    const size_t segments =
        std::max<size_t>(1, (static_cast<size_t>(n) + segmentBytes - 1) / segmentBytes);
    // Segments are at least 4 long matches long, so a parse with its overhang and last match never
    // reaches past the next segment.
    const auto shortest = static_cast<int32_t>(static_cast<uint64_t>(n) / segments);
    const int32_t overhang = std::min<int32_t>(16384, shortest / 4);
    const SegmentSpans spans{overhang, overhang + 2 * kMaxMatch};
    const auto bounds = [&](size_t k) {
        return static_cast<int32_t>(static_cast<uint64_t>(n) * k / segments);
    };
    const auto stopOf = [&](int32_t to) { return to == n ? n : to + overhang; };
    std::vector<SegmentCode> codes(segments);
    std::vector<uint32_t> adlers(segments);
    ParallelFor<FilteredWindow>(threads, segments, [&](size_t k, FilteredWindow& window) {
        const int32_t from = bounds(k), to = bounds(k + 1);
        FilterForParse(pixels, rowBytes, bpp, n, from, stopOf(to), window);
        Adler32 sum;
        sum.Update(window.At(from), static_cast<size_t>(to - from));
        adlers[k] = sum.Value();
        ParseSegment(window, n, from, to, stopOf(to), spans, nullptr, codes[k], nullptr);
    });
    uint32_t total = 1;
    for (size_t k = 0; k < segments; ++k)
        total = CombineAdler(total, adlers[k], static_cast<uint64_t>(codes[k].to - codes[k].from));
    *adler = total;

    // Joined in order. `current` is the parse that is the single-threaded one from bit `fromBit`
    // on; it hands over to the next segment's parse where their token starts first meet. Where
    // they do not meet within the overhang, the stretch is parsed again from where `current`
    // stopped, until it meets the next segment's parse or as a replacement of it.
    struct Piece {
        const SegmentCode* code;
        uint64_t from, to;
    };
    std::vector<Piece> pieces;
    std::vector<std::unique_ptr<SegmentCode>> redone;
    FilteredWindow window;
    const SegmentCode* current = &codes[0];
    uint64_t fromBit = 0;
    for (size_t k = 1; k < segments; ++k) {
        const SegmentCode& next = codes[k];
        size_t inCurrent = 0, inNext = 0;
        if (FindJoin(*current, next, &inCurrent, &inNext)) {
            pieces.push_back({current, fromBit, current->overhang[inCurrent].second});
            current = &next;
            fromBit = next.starts[inNext].second;
            continue;
        }
        pieces.push_back({current, fromBit, current->bits});
        const int32_t entry = current->end;
        redone.push_back(std::make_unique<SegmentCode>());
        SegmentCode& again = *redone.back();
        ptrdiff_t joinAt = -1;
        FilterForParse(pixels, rowBytes, bpp, n, entry, stopOf(next.to), window);
        ParseSegment(window, n, entry, next.to, stopOf(next.to), spans, &next, again, &joinAt);
        if (joinAt >= 0) {
            pieces.push_back({&again, 0, again.bits});
            current = &next;
            fromBit = next.starts[static_cast<size_t>(joinAt)].second;
        } else {
            current = &again;
            fromBit = 0;
        }
    }
    pieces.push_back({current, fromBit, current->bits});

    uint64_t bits = 3 + 7;
    for (const Piece& piece : pieces) bits += piece.to - piece.from;
    file.Room(at, static_cast<size_t>(bits / 8) + 64);
    BitWriter writer{at};
    writer.Put(3, 3);  // BFINAL = 1, BTYPE = 01
    for (const Piece& piece : pieces)
        AppendBits(writer, piece.code->bytes.get(), piece.from, piece.to);
    PutFixedSym(writer, 256);
    writer.Flush();
    return writer.out;
}

}  // namespace

bool EncodeImageToPng(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                      int32_t channels, std::vector<uint8_t>& out) {
    // Small images are not worth the threads; large ones are cut into a few segments per thread,
    // so that a slow stretch of the image does not hold up the rest.
    constexpr uint64_t kParallelFrom = uint64_t{1} << 16;
    constexpr uint64_t kSmallestSegment = uint64_t{1} << 14;
    const uint64_t filtered =
        width > 0 && height > 0 && channels > 0
            ? static_cast<uint64_t>(height) * (1 + static_cast<uint64_t>(width) * channels)
            : 0;
    const int32_t threads = ParallelThreads();
    if (filtered < kParallelFrom || threads == 1)
        return EncodeImageToPngSplit(pixels, width, height, channels, 1, 0, out);
    const uint64_t segment =
        std::max(kSmallestSegment, filtered / (4 * static_cast<uint64_t>(threads)));
    return EncodeImageToPngSplit(pixels, width, height, channels, threads,
                                 static_cast<size_t>(segment), out);
}

bool EncodeImageToPngSplit(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                           int32_t channels, int32_t threads, size_t segmentBytes,
                           std::vector<uint8_t>& out) {
    out.clear();
    if (width < 1 || height < 1) return false;
    if (channels != 3 && channels != 4) return false;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(channels);
    if (static_cast<uint64_t>(pixels.size()) < rowBytes * static_cast<uint64_t>(height))
        return false;
    // The filtered data is counted in signed 32 bits; larger images are outside the encoder's
    // range.
    const uint64_t filteredBytes = static_cast<uint64_t>(height) * (1 + rowBytes);
    if (filteredBytes >= kMaxFilteredBytes) return false;
    const auto n = static_cast<int32_t>(filteredBytes);

    // A literal takes at most 9 bits and a match never more than 9 bits per byte it covers, so the
    // block needs at most 3 + 9n + 7 bits; add the zlib header and checksum, the chunks around it,
    // and the packer's slack.
    const size_t zlibLargest = 2 + (static_cast<size_t>(n) * 9 + 10 + 7) / 8 + 4;
    constexpr size_t kIdatData = sizeof kSig + 25 + 8;  // where the IDAT data starts
    FileBuffer file(out, kIdatData + zlibLargest + 4 + 12 + 64);

    out.insert(out.end(), kSig, kSig + sizeof kSig);
    uint8_t ihdr[13];
    PutU32BE(ihdr, static_cast<uint32_t>(width));
    PutU32BE(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = 8;                      // bit depth
    ihdr[9] = channels == 4 ? 6 : 2;  // RGBA or RGB
    ihdr[10] = 0;                     // compression method
    ihdr[11] = 0;                     // filter method
    ihdr[12] = 0;                     // no interlace
    AppendChunk(out, "IHDR", ihdr, sizeof ihdr);

    // The IDAT chunk is written in place: its length is filled in once the stream is complete.
    static const uint8_t kIdatHead[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    out.insert(out.end(), kIdatHead, kIdatHead + 8);
    out.push_back(0x78);  // deflate, 32 KiB window, no dictionary, lowest level flag
    out.push_back(0x01);

    uint8_t* end = nullptr;
    uint32_t adler = 0;
    if (threads <= 1) {
        FilteredStream stream(pixels.data(), height, static_cast<size_t>(rowBytes),
                              static_cast<size_t>(channels));
        end = DeflateFixed(stream, n, file, file.Data() + kIdatData + 2);
        adler = stream.Adler();
    } else {
        const size_t segment = std::max<size_t>(segmentBytes, 4 * kMaxMatch);
        end = DeflateFixedSplit(pixels.data(), static_cast<size_t>(rowBytes),
                                static_cast<size_t>(channels), n, threads, segment, file,
                                file.Data() + kIdatData + 2, &adler);
    }
    file.Room(end, 8);
    PutU32BE(end, adler);
    end += 4;

    uint8_t* const idat = file.Data() + sizeof kSig + 25;
    const size_t idatLength = static_cast<size_t>(end - (idat + 8));
    PutU32BE(idat, static_cast<uint32_t>(idatLength));
    PutU32BE(end, Crc32(idat + 4, 4 + idatLength));
    file.End(end + 4);
    AppendChunk(out, "IEND", nullptr, 0);
    file.Trim();
    return true;
}

bool EncodeRgbToPng(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                    std::vector<uint8_t>& out) {
    return EncodeImageToPng(pixels, width, height, 3, out);
}

// ---- Raster utilities ---------------------------------------------------------------------------

}  // namespace Vantagefield
