// The PNG encoder against independent decoders (libpng, zlib's inflate, pngcheck, and a small
// fixed-Huffman reader of our own that reports what the stream is made of), and against a plain,
// unoptimised rendering of the same scheme, which the encoder must match byte for byte.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Extract/MaskImageCodec.h"
#include "TestSupport.h"

using Vantagefield::EncodeImageToPng;
using Vantagefield::EncodeRgbToPng;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Test images

struct Lcg {
    // The seed is simply the first state. Arithmetic on it wraps modulo 2^32, so the same seed
    // draws the same image on every platform.
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat quickly, the lowest byte after 256 steps, so
        // they are dropped and 24 bits are returned.
        return state >> 8;
    }
};

// Pixels are stored row by row from the top, channels interleaved, with no padding between rows:
// the byte of channel c at (x, y) is at (y * width + x) * channels + c.
struct TestImage {
    std::string name;
    int32_t width;
    int32_t height;
    int32_t channels;
    Bytes pixels;
};

TestImage Uniform(int32_t w, int32_t h, int32_t ch, uint8_t value) {
    // The cast comes first so that the whole product is computed in size_t and not in 32-bit
    // integers.
    return {"uniform", w, h, ch, Bytes(static_cast<size_t>(w) * h * ch, value)};
}

// Flat colours on white with hard edges, as a semantic mask looks.
TestImage MaskLike(int32_t w, int32_t h) {
    static const uint8_t kColours[][3] = {
        {230, 25, 75}, {60, 180, 75}, {0, 130, 200}, {245, 130, 48}, {145, 30, 180}};
    Bytes px(static_cast<size_t>(w) * h * 3, 255);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Later shapes paint over earlier ones: first a rectangle, then a disc, then a band of
            // stripes along the bottom. Pixels that keep -1 stay white.
            int region = -1;
            if (x > w / 8 && x < w / 2 && y > h / 6 && y < h * 2 / 3) region = 0;
            if ((x - w * 2 / 3) * (x - w * 2 / 3) + (y - h / 2) * (y - h / 2) < (w / 5) * (w / 5))
                region = 1;
            // Stripes are seven pixels wide and cycle through the last three colours: x = 14 gives
            // 2 + 2 % 3 = 4.
            if (y > h * 3 / 4 && x > w / 3) region = 2 + (x / 7) % 3;
            if (region >= 0)
                std::memcpy(&px[(static_cast<size_t>(y) * w + x) * 3], kColours[region], 3);
        }
    }
    return {"mask-like", w, h, 3, px};
}

// Gradients with noise, as a photograph of a textured surface looks.
TestImage PhotoLike(int32_t w, int32_t h, int32_t ch, uint32_t seed) {
    Lcg rng{seed};
    Bytes px(static_cast<size_t>(w) * h * ch);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            for (int32_t c = 0; c < ch; ++c) {
                // The fourth channel is an alpha ramp from 0 at the left edge to 255 at the right;
                // the inner test avoids a division by zero for images one pixel wide.
                int v = (c == 3) ? (x * 255 / (w > 1 ? w - 1 : 1)) : (x * 3 + y * (c + 1)) % 256;
                // The noise runs from -16 to 16, so the sum can leave the byte range on both
                // sides; it is clamped below because a plain cast would wrap dark pixels to bright
                // ones.
                v += static_cast<int>(rng.Next() % 33) - 16;
                px[(static_cast<size_t>(y) * w + x) * ch + c] = static_cast<uint8_t>(v < 0     ? 0
                                                                                     : v > 255 ? 255
                                                                                               : v);
            }
        }
    }
    return {"photo-like", w, h, ch, px};
}

TestImage Noise(int32_t w, int32_t h, int32_t ch, uint32_t seed) {
    Lcg rng{seed};
    Bytes px(static_cast<size_t>(w) * h * ch);
    // The byte kept is bits 8 to 15 of the state, which repeat after 65536 draws. That is twice
    // the deflate window of 32768, so the repetition of a larger noise image stays out of reach of
    // matches.
    for (auto& b : px) b = static_cast<uint8_t>(rng.Next());
    return {"noise", w, h, ch, px};
}

// Random rows repeating every 32 rows: with 341 RGB pixels a filtered row is 1024 bytes, so from
// the 34th row on the filtered data repeats with a period of exactly 32768 bytes and the only long
// matches sit at the far end of the window, 258 bytes long. Twelve periods (384 KiB filtered) are
// more than the encoder keeps of the filtered image at a time.
TestImage PeriodicRows() {
    TestImage image = Noise(341, 32, 3, 99);
    // The copy is needed: inserting a vector's own elements into itself through its iterators is
    // not allowed, as growing it invalidates them.
    const Bytes block = image.pixels;
    image.height = 32 * 12;
    // Starts at 1 because the first of the twelve blocks is already there.
    for (int i = 1; i < 12; ++i)
        image.pixels.insert(image.pixels.end(), block.begin(), block.end());
    image.name = "periodic";
    return image;
}

// ---- Reading PNG files back

