// The binary container: header, JSON chunk and BIN chunk, the geometry written in waves on
// several threads straight into the file, and GlbBuilder's Build entry points.
#include <sys/mman.h>

#include <algorithm>
#include <memory>

#include "Export/GlbBuild.h"
#include "Export/GlbSinkFeeder.h"
#include "Parallel/ParallelFor.h"
#include "Seams/Seams.h"

namespace Vantagefield {

namespace glb {

namespace {

// One stretch of a geometry block: elements [first, last) of one kind (positions, normals,
// texture coordinates, indices) of one primitive, written at `at`.
struct BlockPart {
    const PrimRef* ref;
    int kind;
    size_t first, last;
    uint8_t* at;
};

void WriteBlockPart(const BlockPart& part, const Layout& layout) {
    const GlbBuilder::Primitive& primitive = *part.ref->primitive;
    uint8_t* at = part.at;
    for (size_t i = part.first; i < part.last; ++i) {
        if (part.kind == 3) {
            PutU32(at, primitive.indices[i]);
            at += 4;
            continue;
        }
        const GlbBuilder::Vertex& vertex = primitive.vertices[i];
        if (part.kind == 0) {
            PutU32(at, FloatBits(static_cast<float>(vertex.px - layout.cx)));
            PutU32(at + 4, FloatBits(static_cast<float>(vertex.pz - layout.z0)));
            PutU32(at + 8, FloatBits(-static_cast<float>(vertex.py - layout.cy)));
            at += 12;
        } else if (part.kind == 1) {
            const GlbBuilder::Normal& normal = primitive.normals[vertex.normal];
            PutU32(at, FloatBits(normal.nx));
            PutU32(at + 4, FloatBits(normal.nz));
            PutU32(at + 8, FloatBits(-normal.ny));
            at += 12;
        } else {
            PutU32(at, FloatBits(vertex.u));
            PutU32(at + 4, FloatBits(vertex.v));
            at += 8;
        }
    }
}

// One block of the BIN data: the elements of one kind of one primitive, in file order.
struct Block {
    const PrimRef* ref;
    int kind;
    uint64_t offset;  // in the BIN data
    size_t count;
    size_t size;  // bytes per element
};

std::vector<Block> GeometryBlocks(const Layout& layout) {
    std::vector<Block> blocks;
    blocks.reserve(4 * layout.refs.size());
    for (const PrimRef& ref : layout.refs) {
        blocks.push_back({&ref, 0, ref.posOffset, ref.vertexCount, 12});
        blocks.push_back({&ref, 1, ref.nrmOffset, ref.vertexCount, 12});
        if (ref.hasUv) blocks.push_back({&ref, 2, ref.uvOffset, ref.vertexCount, 8});
        blocks.push_back({&ref, 3, ref.idxOffset, ref.indexCount, 4});
    }
    return blocks;
}

// Where the geometry writer stands: element `element` of block `block`.
struct Cursor {
    size_t block = 0;
    size_t element = 0;
};

// The next wave of the geometry, about `wave` bytes from `at` on and cut at an element boundary,
// so that even one large primitive goes out in several: the file grows to the wave's end and its
// elements are written in parts on `threads` threads. Returns the wave's end in the BIN data and
// moves `at` there.
constexpr uint64_t kWaveAtArrayEnd = uint64_t{1} << 20;  // bytes

uint64_t WriteGeometryWave(const Layout& layout, const std::vector<Block>& blocks, Cursor& at,
                           uint64_t wave, int32_t threads, size_t binStart,
                           std::vector<uint8_t>& out) {
    constexpr size_t kPart = 65536;  // elements
    std::vector<BlockPart> parts;
    uint64_t budget = wave;
    while (at.block < blocks.size() && budget > 0) {
        const Block& block = blocks[at.block];
        const size_t left = block.count - at.element;
        const size_t take = static_cast<size_t>(
            std::min<uint64_t>(left, std::max<uint64_t>(1, budget / block.size)));
        for (size_t i = at.element; i < at.element + take; i += kPart) {
            parts.push_back({block.ref, block.kind, i, std::min(at.element + take, i + kPart),
                             out.data() + binStart + block.offset + i * block.size});
        }
        at.element += take;
        budget -= std::min<uint64_t>(budget, uint64_t{take} * block.size);
        if (at.element == block.count) {
            ++at.block;
            at.element = 0;
            // A wave of some size ends where a primitive's vertices or indices are all written,
            // so that the store can give them back before the file grows further.
            const bool arraysDone =
                block.kind == 3 || (at.block < blocks.size() && blocks[at.block].kind == 3);
            if (arraysDone && wave - budget >= kWaveAtArrayEnd) break;
        }
    }
    const uint64_t end = at.block < blocks.size()
                             ? blocks[at.block].offset + at.element * blocks[at.block].size
                             : layout.geometryBytes;
    out.resize(binStart + static_cast<size_t>(end));
    struct NoState {};
    ParallelFor<NoState>(threads, parts.size(),
                         [&](size_t i, NoState&) { WriteBlockPart(parts[i], layout); });
    return end;
}

// A large file is written front to back into new memory: on 2 MiB pages it takes few faults.
void AskForHugePages(uint8_t* data, size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > begin)
        static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
#else
    static_cast<void>(data);
    static_cast<void>(size);
#endif
}

// The format's 32-bit length fields say at most 4 GiB; a test may set a lower limit.
uint64_t SizeLimit() {
    const std::shared_ptr<const Seams> seams = Seams::Current();
    const uint64_t format = uint64_t{1} << 32;
    return seams->glbSizeLimit ? std::min(*seams->glbSizeLimit, format) : format;
}

}  // namespace

// The GLB container around the JSON text and the BIN data; false when it would reach 4 GiB. The
// geometry goes in waves; with `release` (the store's own primitives) a primitive's arrays are
// given back once the wave that ends its last block is written. With a sink, each finished
// stretch goes to it while the next wave is built, and it has taken the whole file when this
// returns.
bool WriteContainer(const std::string& json, const Layout& layout,
                    std::vector<GlbBuilder::Primitive>* release, GlbSink* sink,
                    std::vector<uint8_t>& out) {
    const uint64_t jsonLength = json.size();
    const uint64_t jsonPad = Pad4(jsonLength);
    const uint64_t binPad = Pad4(layout.bin);
    const uint64_t total = 12 + 8 + jsonLength + jsonPad + 8 + layout.bin + binPad;
    if (total >= SizeLimit()) return false;

    // Reserved in full before the first stretch is handed on: the bytes never move.
    out.reserve(static_cast<size_t>(total));
    AskForHugePages(out.data(), static_cast<size_t>(total));
    SinkFeeder feeder(sink, total);
    AppendU32(out, 0x46546C67u);
    AppendU32(out, 2);
    AppendU32(out, static_cast<uint32_t>(total));
    AppendU32(out, static_cast<uint32_t>(jsonLength + jsonPad));
    AppendU32(out, 0x4E4F534Au);
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), static_cast<size_t>(jsonPad), 0x20);
    AppendU32(out, static_cast<uint32_t>(layout.bin + binPad));
    AppendU32(out, 0x004E4942u);
    const size_t binStart = out.size();
    feeder.Hand(out.data(), binStart);

    // Bytes of the file written per wave; smaller ones for a sink, which starts on the first.
    const uint64_t wave = sink ? uint64_t{8} << 20 : uint64_t{32} << 20;
    const int32_t threads = layout.geometryBytes >= (uint64_t{8} << 20) ? ParallelThreads() : 1;
    const std::vector<Block> blocks = GeometryBlocks(layout);
    Cursor at;
    // Refs whose vertices (written before their indices) and whose indices are given back.
    size_t releasedVertices = 0, releasedIndices = 0;
    const auto owned = [&](const PrimRef& ref) -> GlbBuilder::Primitive& {
        return (*release)[static_cast<size_t>(ref.primitive - release->data())];
    };
    while (at.block < blocks.size()) {
        const size_t handed = out.size();
        const uint64_t end = WriteGeometryWave(layout, blocks, at, wave, threads, binStart, out);
        feeder.Hand(out.data() + handed, out.size() - handed);
        if (!release) continue;
        for (; releasedVertices < layout.refs.size(); ++releasedVertices) {
            const PrimRef& ref = layout.refs[releasedVertices];
            if (ref.idxOffset > end) break;
            owned(ref).vertices.Release();
            owned(ref).normals.Release();
        }
        for (; releasedIndices < layout.refs.size(); ++releasedIndices) {
            const PrimRef& ref = layout.refs[releasedIndices];
            if (ref.idxOffset + ref.idxLength > end) break;
            owned(ref).indices.Release();
        }
    }
    const size_t handed = out.size();
    for (size_t j = 0; j < layout.imageViews.size(); ++j) {
        out.resize(binStart + static_cast<size_t>(layout.imageViews[j].offset));
        const std::vector<uint8_t>& bytes = layout.writtenImages[j]->bytes;
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.resize(static_cast<size_t>(total));
    feeder.Hand(out.data() + handed, out.size() - handed);
    feeder.Finish();
    return true;
}

}  // namespace glb

