#include "Extract/PngEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "Extract/PngDeflate.h"
#include "Extract/PngFilter.h"
#include "Extract/PngMatchFinder.h"
#include "Parallel/ParallelFor.h"

namespace Vantagefield {

// The output bytes are fixed by the scheme (filter choice, match finder, code tables); everything
// here is arranged for speed without changing a bit of them:
// - rows are filtered sixteen bytes at a time, all five filters in one pass, straight into a
//   sliding buffer that the match finder reads while it is still in cache, so the filtered image
//   never exists whole (and no image-sized buffer has to be faulted in);
// - a search visits only the candidates that can share four bytes or more, and at most one that
//   shares three, instead of the scheme's whole chain, with the same match as the result
//   (PngMatchFinder.h); the positions inside a run of one byte value enter the chains in bulk,
//   and a run's candidates are measured together;
// - the bit packer keeps a 64-bit accumulator and stores whole words, straight into the file;
// - Adler-32 runs sixteen bytes at a time and CRC-32 eight.

namespace {

using namespace png;

constexpr uint8_t kSig[8] = {137, 80, 78, 71, 13, 10, 26, 10};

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

// ---- Filtered data

// The filtered image as the match finder sees it: rows are filtered on demand into a buffer that
// keeps the window behind the current position and some lookahead in front of it. Positions are
// counted from the start of the filtered image; At(p) is valid for p in [Begin(), End()). Adler-32
// is taken over each filtered row as it is made.
class FilteredStream {
public:
    static constexpr int32_t kLookahead = 512;  // > the longest match plus the 16-byte reads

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

// One step of the greedy parse at pos (whose bytes start at `here`): the longest match when there
// is one, else a literal, with the chains brought up to date. Returns the next position. The whole
// image and each segment take the same steps, which is what makes their codes the same.
int32_t ParseStep(BitWriter& writer, ChainTables chains, const uint8_t* here, int32_t pos,
                  int32_t n) {
    if (pos + kMinMatch > n) {
        PutFixedSym(writer, *here);
        return pos + 1;
    }
    const Keys keys = KeysAt(here, pos, n);
    const Match match = chains.Find(here, pos, std::min(n - pos, kMaxMatch), keys);
    if (match.length >= kMinMatch) {
        PutMatch(writer, match.length, match.distance);
        chains.InsertMatch(here, pos, keys, match.length, n);
        return pos + match.length;
    }
    PutFixedSym(writer, *here);
    chains.Insert(pos, keys, n);
    return pos + 1;
}

// Bytes after a position that let ParseStretch take its steps without looking for the data's end:
// the longest match and the widest read past it.
constexpr int32_t kStretchMargin = kMaxMatch + 16;

// Bytes of code a stretch of `bytes` positions can take at most, with the packer's slack: 9 bits a
// byte, and the last match may run kMaxMatch past the stretch.
constexpr size_t StretchRoom(int32_t bytes) {
    return (static_cast<size_t>(bytes) + kMaxMatch) * 9 / 8 + 64;
}

// The steps of ParseStep from pos while pos < end, where every position has kStretchMargin bytes
// after it (end + kStretchMargin <= n) and the writer has StretchRoom(end - pos) bytes: the same
// steps without the checks for the data's end. Returns the position reached, which a last match
// may carry past end. The parse's hot loop, with the search and the insertions inline so that the
// tables and the packer stay in registers.
__attribute__((noinline)) int32_t ParseStretch(BitWriter& writer, ChainTables chains,
                                               const uint8_t* here, int32_t pos, int32_t end,
                                               int32_t n) {
    BitWriter w = writer;
    while (pos < end) {
        const Keys keys = KeysOf(Load32(here));
        const Match match = chains.Find(here, pos, kMaxMatch, keys);
        if (match.length >= kMinMatch) {
            PutMatch(w, match.length, match.distance);
            chains.InsertMatchFour(here, pos, keys, match.length, n);
            pos += match.length;
            here += match.length;
        } else {
            PutFixedSym(w, *here);
            chains.Insert(pos, keys);
            ++pos;
            ++here;
        }
    }
    writer = w;
    return pos;
}

// Sweeps the chains every kSweepEvery positions of a parse where it searches much, as more than a
// bit of code per byte shows: heads gone stale cost searches time, never a different match, and a
// sweep costs the same however few searches it spares (long runs, as a mask has, take few).
class Sweeper {
public:
    Sweeper(int32_t pos, const uint8_t* out) : from_(pos), out_(out) {}

    // Where the parse should pause next for Pass.
    int32_t Due() const { return from_ + ChainTables::kSweepEvery; }