uint32_t Be32(const uint8_t* p) {
    // Each byte is widened to unsigned before the shift; a plain byte would be promoted to int,
    // and a value of 128 or more shifted by 24 would not fit it.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Holds a chunk's name and content only; its length and CRC have been checked by the time it is
// stored.
struct Chunk {
    std::string type;
    Bytes data;
};

// Splits a PNG into chunks, checking the signature, the lengths and every CRC with zlib's crc32.
bool ReadChunks(const Bytes& png, std::vector<Chunk>& chunks, std::string& why) {
    static const uint8_t kSig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (png.size() < 8 || std::memcmp(png.data(), kSig, 8) != 0) {
        why = "bad signature";
        return false;
    }
    size_t at = 8;
    while (at < png.size()) {
        // Length, name and CRC take 4 bytes each, so 12 is the smallest chunk. The subtractions
        // here and below cannot go negative, thanks to the loop condition and this check.
        if (png.size() - at < 12) {
            why = "truncated chunk";
            return false;
        }
        const uint32_t length = Be32(&png[at]);
        // Written as a subtraction on the left so that a huge length from the file is compared
        // directly and nothing has to be added to it.
        if (png.size() - at - 12 < length) {
            why = "chunk longer than the file";
            return false;
        }
        Chunk chunk{std::string(reinterpret_cast<const char*>(&png[at + 4]), 4),
                    Bytes(png.begin() + static_cast<long>(at) + 8,
                          png.begin() + static_cast<long>(at + 8 + length))};
        // The CRC covers the name and the data but not the length field, hence the start at offset
        // 4 and the 4 extra bytes.
        const uLong crc = crc32(0, &png[at + 4], 4 + length);
        if (crc != Be32(&png[at + 8 + length])) {
            why = "CRC mismatch in " + chunk.type;
            return false;
        }
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return true;
}

bool DecodeWithLibpng(const Bytes& png, int32_t& width, int32_t& height, int32_t& channels,
                      Bytes& pixels) {
    png_image image;
    // libpng's simplified reader expects a zeroed structure with only the version set before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    // Must be read before the next line overwrites the format: until then it describes the file,
    // afterwards the layout asked for. PNG_IMAGE_SIZE depends on the new value too.
    channels = (image.format & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width = static_cast<int32_t>(image.width);
    height = static_cast<int32_t>(image.height);
    return true;
}

bool Inflate(const Bytes& zlibStream, size_t expected, Bytes& out) {
    // One byte more than expected, so that a stream that is too long by one shows as a wrong size
    // to the caller; a still longer one makes uncompress fail. uncompress also checks the zlib
    // header and the Adler-32.
    out.assign(expected + 1, 0);
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &length, zlibStream.data(), static_cast<uLong>(zlibStream.size())) !=
        Z_OK)
        return false;
    out.resize(length);
    return true;
}

uint8_t Paeth(int a, int b, int c) {
    // The prediction is whichever neighbour is closest to a + b - c, with ties going to a, then b.
    // For a = 10, b = 20, c = 15 the estimate is 15, and c wins with distance 0.
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Reverses the PNG filters: the pixels a decoder sees.
bool Unfilter(const Bytes& filtered, int32_t w, int32_t h, int32_t ch, Bytes& pixels,
              std::vector<int>& types) {
    const size_t row = static_cast<size_t>(w) * ch;
    // Each row has one filter byte in front. With the size checked here, none of the indexing
    // below can run past the input.
    if (filtered.size() != (row + 1) * h) return false;
    pixels.assign(row * h, 0);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t type = filtered[(row + 1) * y];
        if (type > 4) return false;
        // Types are appended, so the caller passes an empty vector.
        types.push_back(type);
        for (size_t i = 0; i < row; ++i) {
            const int x = filtered[(row + 1) * y + 1 + i];
            // The neighbours come from pixels already restored, not from the filtered bytes, which
            // is why rows and bytes must be handled in order. Neighbours outside the image count
            // as 0.
            const int a = i >= static_cast<size_t>(ch) ? pixels[row * y + i - ch] : 0;
            const int b = y > 0 ? pixels[row * (y - 1) + i] : 0;
            const int c =
                (y > 0 && i >= static_cast<size_t>(ch)) ? pixels[row * (y - 1) + i - ch] : 0;
            int v = x;
            if (type == 1) v = x + a;
            if (type == 2) v = x + b;
            // The sum is formed in int: 200 and 100 average to 150, where a byte sum would wrap to
            // 44 and give 22.
            if (type == 3) v = x + (a + b) / 2;
            if (type == 4) v = x + Paeth(a, b, c);
            // The cast is the modulo 256 the filters rely on: 200 stored with 100 to the left
            // means 300, that is 44.
            pixels[row * y + i] = static_cast<uint8_t>(v);
        }
    }
    return true;
}

// What a deflate stream is made of, read by a decoder of fixed-Huffman blocks written for the test.
struct StreamFacts {
    // Stays false on every early return, where why holds the reason; the counts and output then
    // cover only what was read up to that point.
    bool ok = false;
    std::string why;
    int blocks = 0;
    bool onlyFixed = true;
    size_t literals = 0;
    size_t matches = 0;
    int maxLength = 0;
    int maxDistance = 0;
    size_t trailingBytes = 0;  // bytes after the one holding the last bit of the block
    Bytes output;
};

// Length and distance codes of RFC 1951, section 3.2.5, for the reader and the plain encoder.
const int kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// The last length has no extra bits. Index 27 could also express 258 as 227 + 31, so an encoder
// has to settle on one form; the plain one takes index 28.
const int kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                           33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// Index 29 with its 13 extra bits reaches 24577 + 8191 = 32768, the largest distance deflate can
// state.
const int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

StreamFacts ReadFixedDeflate(const uint8_t* data, size_t size) {
    StreamFacts facts;
    // Position in bits from the start of the data; bits are taken from the low end of each byte
    // upwards.
    size_t bit = 0;
    bool overrun = false;
    auto readBit = [&]() -> int {
        if (bit / 8 >= size) {
            // Reading past the end gives zeros and sets a flag that sticks, so the lambdas need no
            // error path; the flag is looked at after the next symbol.
            overrun = true;
            return 0;
        }
        const int b = (data[bit / 8] >> (bit % 8)) & 1;
        ++bit;
        return b;
    };
    // Two bit orders are needed: header fields and extra bits arrive low bit first, Huffman codes
    // high bit first. Mixing them up would misread nearly every code.
    auto readBits = [&](int n) {  // least significant bit first
        int v = 0;
        for (int i = 0; i < n; ++i) v |= readBit() << i;
        return v;
    };
    auto readCode = [&](int n) {  // most significant bit first
        int v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | readBit();
        return v;
    };
    for (;;) {
        const int final = readBit();
        const int type = readBits(2);
        ++facts.blocks;
        if (type != 1) {
            facts.onlyFixed = false;
            facts.why = "block type " + std::to_string(type);
            return facts;
        }
        for (;;) {
            int symbol;
            // Fixed codes have 7, 8 or 9 bits. Seven bits up to 23 are symbols 256 to 279;
            // otherwise an eighth bit decides between literals 0 to 143 and symbols 280 to 287,
            // and what is left takes a ninth. The 8-bit value 0xC8 followed by 0 makes 0x190,
            // which is literal 144.
            int code = readCode(7);
            if (code <= 23) {
                symbol = 256 + code;
            } else {
                code = (code << 1) | readBit();
                if (code >= 0x30 && code <= 0xBF)
                    symbol = code - 0x30;
                else if (code >= 0xC0 && code <= 0xC7)
                    symbol = 280 + code - 0xC0;
                else
                    symbol = 144 + ((code << 1) | readBit()) - 0x190;
            }
            // Tested before the symbol is used, so a literal or end of block made up from missing
            // bits is not taken for real data.
            if (overrun) {
                facts.why = "stream ends inside the block";
                return facts;
            }
            if (symbol < 256) {
                facts.output.push_back(static_cast<uint8_t>(symbol));
                ++facts.literals;
            } else if (symbol == 256) {
                break;
            } else {
                const int k = symbol - 257;
                // The fixed code has room for symbols 286 and 287, but they stand for no length
                // and would index past the tables. The same holds for distance codes 30 and 31
                // below.
                if (k > 28) {
                    facts.why = "invalid length symbol";
                    return facts;
                }
                const int length = kLenBase[k] + readBits(kLenExtra[k]);
                const int d = readCode(5);
                if (d > 29) {
                    facts.why = "invalid distance code";
                    return facts;
                }
                const int distance = kDistBase[d] + readBits(kDistExtra[d]);
                if (static_cast<size_t>(distance) > facts.output.size()) {
                    facts.why = "distance before the start";
                    return facts;
                }
                // Copies one byte at a time because source and target may overlap: with distance 1
                // and length 258 the last byte is repeated 258 times, each copy reading the one
                // just written.
                for (int i = 0; i < length; ++i)
                    facts.output.push_back(facts.output[facts.output.size() - distance]);
                ++facts.matches;
                facts.maxLength = std::max(facts.maxLength, length);
                facts.maxDistance = std::max(facts.maxDistance, distance);
            }
        }
        if (final) break;
    }
    // Rounds the bit position up to whole bytes, so the padding after the last bit does not count:
    // 17 bits use 3 bytes.
    facts.trailingBytes = size - (bit + 7) / 8;
    facts.ok = true;
    return facts;
}

// ---- A plain rendering of the scheme: one filter at a time, byte by byte, a 32-bit bit packer.

struct PlainBitWriter {
    // A reference, so bytes land straight behind the zlib header that is already in the vector.
    // The last partial byte stays in acc until the caller writes it.
    Bytes& out;
    uint32_t acc = 0;
    int count = 0;
    void Put(uint32_t bits, int n) {
        // At most 7 bits wait between calls and the longest field has 13, so the sum stays within
        // 32 bits. New bits go above the waiting ones.
        acc |= bits << count;
        count += n;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            count -= 8;
        }
    }
};

