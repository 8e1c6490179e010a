// The deflate pieces of the PNG encoder shared by its filter, match finder and block writer:
// the format's constants, sixteen-byte lanes, Adler-32, the fixed Huffman codes and the bit
// packer.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vantagefield::png {

inline constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

inline constexpr int kWindow = 32768;
inline constexpr int kWindowMask = 0x7FFF;
inline constexpr int kMaxMatch = 258;
inline constexpr int kMaxChain = 128;
inline constexpr int kMinMatch = 3;
inline constexpr uint64_t kMaxFilteredBytes = uint64_t{1} << 31;
inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;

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

inline constexpr std::array<Code, 288> kSymbolCode = MakeSymbolCodes();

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

inline constexpr std::array<Code, kMaxMatch + 1> kLengthCode = MakeLengthCodes();

constexpr std::array<uint8_t, 30> MakeReversedDistanceCodes() {
    std::array<uint8_t, 30> codes{};
    for (uint32_t d = 0; d < 30; ++d) codes[d] = static_cast<uint8_t>(Reverse(d, 5));
    return codes;
}

inline constexpr std::array<uint8_t, 30> kDistCode = MakeReversedDistanceCodes();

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

// Least-significant-bit-first bit packer. Bits gather in a 64-bit accumulator; every put stores
// it whole (the buffer keeps slack for it) and moves on by the bytes completed, without a branch
// on how many there are. The stream is the same as packing byte by byte.
struct BitWriter {
    uint8_t* out;
    uint64_t accumulator = 0;
    uint32_t pending = 0;

    void Put(uint64_t bits, uint32_t count) {
        accumulator |= bits << pending;
        pending += count;
        if constexpr (kLittleEndian) {
            std::memcpy(out, &accumulator, sizeof accumulator);
            const uint32_t bytes = pending >> 3;
            out += bytes;
            accumulator >>= bytes * 8;
            pending &= 7;
        } else if (pending >= 32) {
            for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(accumulator >> (8 * i));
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

}  // namespace Vantagefield::png