using namespace glb;

bool GlbBuilder::Build(const std::string& generator, std::vector<uint8_t>& out,
                       GlbBuildStats& stats, std::string& error) const {
    return Write(generator, out, stats, error, nullptr, nullptr);
}

bool GlbBuilder::Build(const std::string& generator, std::vector<uint8_t>& out,
                       GlbBuildStats& stats, std::string& error, GlbSink& sink) const {
    return Write(generator, out, stats, error, nullptr, &sink);
}

bool GlbBuilder::BuildAndRelease(const std::string& generator, std::vector<uint8_t>& out,
                                 GlbBuildStats& stats, std::string& error) {
    return Release(generator, out, stats, error, nullptr);
}

bool GlbBuilder::BuildAndRelease(const std::string& generator, std::vector<uint8_t>& out,
                                 GlbBuildStats& stats, std::string& error, GlbSink& sink) {
    return Release(generator, out, stats, error, &sink);
}

bool GlbBuilder::Release(const std::string& generator, std::vector<uint8_t>& out,
                         GlbBuildStats& stats, std::string& error, GlbSink* sink) {
    // The maps only serve the de-duplication: gone before the file takes its first byte.
    for (Primitive& primitive : primitives) primitive.map = VertexMap{};
    const bool built = Write(generator, out, stats, error, &primitives, sink);
    for (Primitive& primitive : primitives) {
        primitive.vertices.Release();
        primitive.normals.Release();
        primitive.indices.Release();
    }
    return built;
}