uint32_t Reverse(uint32_t code, int n) {
    uint32_t r = 0;
    // Put writes the low bit first while Huffman codes go out high bit first, so codes are
    // mirrored beforehand: 110 in three bits becomes 011.
    for (int i = 0; i < n; ++i) r |= ((code >> i) & 1) << (n - 1 - i);
    return r;
}

void PlainSym(PlainBitWriter& w, int s) {
    // The counterpart of the decoding in ReadFixedDeflate, with the same four ranges. Literal 65
    // becomes 0x30 + 65 = 0x71 in 8 bits, and the end of block, 256, becomes seven zeros.
    if (s <= 143)
        w.Put(Reverse(0x30 + s, 8), 8);
    else if (s <= 255)
        w.Put(Reverse(0x190 + s - 144, 9), 9);
    else if (s <= 279)
        w.Put(Reverse(s - 256, 7), 7);
    else
        w.Put(Reverse(0xC0 + s - 280, 8), 8);
}

void PutBe32(Bytes& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

void PlainChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBe32(out, static_cast<uint32_t>(data.size()));
    // Name and data are joined because the CRC runs over both, while the length written before
    // them counts the data alone.
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBe32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

Bytes PlainEncode(const Bytes& px, int32_t w, int32_t h, int32_t ch) {
    const size_t row = static_cast<size_t>(w) * ch;
    // The zeros stand for the row above the first one, so row 0 needs no special case.
    Bytes filtered, prevRow(row, 0);
    std::vector<Bytes> cand(5, Bytes(row));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* x = &px[row * y];
        uint64_t cost[5] = {};
        for (int t = 0; t < 5; ++t) {
            for (size_t i = 0; i < row; ++i) {
                const int a = i >= static_cast<size_t>(ch) ? x[i - ch] : 0;
                const int b = prevRow[i];
                const int c = i >= static_cast<size_t>(ch) ? prevRow[i - ch] : 0;
                int p = 0;
                if (t == 1) p = a;
                if (t == 2) p = b;
                if (t == 3) p = (a + b) / 2;
                if (t == 4) p = Paeth(a, b, c);
                // The difference is kept modulo 256, which the decoder undoes with the same wrap.
                cand[t][i] = static_cast<uint8_t>(x[i] - p);
                // The cost reads each byte as a signed distance from zero: 255 counts as 1 and 128
                // as 128. The filter with the smallest sum is taken for the row.
                cost[t] += cand[t][i] < 128 ? cand[t][i] : 256 - cand[t][i];
            }
        }
        int best = 0;
        for (int t = 1; t < 5; ++t) {
            // Strictly smaller, so on a tie the lower filter number stays. Allowing equality would
            // change the bytes of even a plain uniform image.
            if (cost[t] < cost[best]) best = t;
        }
        filtered.push_back(static_cast<uint8_t>(best));
        filtered.insert(filtered.end(), cand[best].begin(), cand[best].end());
        // Predictions use the original pixels of the row above, not its filtered bytes, since
        // those pixels are what a decoder has at that point.
        prevRow.assign(x, x + row);
    }

    const int32_t n = static_cast<int32_t>(filtered.size());
    const uint8_t* d = filtered.data();
    Bytes z = {0x78, 0x01};
    PlainBitWriter bw{z};
    // The block header in one write, low bit first: a 1 for the last block, then type 1 (fixed
    // codes) as 1, 0. There is a single block, whatever the size.
    bw.Put(3, 3);
    // head has one entry per 15-bit hash and holds the newest position; prev is a ring indexed by
    // position modulo 32768 that links each position to the one before it with the same hash. -1
    // ends a chain.
    std::vector<int32_t> head(32768, -1), prev(32768, -1);
    auto hash = [&](int32_t p) {
        // Reads three bytes, so p + 3 must not exceed n; callers check this first. The shift by 17
        // leaves 15 bits, which is always a valid index into head.
        return ((uint32_t(d[p]) << 16 | uint32_t(d[p + 1]) << 8 | d[p + 2]) * 0x9E3779B1u) >> 17;
    };
    auto insert = [&](int32_t p) {
        const uint32_t hv = hash(p);
        // The old head must be saved in the ring before it is replaced, or the rest of the chain
        // is lost.
        prev[p & 0x7FFF] = head[hv];
        head[hv] = p;
    };
    int32_t pos = 0;
    while (pos < n) {
        int L = 0, D = 0;
        // The order of the two tests matters: within the last two bytes of the data the hash would
        // read past the end.
        if (pos + 3 <= n && head[hash(pos)] >= 0) {
            const int M = std::min(n - pos, 258);
            int32_t c = head[hash(pos)];
            for (int visited = 0; c >= 0; ++visited) {
                // Candidates run from near to far, so the first one beyond the window ends the
                // search. This also keeps the walk away from ring slots that newer positions have
                // overwritten. The entry exactly 32768 back shares its slot with pos, but pos is
                // inserted only after the search.
                if (pos - c > 32768 || visited >= 128) break;
                // A candidate that differs at offset L cannot be longer than the best so far and
                // is skipped without a full comparison, but it still counts towards the 128. L is
                // below M here, because reaching M ends the loop, so pos + L is within the data.
                if (!(L > 0 && d[c + L] != d[pos + L])) {
                    int i = 0;
                    while (i < M && d[c + i] == d[pos + i]) ++i;
                    // Nothing longer is possible, so the walk stops at the nearest candidate of
                    // full length.
                    if (i == M) {
                        L = M;
                        D = pos - c;
                        break;
                    }
                    // Strictly longer, so among equal lengths the nearest candidate is kept.
                    if (i > L) {
                        L = i;
                        D = pos - c;
                    }
                }
                c = prev[c & 0x7FFF];
            }
        }
        if (L >= 3) {
            // Walks down to the largest base not above L. Length 20 stops at index 12, base 19,
            // and sends the remaining 1 in two extra bits.
            int k = 28;
            while (kLenBase[k] > L) --k;
            PlainSym(bw, 257 + k);
            if (k >= 8 && k <= 27) bw.Put(static_cast<uint32_t>(L - kLenBase[k]), kLenExtra[k]);
            // The same walk for distances: 100 stops at index 13, base 97, with 3 left for five
            // extra bits. The 5-bit code itself is mirrored, the extra bits are not.
            int dc = 29;
            while (kDistBase[dc] > D) --dc;
            bw.Put(Reverse(static_cast<uint32_t>(dc), 5), 5);
            if (dc >= 4) bw.Put(static_cast<uint32_t>(D - kDistBase[dc]), kDistExtra[dc]);
            // Every position the match covers enters the chains, not just its start; leaving them
            // out would hide candidates from later searches and change the output.
            for (int32_t p = pos; p < pos + L; ++p) {
                if (p + 3 <= n) insert(p);
            }
            pos += L;
        } else {
            PlainSym(bw, d[pos]);
            if (pos + 3 <= n) insert(pos);
            ++pos;
        }
    }
    PlainSym(bw, 256);
    // Fewer than 8 bits can be left; the unused upper bits of this byte are zero.
    if (bw.count > 0) z.push_back(static_cast<uint8_t>(bw.acc));
    // The checksum covers the filtered bytes before compression and is stored high byte first,
    // unlike the bits of the stream.
    PutBe32(z,
            static_cast<uint32_t>(adler32(1, filtered.data(), static_cast<uInt>(filtered.size()))));

    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    PutBe32(ihdr, static_cast<uint32_t>(w));
    PutBe32(ihdr, static_cast<uint32_t>(h));
    // Bit depth 8, colour type 6 for RGBA or 2 for RGB, then compression, filter method and
    // interlace, each 0.
    ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(ch == 4 ? 6 : 2), 0, 0, 0});
    PlainChunk(out, "IHDR", ihdr);
    PlainChunk(out, "IDAT", z);
    PlainChunk(out, "IEND", {});
    return out;
}