    // At pos, with the code so far ending at out.
    void Pass(const ChainTables& chains, int32_t pos, const uint8_t* out) {
        if ((out - out_) * 8 > pos - from_) chains.Sweep(pos);
        from_ = pos;
        out_ = out;
    }

private:
    int32_t from_;
    const uint8_t* out_;
};

// Greedy LZ77 over the n filtered bytes into one fixed-Huffman block written at `at`. Returns the
// end of the block.
__attribute__((noinline)) uint8_t* DeflateFixed(FilteredStream& stream, int32_t n, FileBuffer& file,
                                                uint8_t* at) {
    constexpr size_t kRoom = 64;  // bytes one position can write, with the packer's slack
    MatchChains owner;
    const ChainTables chains = owner.Tables();

    BitWriter writer{at};
    file.Room(at, kRoom);
    writer.Put(3, 3);  // BFINAL = 1, BTYPE = 01

    int32_t pos = 0;
    Sweeper sweeper(pos, writer.out);
    while (pos < n) {
        if (pos >= sweeper.Due()) sweeper.Pass(chains, pos, writer.out);
        if (pos + FilteredStream::kLookahead > stream.End() && stream.End() < n)
            stream.Advance(pos);
        const int32_t end = std::min(std::min(stream.End(), n) - kStretchMargin, sweeper.Due());
        if (pos < end) {
            file.Room(writer.out, StretchRoom(end - pos));
            pos = ParseStretch(writer, chains, stream.At(pos), pos, end, n);
        } else {
            file.Room(writer.out, kRoom);
            pos = ParseStep(writer, chains, stream.At(pos), pos, n);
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
                  const SegmentSpans& spans, const SegmentCode* join, MatchChains& chains,
                  SegmentCode& code, ptrdiff_t* joinAt) {
    const int32_t primeFrom = std::max(0, from - kWindow);
    chains.Reset(primeFrom);
    const ChainTables tables = chains.Tables();
    tables.InsertRange(window.At(primeFrom), primeFrom, std::min(from, n - kMinMatch + 1) - 1, n);

    code.from = from;
    code.to = to;
    code.bytes.reset(new uint8_t[StretchRoom(stop - from)]);
    code.starts.clear();
    code.overhang.clear();
    BitWriter writer{code.bytes.get()};
    const auto bitsSoFar = [&] {
        return static_cast<uint64_t>(writer.out - code.bytes.get()) * 8 + writer.pending;
    };
    size_t joinNext = 0;
    if (joinAt) *joinAt = -1;
    // Between the token starts it keeps, a parse without a join takes its steps by the stretch.
    const int32_t stretchFrom = join ? stop : from + spans.heads;
    const int32_t stretchEnd = std::min(to, n - kStretchMargin);
    int32_t pos = from;
    Sweeper sweeper(pos, writer.out);
    while (pos < stop) {
        if (pos >= sweeper.Due()) sweeper.Pass(tables, pos, writer.out);
        const int32_t end = std::min(stretchEnd, sweeper.Due());
        if (pos >= stretchFrom && pos < end) {
            pos = ParseStretch(writer, tables, window.At(pos), pos, end, n);
            continue;
        }
        if (join) {
            while (joinNext < join->starts.size() && join->starts[joinNext].first < pos) ++joinNext;
            if (joinNext < join->starts.size() && join->starts[joinNext].first == pos) {
                *joinAt = static_cast<ptrdiff_t>(joinNext);
                break;
            }
        }
        if (pos - from < spans.heads) code.starts.emplace_back(pos, bitsSoFar());
        if (pos >= to) code.overhang.emplace_back(pos, bitsSoFar());
        pos = ParseStep(writer, tables, window.At(pos), pos, n);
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
// the last token can take with the wide reads after it.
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
// Longer than most: the segments' parse, their bit-exact joins and the Adler-32 share the hot
// loop's state, and splitting it would pass that state through every call.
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
    struct Scratch {
        FilteredWindow window;
        MatchChains chains;
    };
    ParallelFor<Scratch>(threads, segments, [&](size_t k, Scratch& scratch) {
        FilteredWindow& window = scratch.window;
        const int32_t from = bounds(k), to = bounds(k + 1);
        FilterForParse(pixels, rowBytes, bpp, n, from, stopOf(to), window);
        Adler32 sum;
        sum.Update(window.At(from), static_cast<size_t>(to - from));
        adlers[k] = sum.Value();
        ParseSegment(window, n, from, to, stopOf(to), spans, nullptr, scratch.chains, codes[k],
                     nullptr);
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
    std::unique_ptr<MatchChains> chains;  // made for the first stretch parsed again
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
        if (!chains) chains = std::make_unique<MatchChains>();
        ParseSegment(window, n, entry, next.to, stopOf(next.to), spans, &next, *chains, again,
                     &joinAt);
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

}  // namespace Vantagefield