bool GlbBuilder::Write(const std::string& generator, std::vector<uint8_t>& out,
                       GlbBuildStats& stats, std::string& error, std::vector<Primitive>* release,
                       GlbSink* sink) const {
    out.clear();
    error.clear();
    stats = GlbBuildStats{};
    stats.triangles = static_cast<uint32_t>(triangleCount);
    stats.trianglesSubmitted = callCount;
    stats.degenerateDropped = degenerateCount;
    stats.nonFiniteDropped = nonFiniteCount;
    if (triangleCount == 0) {
        error = "no triangles to export";
        return false;
    }

    Layout layout;
    const std::vector<Span> spans = PrimitiveSpans(primitives);
    PlaceOrigin(spans, layout, stats);
    LayOutGeometry(primitives, spans, images.size(), layout, stats);
    if (layout.refs.empty()) {
        error = "no triangles to export";
        return false;
    }
    stats.primitives = static_cast<uint32_t>(layout.refs.size());
    NumberViews(layout);
    LayOutImages(images, layout, stats);

    const std::string json = DocumentJson(generator, layout);
    if (!WriteContainer(json, layout, release, sink, out)) {
        error = "exported model exceeds the 4 GB glb size limit";
        return false;
    }
    return true;
}

}  // namespace Vantagefield