// ---- Helpers around one encoded image

struct Decoded {
    // What CheckDecodes learned on the way, for tests that look further than the pixels: the
    // filtered bytes, the filter of each row and the make-up of the stream.
    std::vector<Chunk> chunks;
    Bytes filtered;
    std::vector<int> filterTypes;
    StreamFacts stream;
};

// Everything an independent reader can say about an encoded image; fails the test on any fault.
void CheckDecodes(const TestImage& image, const Bytes& png, Decoded* facts = nullptr) {
    // Names the image in each failure below. A failed ASSERT leaves only this function, so facts
    // then keeps its empty state and the calling test carries on.
    SCOPED_TRACE(image.name + " " + std::to_string(image.width) + "x" +
                 std::to_string(image.height) + "x" + std::to_string(image.channels));
    std::vector<Chunk> chunks;
    std::string why;
    ASSERT_TRUE(ReadChunks(png, chunks, why)) << why;
    // Exactly three chunks: the compressed data has to sit in a single IDAT, and nothing optional
    // may be added.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    ASSERT_EQ(chunks[0].data.size(), 13u);
    EXPECT_EQ(Be32(&chunks[0].data[0]), static_cast<uint32_t>(image.width));
    EXPECT_EQ(Be32(&chunks[0].data[4]), static_cast<uint32_t>(image.height));
    EXPECT_EQ(chunks[0].data[8], 8);  // bit depth
    EXPECT_EQ(chunks[0].data[9], image.channels == 4 ? 6 : 2);
    EXPECT_EQ(chunks[0].data[10], 0);
    EXPECT_EQ(chunks[0].data[11], 0);
    EXPECT_EQ(chunks[0].data[12], 0);  // no interlace

    // IEND carries no data, so its length, name and CRC are the same in each PNG file.
    const uint8_t kTail[12] = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    ASSERT_GE(png.size(), 12u);
    EXPECT_EQ(0, std::memcmp(png.data() + png.size() - 12, kTail, 12));

    const Bytes& idat = chunks[1].data;
    // Two header bytes and four of Adler-32 are the least a zlib stream can have; the subtraction
    // for the fixed-code reader further down relies on it.
    ASSERT_GE(idat.size(), 6u);
    EXPECT_EQ(idat[0], 0x78);
    EXPECT_EQ(idat[1], 0x01);

    const size_t filteredSize =
        static_cast<size_t>(image.height) * (1 + static_cast<size_t>(image.width) * image.channels);
    Bytes filtered;
    ASSERT_TRUE(Inflate(idat, filteredSize, filtered)) << "zlib inflate refused the stream";
    ASSERT_EQ(filtered.size(), filteredSize);
    Bytes unfiltered;
    std::vector<int> types;
    ASSERT_TRUE(Unfilter(filtered, image.width, image.height, image.channels, unfiltered, types));
    // Only the bytes the dimensions call for are compared, so pixels may be longer than the image.
    const size_t used = static_cast<size_t>(image.width) * image.height * image.channels;
    EXPECT_TRUE(std::equal(unfiltered.begin(), unfiltered.end(), image.pixels.begin(),
                           image.pixels.begin() + used))
        << "inflate + unfilter differs from the input";

    int32_t w = 0, h = 0, ch = 0;
    Bytes decoded;
    ASSERT_TRUE(DecodeWithLibpng(png, w, h, ch, decoded)) << "libpng refused the file";
    EXPECT_EQ(w, image.width);
    EXPECT_EQ(h, image.height);
    EXPECT_EQ(ch, image.channels);
    EXPECT_TRUE(decoded.size() == used &&
                std::equal(decoded.begin(), decoded.end(), image.pixels.begin()))
        << "libpng decodes other pixels";

    // The reader takes bare deflate data, so the 2-byte zlib header and the 4-byte checksum are
    // cut off.
    StreamFacts stream = ReadFixedDeflate(idat.data() + 2, idat.size() - 2 - 4);
    ASSERT_TRUE(stream.ok) << stream.why;
    EXPECT_EQ(stream.blocks, 1);
    EXPECT_TRUE(stream.onlyFixed);
    EXPECT_EQ(stream.trailingBytes, 0u) << "bytes between the end of block and the Adler-32";
    EXPECT_EQ(stream.output, filtered);
    EXPECT_LE(stream.maxLength, 258);
    EXPECT_LE(stream.maxDistance, 32768);

    if (facts) *facts = Decoded{chunks, filtered, types, stream};
}

std::string TempDir() {
    return vftest::MakeTempDir("png_encoder_test").string();
}

bool PngcheckAccepts(const std::string& path, std::string& output) {
    // Error output is merged into the pipe, so the failure message of the test shows what pngcheck
    // had to say, or that the shell could not find it.
    const std::string command = "pngcheck -v '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    return pclose(pipe) == 0;
}

std::vector<TestImage> ImageTable() {
    std::vector<TestImage> table;
    table.push_back(Uniform(1, 1, 3, 200));
    table.push_back(Uniform(1, 1, 4, 7));
    table.push_back(MaskLike(97, 61));
    table.push_back(MaskLike(256, 128));
    table.push_back(MaskLike(700, 200));  // long runs across the chain ring and the working buffer
    table.push_back(PhotoLike(123, 77, 3, 1));
    table.push_back(PhotoLike(64, 48, 4, 2));  // alpha ramps across the row, with noise
    table.push_back(PhotoLike(1, 200, 3, 3));  // one pixel wide
    table.push_back(PhotoLike(300, 1, 4, 4));  // one pixel high
    table.push_back(PhotoLike(17, 13, 3, 5));  // widths that are no multiple of anything
    table.push_back(PhotoLike(5, 3, 4, 6));
    table.push_back(PhotoLike(2, 2, 3, 7));
    table.push_back(Noise(31, 29, 4, 8));
    table.push_back(Uniform(40, 30, 3, 0));
    table.push_back(Uniform(77, 50, 4, 255));
    table.push_back(PeriodicRows());
    // One filtered row here is 90000 * 3 + 1 = 270001 bytes.
    table.push_back(PhotoLike(90000, 3, 3, 9));  // rows longer than the encoder's working buffer
    return table;
}

// ---- Tests

TEST(PngEncoder, EveryImageDecodesToItsPixelsWithIndependentReaders) {
    const std::string dir = TempDir();
    // Several images share a name, so files are numbered to keep one from overwriting another.
    int index = 0;
    for (const TestImage& image : ImageTable()) {
        Bytes png;
        ASSERT_TRUE(EncodeImageToPng(image.pixels, image.width, image.height, image.channels, png))
            << image.name;
        CheckDecodes(image, png);

        const std::string path = dir + "/image" + std::to_string(index++) + ".png";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before pngcheck opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
        std::string output;
        EXPECT_TRUE(PngcheckAccepts(path, output)) << image.name << ": " << output;
    }
}

TEST(PngEncoder, MatchesThePlainSchemeByteForByte) {
    for (const TestImage& image : ImageTable()) {
        Bytes png;
        ASSERT_TRUE(EncodeImageToPng(image.pixels, image.width, image.height, image.channels, png));
        // Compared with == inside EXPECT_TRUE so that a mismatch prints the image's name and not
        // two whole files.
        EXPECT_TRUE(png == PlainEncode(image.pixels, image.width, image.height, image.channels))
            << image.name << " " << image.width << "x" << image.height << "x" << image.channels;
    }
}

// A smooth gradient with triangular noise of +-7, as a photographed texture looks.
TestImage SmoothWithNoise(int32_t w, int32_t h, uint32_t seed) {
    Lcg rng{seed};
    Bytes px(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                const int noise =
                    static_cast<int>(rng.Next() % 8) - static_cast<int>(rng.Next() % 8);
                // The first channel stays between 33 and 196. The others climb faster and may pass
                // 255, where the cast wraps: the third reaches 40 + 299 = 339 before noise in the
                // far corner of a 1024 x 512 image, which becomes 83. Such images have a few hard
                // edges as well.
                const int v = 40 + (x * (c + 1) + y * 2) * 150 / (w + 2 * h) + noise;
                px[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(v);
            }
        }
    }
    return {"smooth-with-noise", w, h, 3, px};
}

// Every split of the work gives the bytes of the single-threaded path: the corpus above, the demo
// house's own textures, and larger rasters cut into segments down to the smallest, so that segment
// joins fall inside long matches, runs and literals alike.
TEST(PngEncoder, SplitsGiveTheSingleThreadedBytes) {
    std::vector<TestImage> images = ImageTable();
    images.push_back(MaskLike(640, 480));
    images.push_back(SmoothWithNoise(300, 200, 11));
    images.push_back(Noise(200, 150, 4, 12));
    images.push_back(Uniform(500, 300, 3, 90));
    for (const char* name : {"brick-red", "leaves-cutout", "roof-tiles", "grass"}) {
        const std::string path =
            std::string(VF_SOURCE_DIR) + "/Samples/demo-house/" + name + ".png";
        std::ifstream in(path, std::ios::binary);
        // A missing file gives an empty vector, which libpng then refuses, so the test fails with
        // the path in its message.
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TestImage image{name, 0, 0, 0, {}};
        ASSERT_TRUE(DecodeWithLibpng(file, image.width, image.height, image.channels, image.pixels))
            << path;
        images.push_back(image);
    }
    const struct {
        int32_t threads;
        size_t segment;
    } splits[] = {{2, 1}, {3, 777}, {8, 4096}, {4, 65536}, {16, 300000}};
    for (const TestImage& image : images) {
        Bytes single;
        // One thread with segment size 0 makes the reference that the automatic choice and every
        // split are compared with.
        ASSERT_TRUE(Vantagefield::EncodeImageToPngSplit(image.pixels, image.width, image.height,
                                                        image.channels, 1, 0, single));
        Bytes automatic;
        ASSERT_TRUE(
            EncodeImageToPng(image.pixels, image.width, image.height, image.channels, automatic));
        // EncodeImageToPng picks its own way of working; whatever it picks must not show in the
        // bytes.
        EXPECT_TRUE(automatic == single) << image.name;
        for (const auto& split : splits) {
            Bytes png;
            ASSERT_TRUE(Vantagefield::EncodeImageToPngSplit(image.pixels, image.width, image.height,
                                                            image.channels, split.threads,
                                                            split.segment, png));
            EXPECT_TRUE(png == single)
                << image.name << " " << image.width << "x" << image.height << " on "
                << split.threads << " threads, segments of " << split.segment;
        }
    }
    // Beyond the size that goes parallel by itself.
    const TestImage large = SmoothWithNoise(1024, 512, 13);
    Bytes single, automatic;
    ASSERT_TRUE(Vantagefield::EncodeImageToPngSplit(large.pixels, 1024, 512, 3, 1, 0, single));
    ASSERT_TRUE(EncodeImageToPng(large.pixels, 1024, 512, 3, automatic));
    EXPECT_TRUE(automatic == single);
    // Equal bytes alone could mean that both paths share a mistake, so the result is also decoded
    // by the independent readers.
    CheckDecodes(large, automatic);
}

// Random rows, each made for one predictor: a copy of the row above with small changes (Up),
// steps from the pixel to the left (Sub), the mean of left and above (Average), the Paeth
// prediction (Paeth), or plain draws (None); all values come from a small alphabet, so that the
// chains are long and full of equally long candidates.
TestImage RandomRows(int32_t w, int32_t h, int32_t ch, uint32_t seed, uint32_t alphabet) {
    Lcg rng{seed};
    Bytes px(static_cast<size_t>(w) * h * ch);
    const size_t row = static_cast<size_t>(w) * ch;
    // Draws from 0 to alphabet - 1. These are the residues the matching filter will find again, so
    // a small alphabet gives filtered rows of very few byte values.
    const auto small = [&] { return static_cast<int>(rng.Next() % alphabet); };
    for (int32_t y = 0; y < h; ++y) {
        // The numbers agree with the PNG filter types, 0 for None up to 4 for Paeth.
        const uint32_t kind = rng.Next() % 5;
        uint8_t* cur = &px[row * y];
        for (size_t i = 0; i < row; ++i) {
            const int a = i >= static_cast<size_t>(ch) ? cur[i - ch] : 0;
            // Stepping back by row from the current row lands in the one above, which for y = 0
            // would be before the buffer.
            const int b = y > 0 ? cur[i - row] : 0;
            const int c = i >= static_cast<size_t>(ch) && y > 0 ? cur[i - row - ch] : 0;
            int predicted = 0;
            if (kind == 1) predicted = a;
            if (kind == 2) predicted = b;
            if (kind == 3) predicted = (a + b) / 2;
            if (kind == 4) predicted = Paeth(a, b, c);
            // The wrap of the cast cancels out when the filter subtracts the same prediction. Rows
            // of kind 0 have no prediction, so their values are spread by 37 to make neighbours
            // differ widely.
            cur[i] = static_cast<uint8_t>(predicted + small() * (kind == 0 ? 37 : 1));
        }
    }
    return {"random rows, alphabet " + std::to_string(alphabet), w, h, ch, px};
}

// Random rasters of odd sizes, both channel counts and every filter, against the plain scheme and
// every split of the work.
TEST(PngEncoder, RandomRastersGiveThePlainSchemeOnEveryPath) {
    const struct {
        int32_t width, height, channels;
        uint32_t alphabet;
    } cases[] = {{1, 1, 4, 2},     {3, 7, 3, 2},     {13, 5, 4, 3},   {97, 33, 3, 2},
                 {101, 67, 4, 3},  {255, 41, 3, 5},  {333, 97, 3, 2}, {129, 211, 4, 17},
                 {511, 127, 3, 3}, {1001, 23, 4, 2}, {7, 1500, 3, 2}};
    // Collected over all cases and checked at the end: it shows that the rasters really lead the
    // encoder to each of the five filters, without which the byte comparisons would prove less.
    std::vector<bool> filterSeen(5, false);
    uint32_t seed = 1;
    for (const auto& c : cases) {
        // The seed moves on with each case, so no two cases draw from the same sequence.
        const TestImage image = RandomRows(c.width, c.height, c.channels, seed++, c.alphabet);
        const std::string what = image.name + " " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + "x" + std::to_string(c.channels);
        const Bytes plain = PlainEncode(image.pixels, c.width, c.height, c.channels);
        Bytes png;
        ASSERT_TRUE(Vantagefield::EncodeImageToPngSplit(image.pixels, c.width, c.height, c.channels,
                                                        1, 0, png));
        EXPECT_TRUE(png == plain) << what << " on one thread";
        for (const auto& split : {std::pair<int32_t, size_t>{3, 1}, {4, 5000}}) {
            ASSERT_TRUE(Vantagefield::EncodeImageToPngSplit(
                image.pixels, c.width, c.height, c.channels, split.first, split.second, png));
            EXPECT_TRUE(png == plain) << what << " on " << split.first << " threads";
        }
        Decoded facts;
        // At this point png holds the output of the last split, so it is a file made in segments
        // that gets decoded.
        CheckDecodes(image, png, &facts);
        for (int type : facts.filterTypes) filterSeen[static_cast<size_t>(type)] = true;
    }
    for (int type = 0; type < 5; ++type) EXPECT_TRUE(filterSeen[type]) << "filter " << type;
}

// Runs of a few byte values with lengths from 1 to 600 bytes, so that runs of one value meet runs
// longer, shorter and as long as their own at every distance.
TestImage RandomRuns(int32_t w, int32_t h, int32_t ch, uint32_t seed) {
    static const uint8_t kValues[] = {0, 1, 2, 255};
    Lcg rng{seed};
    Bytes px(static_cast<size_t>(w) * h * ch);
    for (size_t i = 0; i < px.size();) {
        const uint8_t value = kValues[rng.Next() % 4];
        // One run in three may have up to 600 bytes, the others have at most 12, so short runs are
        // common and long ones still pass the match limit of 258.
        const size_t length = 1 + (rng.Next() % 3 == 0 ? rng.Next() % 600 : rng.Next() % 12);
        // The inner loop moves i forward, which is why the outer one has no step; the minimum
        // stops the last run at the end of the buffer.
        for (size_t end = std::min(px.size(), i + length); i < end; ++i) px[i] = value;
    }
    return {"random runs", w, h, ch, px};
}

// Rasters of a few megabytes against the plain scheme, on one thread and in segments: noisy
// gradients (short matches with full chains of equal first bytes), rows from a tiny alphabet (far
// more than 128 candidates of one hash in the window, most of them sharing many bytes), a mask
// with long matches, runs of a few values, and rows of one value longer than the window.
TEST(PngEncoder, LargeRastersGiveThePlainScheme) {
    // The uniform image has filtered rows of 12000 * 3 + 1 = 36001 bytes, more than the window of
    // 32768, so the row above is out of reach.
    const TestImage images[] = {
        SmoothWithNoise(1024, 768, 21),  RandomRows(2048, 160, 3, 22, 2),
        RandomRows(1500, 200, 4, 23, 4), MaskLike(1600, 1000),
        RandomRuns(1200, 300, 3, 24),    Uniform(12000, 6, 3, 77),
    };
    for (const TestImage& image : images) {
        const std::string what = image.name + " " + std::to_string(image.width) + "x" +
                                 std::to_string(image.height) + "x" +
                                 std::to_string(image.channels);
        const Bytes plain = PlainEncode(image.pixels, image.width, image.height, image.channels);
        Bytes png;
        ASSERT_TRUE(Vantagefield::EncodeImageToPngSplit(image.pixels, image.width, image.height,
                                                        image.channels, 1, 0, png));
        EXPECT_TRUE(png == plain) << what << " on one thread";
        // Segments of 100000 bytes cut each of these rasters into several parts.
        ASSERT_TRUE(Vantagefield::EncodeImageToPngSplit(image.pixels, image.width, image.height,
                                                        image.channels, 5, 100000, png));
        EXPECT_TRUE(png == plain) << what << " on 5 threads";
    }
}

// Far repeats: with 21845 RGB pixels a filtered row is exactly 65536 bytes. A row of noise, a row
// of zeros and the same noise again put every position of the third row 131072 bytes (2 x 2^16)
// after its twin, with none of its bytes in between; later rows put twins 3 x 2^16 apart, and
// 2 x 2^16 + 1 (the noise moved on by one byte). None of them is within the window, so the rows
// of noise are all literals, on one thread and in segments alike.
TEST(PngEncoder, RepeatsAtMultiplesOfTwoToTheSixteenAreBeyondTheWindow) {
    constexpr int32_t kWidth = 21845;
    const TestImage noise = Noise(kWidth, 1, 3, 57);
    const size_t row = noise.pixels.size();
    // The last byte moves to the front and the rest follow, so each byte but that one sits one
    // place later in its row.
    Bytes shifted(noise.pixels.end() - 1, noise.pixels.end());
    shifted.insert(shifted.end(), noise.pixels.begin(), noise.pixels.end() - 1);
    const Bytes zeros(row, 0);
    // The height starts at 0 and grows with each row appended below, so it cannot disagree with
    // the list.
    TestImage image{"far repeats", kWidth, 0, 3, {}};
    // Rows 0, 2 and 5 are the noise and row 7 is the shifted noise: 0 to 2 is two rows apart, 2 to
    // 5 is three, and 5 to 7 is two rows plus one byte. Positions a multiple of 65536 apart have
    // equal low 16 bits, so position arithmetic cut to 16 bits would take these twins for near
    // ones.
    const Bytes* const rows[] = {&noise.pixels, &zeros,        &noise.pixels, &zeros,
                                 &zeros,        &noise.pixels, &zeros,        &shifted};
    for (const Bytes* r : rows) {
        image.pixels.insert(image.pixels.end(), r->begin(), r->end());
        ++image.height;
    }
    ASSERT_EQ(image.pixels.size(), row * static_cast<size_t>(image.height));
    const Bytes plain = PlainEncode(image.pixels, image.width, image.height, image.channels);
    for (const auto& split : {std::pair<int32_t, size_t>{1, 0}, {3, 100000}}) {
        Bytes png;
        ASSERT_TRUE(Vantagefield::EncodeImageToPngSplit(image.pixels, image.width, image.height,
                                                        image.channels, split.first, split.second,
                                                        png));
        EXPECT_TRUE(png == plain) << "on " << split.first << " threads";
    }
}

TEST(PngEncoder, MatchesReachTheWindowAndLengthLimits) {
    const TestImage image = PeriodicRows();
    Bytes png;
    ASSERT_TRUE(EncodeRgbToPng(image.pixels, image.width, image.height, png));
    Decoded facts;
    CheckDecodes(image, png, &facts);
    // Equality, not an upper bound: an encoder that stopped one short of either limit would still
    // decode correctly but compress less, and only this would show it.
    EXPECT_EQ(facts.stream.maxDistance, 32768);
    EXPECT_EQ(facts.stream.maxLength, 258);
}

TEST(PngEncoder, OnePixelIsFourLiterals) {
    const TestImage image = Uniform(1, 1, 3, 200);
    Bytes png;
    ASSERT_TRUE(EncodeRgbToPng(image.pixels, 1, 1, png));
    Decoded facts;
    CheckDecodes(image, png, &facts);
    // The filter byte and three colour bytes. A match needs three equal bytes at an earlier
    // position, and the only earlier triple starts with the filter byte 0 and not with 200.
    EXPECT_EQ(facts.filtered.size(), 4u);
    EXPECT_EQ(facts.stream.literals, 4u);
    EXPECT_EQ(facts.stream.matches, 0u);
}

TEST(PngEncoder, RefusesBadInputWithAnEmptyOutput) {
    // 48 bytes are enough for each of the shapes with a bad channel count below, so those rows are
    // refused for their channels and not for a lack of data.
    const Bytes pixels(4 * 3 * 4, 9);
    struct Row {
        const char* what;
        int32_t width, height, channels;
        size_t pixelBytes;
    };
    // A 4 x 3 image needs 36 bytes as RGB and 48 as RGBA; the short rows have one less.
    const Row rows[] = {
        {"one channel", 4, 3, 1, 48},
        {"two channels", 4, 3, 2, 48},
        {"five channels", 2, 2, 5, 48},
        {"zero channels", 4, 3, 0, 48},
        {"width 0", 0, 3, 3, 48},
        {"height 0", 4, 0, 3, 48},
        {"negative width", -4, 3, 3, 48},
        {"negative height", 4, -3, 3, 48},
        {"RGB one byte short", 4, 3, 3, 35},
        {"RGBA one byte short", 4, 3, 4, 47},
        {"no pixels", 1, 1, 3, 0},
    };
    for (const Row& row : rows) {
        // Starts with content, so the test sees that a refusal clears the output and does not
        // merely leave it alone.
        Bytes out = {1, 2, 3};
        const Bytes input(pixels.begin(), pixels.begin() + static_cast<long>(row.pixelBytes));
        EXPECT_FALSE(EncodeImageToPng(input, row.width, row.height, row.channels, out)) << row.what;
        EXPECT_TRUE(out.empty()) << row.what;
    }
    Bytes out = {1};
    // Two by two RGB pixels need 12 bytes, so 11 are one too few.
    EXPECT_FALSE(EncodeRgbToPng(Bytes(11), 2, 2, out));
    EXPECT_TRUE(out.empty());
}

TEST(PngEncoder, ExtraPixelBytesAreIgnoredAndOutputIsDeterministic) {
    const TestImage image = PhotoLike(33, 21, 4, 11);
    Bytes first, second, longer;
    ASSERT_TRUE(EncodeImageToPng(image.pixels, image.width, image.height, 4, first));
    ASSERT_TRUE(EncodeImageToPng(image.pixels, image.width, image.height, 4, second));
    Bytes padded = image.pixels;
    // The surplus has a value of its own, so if it leaked into the image or a checksum the files
    // would differ.
    padded.insert(padded.end(), 1000, 0xAB);
    ASSERT_TRUE(EncodeImageToPng(padded, image.width, image.height, 4, longer));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, longer);

    // out is replaced, not appended to.
    Bytes reused = {9, 9, 9};
    ASSERT_TRUE(EncodeImageToPng(image.pixels, image.width, image.height, 4, reused));
    EXPECT_EQ(reused, first);
}

TEST(PngEncoder, FilterChoicePerRow) {
    struct Row {
        const char* what;
        TestImage image;
        std::vector<int> expected;  // first rows; the last entry repeats for the rest
    };
    // Row 0 alternates 0 and 120 from pixel to pixel: None and Up (the row above is zero) tie at
    // the lowest cost, Sub and Paeth cost twice as much.
    TestImage alternating{"alternating", 6, 1, 3, Bytes(18, 0)};
    // Pixels 1, 3 and 5 become 120. None then costs 3 * 3 * 120 = 1080, while Sub pays for each of
    // the five steps, 5 * 3 * 120 = 1800. Up ties with None and loses as the higher number.
    for (int x = 1; x < 6; x += 2) std::memset(&alternating.pixels[x * 3], 120, 3);
    // For the uniform 77, Sub costs 3 * 77 = 231 in row 0. From row 1 on, Up leaves only zeros,
    // while Sub still pays for the first pixel and Average for half of it.
    const Row rows[] = {
        // Sub: only the first pixel costs; Paeth costs the same and loses the tie. Then Up, cost 0,
        // with Paeth tied again.
        {"uniform non-zero", Uniform(50, 20, 3, 77), {1, 2}},
        {"uniform RGBA", Uniform(9, 4, 4, 200), {1, 2}},
        {"all zero", Uniform(30, 10, 4, 0), {0}},
        {"None and Up tie", alternating, {0}},
    };
    for (const Row& row : rows) {
        Bytes png;
        ASSERT_TRUE(EncodeImageToPng(row.image.pixels, row.image.width, row.image.height,
                                     row.image.channels, png));
        Decoded facts;
        CheckDecodes(row.image, png, &facts);
        // Fatal, because the loop below would pass without checking anything if decoding had
        // failed and left the list empty.
        ASSERT_EQ(facts.filterTypes.size(), static_cast<size_t>(row.image.height)) << row.what;
        for (size_t y = 0; y < facts.filterTypes.size(); ++y) {
            // The index stops at the last entry: with {1, 2}, row 0 expects 1 and each later row
            // expects 2.
            const int expected = row.expected[std::min(y, row.expected.size() - 1)];
            EXPECT_EQ(facts.filterTypes[y], expected) << row.what << " row " << y;
        }
    }
}

TEST(PngEncoder, UniformImageCompressesToLongNearMatches) {
    const TestImage image = Uniform(400, 300, 3, 77);
    Bytes png;
    ASSERT_TRUE(EncodeRgbToPng(image.pixels, image.width, image.height, png));
    Decoded facts;
    CheckDecodes(image, png, &facts);
    EXPECT_EQ(facts.stream.maxLength, 258);
    EXPECT_LE(facts.stream.maxDistance, 32768);
    // 300 rows of 1201 bytes make 360300 filtered bytes, so the file must stay below 7206.
    EXPECT_LT(png.size(), facts.filtered.size() / 50);
}

TEST(PngEncoder, ColourTypeFollowsTheChannelCount) {
    const TestImage rgb = PhotoLike(8, 8, 3, 21);
    const TestImage rgba = PhotoLike(8, 8, 4, 22);
    Bytes a, b;
    ASSERT_TRUE(EncodeRgbToPng(rgb.pixels, 8, 8, a));
    ASSERT_TRUE(EncodeImageToPng(rgba.pixels, 8, 8, 4, b));
    // Protects the fixed offsets below. After 8 bytes of signature, 8 of chunk length and name,
    // and 8 of width and height, the bit depth is at 24 and the colour type at 25.
    ASSERT_GT(a.size(), 26u);
    ASSERT_GT(b.size(), 26u);
    EXPECT_EQ(a[24], 8);
    EXPECT_EQ(a[25], 2);
    EXPECT_EQ(b[24], 8);
    EXPECT_EQ(b[25], 6);
    Bytes viaGeneric;
    // The RGB function and the general one with three channels must give the same file.
    ASSERT_TRUE(EncodeImageToPng(rgb.pixels, 8, 8, 3, viaGeneric));
    EXPECT_EQ(viaGeneric, a);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros, while Clang answers __has_feature. That test
// sits in an #if of its own because a compiler without __has_feature could not parse the call in
// the same condition.
#define VF_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VF_UNDER_SANITIZER 1
#endif
#endif

TEST(PngEncoder, RefusesImagesWhoseFilteredSizeReaches2GiB) {
#ifdef VF_UNDER_SANITIZER
    GTEST_SKIP() << "allocates 1.5 GiB";
#else
    // One RGB pixel per row: 4 filtered bytes per 3 pixel bytes. 2^29 rows make 2^31 filtered
    // bytes.
    const int32_t height = 1 << 29;
    Bytes pixels;
    try {
        pixels.assign(static_cast<size_t>(height) * 3, 0);
    } catch (const std::bad_alloc&) {
        // A machine that cannot provide the 1.5 GiB says nothing about the encoder, so the test is
        // skipped and not failed.
        GTEST_SKIP() << "not enough memory";
    }
    Bytes out = {1};
    // The pixel buffer has its full size and the dimensions are positive, so only the filtered
    // size is left as a ground for refusal: 2^31 is one more than a signed 32-bit integer can
    // hold.
    EXPECT_FALSE(EncodeRgbToPng(pixels, 1, height, out));
    EXPECT_TRUE(out.empty());
#endif
}

}  // namespace
