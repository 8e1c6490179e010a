#include "Export/GlbWriter.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "Parallel/ParallelFor.h"
#include "Seams/Seams.h"
#include "Wire/WireText.h"

namespace Vantagefield {

static_assert(offsetof(GlbBuilder::Vertex, normal) == 24 && offsetof(GlbBuilder::Vertex, u) == 28,
              "vertex layout");
static_assert(offsetof(GlbBuilder::VertexKey, nx) == 24 &&
                  offsetof(GlbBuilder::VertexKey, u) == 36 &&
                  offsetof(GlbBuilder::VertexKey, zero) == 44,
              "key layout");

namespace {

constexpr uint32_t kEmptySlot = ~0u;
// The most slots a vertex table has: an index fits in a slot's 32 bits.
constexpr size_t kMaxSlots = size_t{1} << 32;
// Vertex tables from this size on are mapped from the system.
constexpr size_t kMappedTableBytes = size_t{256} << 10;

// Whether a stored vertex has exactly the key's bits.
inline bool SameBits(const GlbBuilder::Primitive& primitive, uint32_t index,
                     const GlbBuilder::VertexKey& key) {
    const GlbBuilder::Vertex& vertex = primitive.vertices[index];
    return std::memcmp(&vertex, &key, 24) == 0 && std::memcmp(&vertex.u, &key.u, 8) == 0 &&
           std::memcmp(&primitive.normals[vertex.normal], &key.nx, sizeof(GlbBuilder::Normal)) == 0;
}

// The high and low halves of a full 64 x 64-bit product, folded: every bit of both factors reaches
// every bit of the result.
inline uint64_t FoldedProduct(uint64_t a, uint64_t b) {
    __extension__ typedef unsigned __int128 Wide;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

inline void HashKeys(const GlbBuilder::VertexKey* keys, size_t count, uint64_t* hashes) {
    for (size_t k = 0; k < count; ++k) hashes[k] = GlbBuilder::VertexKeyHash{}(keys[k]);
}

GlbBuilder::VertexKey MakeKey(const double pos[3], const double nrm[3], const double uv[2]) {
    GlbBuilder::VertexKey key;
    key.px = pos[0];
    key.py = pos[1];
    key.pz = pos[2];
    const double length = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    if (length < 1e-12 || !std::isfinite(length)) {
        key.nx = 0.0f;
        key.ny = 0.0f;
        key.nz = 1.0f;
    } else {
        key.nx = static_cast<float>(nrm[0] / length);
        key.ny = static_cast<float>(nrm[1] / length);
        key.nz = static_cast<float>(nrm[2] / length);
    }
    // A finite double beyond the float range converts to infinity and is dropped with the rest.
    const float u = static_cast<float>(uv[0]);
    const float v = static_cast<float>(uv[1]);
    key.u = std::isfinite(u) ? u : 0.0f;
    key.v = std::isfinite(v) ? v : 0.0f;
    key.zero = 0;
    return key;
}

inline uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline void PutU32(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

struct PrimRef {
    uint64_t posOffset, posLength;
    uint64_t nrmOffset, nrmLength;
    uint64_t uvOffset, uvLength;
    uint64_t idxOffset, idxLength;
    uint32_t vertexCount, indexCount;
    float min[3], max[3];
    const GlbBuilder::Primitive* primitive;
    bool hasUv;
    uint64_t posView, nrmView, uvView, idxView;
};

struct ViewRef {
    uint64_t offset, length;
};

inline uint64_t Pad4(uint64_t size) {
    return (4 - size % 4) % 4;
}

}  // namespace

// ---- Keys and the vertex map --------------------------------------------------------------------

bool GlbBuilder::VertexKey::operator==(const VertexKey& other) const {
    uint64_t a[6], b[6];
    std::memcpy(a, this, sizeof a);
    std::memcpy(b, &other, sizeof b);
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3] && a[4] == b[4] &&
           a[5] == b[5];
}

uint64_t GlbBuilder::VertexKeyHash::operator()(const VertexKey& key) const {
    // The key's six words in pairs, each pair's folded product with fixed odd masks, then folded
    // once more: a few multiplications where a byte-wise hash would take 48 in a row.
    uint64_t w[6];
    std::memcpy(w, &key, sizeof w);
    const uint64_t mixed =
        FoldedProduct(w[0] ^ 0xA0761D6478BD642Full, w[1] ^ 0xE7037ED1A0B428DBull) ^
        FoldedProduct(w[2] ^ 0x8EBC6AF09C88C6E3ull, w[3] ^ 0x589965CC75374CC3ull) ^
        FoldedProduct(w[4] ^ 0x1D8E4E27C47D124Full, w[5] ^ 0x9E3779B97F4A7C15ull);
    return FoldedProduct(mixed ^ 0xC2B2AE3D27D4EB4Full, 0xBF58476D1CE4E5B9ull);
}

// ---- Normals ------------------------------------------------------------------------------------

namespace {

// A normal table keeps its normals once while it holds at most this many, or while its
// vertices average more than four per normal; beyond both it appends.
constexpr size_t kFewNormals = 4096;

inline uint64_t NormalHash(const GlbBuilder::Normal& normal) {
    uint32_t bits[3];
    std::memcpy(bits, &normal, sizeof bits);
    uint64_t h = (bits[0] | static_cast<uint64_t>(bits[1]) << 32) * 0x9E3779B97F4A7C15ull;
    h ^= bits[2] * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return h * 0xBF58476D1CE4E5B9ull;
}

}  // namespace

uint32_t GlbBuilder::NormalTable::Find(const Normal& normal) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = NormalHash(normal) & mask;; i = (i + 1) & mask) {
        const uint32_t number = slots_[i];
        if (number == kNone) return kNone;
        if (std::memcmp(&normals_[number], &normal, sizeof normal) == 0) return number;
    }
}

uint32_t GlbBuilder::NormalTable::Add(const Normal& normal, size_t vertices) {
    // The corners of a flat face come one after another with the same normal.
    if (!normals_.empty() && std::memcmp(&normals_[last_], &normal, sizeof normal) == 0)
        return last_;
    last_ = AddNew(normal, vertices);
    return last_;
}

uint32_t GlbBuilder::NormalTable::AddNew(const Normal& normal, size_t vertices) {
    if (!appending_) {
        const uint32_t kept = Find(normal);
        if (kept != kNone) return kept;
        if (normals_.size() >= kFewNormals && normals_.size() * 4 > vertices) {
            appending_ = true;
            std::vector<uint32_t>().swap(slots_);
        }
    }
    const auto number = static_cast<uint32_t>(normals_.size());
    normals_.push_back(normal);
    if (appending_) return number;
    if (normals_.size() * 2 > slots_.size())
        Grow();
    else
        Place(slots_, number);
    return number;
}

void GlbBuilder::NormalTable::Place(std::vector<uint32_t>& slots, uint32_t number) const {
    const size_t mask = slots.size() - 1;
    size_t i = NormalHash(normals_[number]) & mask;
    while (slots[i] != kNone) i = (i + 1) & mask;
    slots[i] = number;
}

void GlbBuilder::NormalTable::Grow() {
    std::vector<uint32_t> slots(std::max<size_t>(64, 2 * slots_.size()), kNone);
    for (uint32_t number = 0; number < normals_.size(); ++number) Place(slots, number);
    slots_.swap(slots);
}

void GlbBuilder::NormalTable::Release() {
    normals_.Release();
    std::vector<uint32_t>().swap(slots_);
}

// ---- Vertices -----------------------------------------------------------------------------------

GlbBuilder::VertexKey GlbBuilder::Primitive::KeyOf(size_t vertex) const {
    const Vertex& v = vertices[vertex];
    const Normal& n = normals[v.normal];
    return VertexKey{v.px, v.py, v.pz, n.nx, n.ny, n.nz, v.u, v.v, 0};
}

uint32_t GlbBuilder::Primitive::Find(const VertexKey& key, uint64_t hash) const {
    return map.empty() ? VertexMap::kNone : map.Find(key, hash, *this);
}

double GlbBuilder::VertexMap::load_factor() const {
    return slotCount_ ? static_cast<double>(count_) / static_cast<double>(slotCount_) : 0.0;
}

uint32_t GlbBuilder::VertexMap::Find(const VertexKey& key, uint64_t hash,
                                     const Primitive& primitive) const {
    if (count_ == 0) return kNone;
    const uint32_t tag = static_cast<uint32_t>(hash) & ~indexMask_;
    const uint32_t* const slots = slots_.get();
    size_t i = Home(hash);
    for (;;) {
        const uint32_t slot = slots[i];
        if (slot == kEmptySlot) return kNone;
        if ((slot & ~indexMask_) == tag) {
            const uint32_t index = slot & indexMask_;
            if (SameBits(primitive, index, key)) return index;
        }
        if (++i == slotCount_) i = 0;
    }
}

void GlbBuilder::VertexMap::Place(uint64_t hash, uint32_t index) {
    uint32_t* const slots = slots_.get();
    size_t i = Home(hash);
    while (slots[i] != kEmptySlot)
        if (++i == slotCount_) i = 0;
    slots[i] = (static_cast<uint32_t>(hash) & ~indexMask_) | index;
}

void GlbBuilder::VertexMap::PlaceShared(uint64_t hash, uint32_t index) {
    uint32_t* const slots = slots_.get();
    const uint32_t value = (static_cast<uint32_t>(hash) & ~indexMask_) | index;
    size_t i = Home(hash);
    for (;;) {
        std::atomic_ref<uint32_t> slot(slots[i]);
        uint32_t expected = kEmptySlot;
        if (slot.load(std::memory_order_relaxed) == kEmptySlot &&
            slot.compare_exchange_strong(expected, value, std::memory_order_relaxed))
            return;
        if (++i == slotCount_) i = 0;
    }
}

void GlbBuilder::VertexMap::Insert(uint64_t hash, uint32_t index, const Primitive& primitive) {
    // AddTriangle's vertex limit keeps a table of kMaxSlots below full.
    if (slotCount_ == 0 || ((count_ + 1) * 5 > slotCount_ * 4 && slotCount_ < kMaxSlots))
        Grow(primitive);
    Place(hash, index);
    ++count_;
}

void GlbBuilder::VertexMap::FreeSlots::operator()(uint32_t* slots) const {
    if (bytes < kMappedTableBytes)
        std::free(slots);
    else
        munmap(slots, bytes);
}

void GlbBuilder::VertexMap::Grow(const Primitive& primitive) {
    constexpr size_t kLine = 64 / sizeof(uint32_t);
    size_t count = slotCount_ == 0 ? 64 : 2 * slotCount_;
    count = std::min(kMaxSlots, (count + kLine - 1) / kLine * kLine);
    size_t bytes = count * sizeof(uint32_t);
    void* memory = nullptr;
    if (bytes < kMappedTableBytes) {
        memory = std::malloc(bytes);
        if (!memory) throw std::bad_alloc();
    } else {
        // Lookups land anywhere in the table: on 2 MiB pages a large table costs few TLB misses.
        // The whole of the last page is used.
        constexpr size_t kHugePage = size_t{1} << 21;
        const size_t page = bytes >= kHugePage ? kHugePage : 4096;
        bytes = (bytes + page - 1) / page * page;
        count = std::min(kMaxSlots, bytes / sizeof(uint32_t));
        memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        if (page == kHugePage) static_cast<void>(madvise(memory, bytes, MADV_HUGEPAGE));
#endif
    }
    slots_ =
        std::unique_ptr<uint32_t[], FreeSlots>(static_cast<uint32_t*>(memory), FreeSlots{bytes});
    std::memset(memory, 0xFF, count * sizeof(uint32_t));
    slotCount_ = count;
    // Every index below the slot count fits in the low bits, and an index never has them all set
    // (the load stays below 1), so no full slot reads as free.
    const int indexBits = std::bit_width(count - 1);
    indexMask_ = indexBits >= 32 ? ~0u : (1u << indexBits) - 1;

    // The stored vertices hashed again a group at a time; a group's home slots are fetched while
    // the group before it is placed. A large table is filled on several threads, which claim
    // free slots with compare-and-swap: where an entry lands in its run does not matter to Find.
    constexpr size_t kPart = size_t{1} << 16;  // vertices
    const size_t stored = count_;
    const size_t parts = (stored + kPart - 1) / kPart;
    const int32_t threads = parts > 2 ? ParallelThreads() : 1;
    struct NoState {};
    ParallelFor<NoState>(threads, parts, [&](size_t part, NoState&) {
        const size_t begin = part * kPart, end = std::min(stored, begin + kPart);
        constexpr size_t kGroup = 8;
        VertexKey keys[kGroup];
        uint64_t hashes[2][kGroup];
        const auto hashGroup = [&](size_t first, uint64_t* out) {
            const size_t n = std::min(kGroup, end - first);
            for (size_t k = 0; k < n; ++k) keys[k] = primitive.KeyOf(first + k);
            HashKeys(keys, n, out);
            for (size_t k = 0; k < n; ++k) Prefetch(out[k]);
        };
        hashGroup(begin, hashes[0]);
        for (size_t first = begin, g = 0; first < end; first += kGroup, g ^= 1) {
            if (first + kGroup < end) hashGroup(first + kGroup, hashes[g ^ 1]);
            const size_t n = std::min(kGroup, end - first);
            for (size_t k = 0; k < n; ++k) {
                if (threads > 1)
                    PlaceShared(hashes[g][k], static_cast<uint32_t>(first + k));
                else
                    Place(hashes[g][k], static_cast<uint32_t>(first + k));
            }
        }
    });
}

// ---- The store ----------------------------------------------------------------------------------

bool GlbBuilder::StorablePosition(const double pos[3]) {
    // NaN fails both comparisons.
    return std::fabs(pos[0]) <= kMaxCoordinate && std::fabs(pos[1]) <= kMaxCoordinate &&
           std::fabs(pos[2]) <= kMaxCoordinate;
}

int32_t GlbBuilder::AddMaterial(const GlbMaterial& material) {
    Primitive primitive;
    primitive.material = material;
    primitives.push_back(std::move(primitive));
    return static_cast<int32_t>(primitives.size()) - 1;
}

int32_t GlbBuilder::AddTexture(std::vector<uint8_t> bytes, const std::string& mimeType,
                               const std::string& name) {
    if (bytes.empty()) return -1;
    Image image;
    image.bytes = std::move(bytes);
    image.mimeType = mimeType;
    image.name = name;
    images.push_back(std::move(image));
    return static_cast<int32_t>(images.size()) - 1;
}

bool GlbBuilder::Admit(int32_t material, const double pos0[3], const double pos1[3],
                       const double pos2[3]) {
    ++callCount;
    if (material < 0 || static_cast<size_t>(material) >= primitives.size()) return false;
    if (!StorablePosition(pos0) || !StorablePosition(pos1) || !StorablePosition(pos2)) {
        ++nonFiniteCount;
        return false;
    }
    const double ex = pos1[0] - pos0[0], ey = pos1[1] - pos0[1], ez = pos1[2] - pos0[2];
    const double fx = pos2[0] - pos0[0], fy = pos2[1] - pos0[1], fz = pos2[2] - pos0[2];
    const double cx = ey * fz - ez * fy;
    const double cy = ez * fx - ex * fz;
    const double cz = ex * fy - ey * fx;
    if (cx * cx + cy * cy + cz * cz <= 1e-24) {
        ++degenerateCount;
        return false;
    }
    return true;
}

bool GlbBuilder::StoreKeys(Primitive& primitive, const VertexKey keys[3],
                           const uint64_t hashes[3]) {
    if (static_cast<uint64_t>(primitive.vertices.size()) + 3 >= (uint64_t{1} << 32)) return false;
    for (int i = 0; i < 3; ++i)
        primitive.indices.push_back(AddVertex(primitive, keys[i], hashes[i]));
    return true;
}

bool GlbBuilder::Store(Primitive& primitive, const VertexKey keys[3], const uint64_t hashes[3]) {
    if (!StoreKeys(primitive, keys, hashes)) return false;
    ++triangleCount;
    return true;
}

bool GlbBuilder::AddTriangle(int32_t material, const double pos0[3], const double nrm0[3],
                             const double uv0[2], const double pos1[3], const double nrm1[3],
                             const double uv1[2], const double pos2[3], const double nrm2[3],
                             const double uv2[2]) {
    if (!Admit(material, pos0, pos1, pos2)) return false;
    // The hashes depend on the keys alone, so they can all be taken before the first lookup.
    const VertexKey keys[3] = {MakeKey(pos0, nrm0, uv0), MakeKey(pos1, nrm1, uv1),
                               MakeKey(pos2, nrm2, uv2)};
    uint64_t hashes[3];
    HashKeys(keys, 3, hashes);
    return Store(primitives[static_cast<size_t>(material)], keys, hashes);
}

void GlbBuilder::AddTriangles(const GlbTriangle* triangles, size_t count, uint8_t* accepted) {
    // A ring of triangles prepared ahead: admitted, keys made and hashed, and the slots where
    // their lookups start on their way into the cache while earlier triangles are stored. The
    // checks of Admit do not depend on what is stored, so taking them early changes nothing.
    constexpr size_t kAhead = 8;
    struct Prepared {
        bool admitted;
        VertexKey keys[3];
        uint64_t hashes[3];
    };
    Prepared ring[kAhead];
    const auto prepare = [&](size_t i) {
        const GlbTriangle& t = triangles[i];
        Prepared& p = ring[i % kAhead];
        p.admitted = Admit(t.material, t.pos[0], t.pos[1], t.pos[2]);
        if (!p.admitted) return;
        for (int k = 0; k < 3; ++k) p.keys[k] = MakeKey(t.pos[k], t.nrm[k], t.uv[k]);
        HashKeys(p.keys, 3, p.hashes);
        const VertexMap& map = primitives[static_cast<size_t>(t.material)].map;
        for (int k = 0; k < 3; ++k) map.Prefetch(p.hashes[k]);
    };
    for (size_t i = 0; i < count && i < kAhead; ++i) prepare(i);
    for (size_t i = 0; i < count; ++i) {
        Prepared& p = ring[i % kAhead];
        const bool stored =
            p.admitted &&
            Store(primitives[static_cast<size_t>(triangles[i].material)], p.keys, p.hashes);
        if (accepted) accepted[i] = stored ? 1 : 0;
        if (i + kAhead < count) prepare(i + kAhead);
    }
}

bool GlbBuilder::StoreAdmitted(const GlbTriangle* triangles, const uint32_t* picks, size_t count,
                               Primitive* const* targets) {
    constexpr size_t kAhead = 8;
    struct Prepared {
        VertexKey keys[3];
        uint64_t hashes[3];
    };
    Prepared ring[kAhead];
    const auto prepare = [&](size_t i) {
        const GlbTriangle& t = triangles[picks[i]];
        Prepared& p = ring[i % kAhead];
        for (int k = 0; k < 3; ++k) p.keys[k] = MakeKey(t.pos[k], t.nrm[k], t.uv[k]);
        HashKeys(p.keys, 3, p.hashes);
        const VertexMap& map = targets[t.material]->map;
        for (int k = 0; k < 3; ++k) map.Prefetch(p.hashes[k]);
    };
    for (size_t i = 0; i < count && i < kAhead; ++i) prepare(i);
    for (size_t i = 0; i < count; ++i) {
        Prepared& p = ring[i % kAhead];
        if (!StoreKeys(*targets[triangles[picks[i]].material], p.keys, p.hashes)) return false;
        if (i + kAhead < count) prepare(i + kAhead);
    }
    return true;
}

uint32_t GlbBuilder::AddVertex(Primitive& primitive, const VertexKey& key, uint64_t hash) {
    if (!primitive.map.empty()) {
        const uint32_t found = primitive.map.Find(key, hash, primitive);
        if (found != VertexMap::kNone) return found;
    }
    const auto index = static_cast<uint32_t>(primitive.vertices.size());
    const uint32_t normal = primitive.normals.Add(Normal{key.nx, key.ny, key.nz}, index);
    primitive.vertices.push_back(Vertex{key.px, key.py, key.pz, normal, key.u, key.v});
    primitive.map.Insert(hash, index, primitive);
    return index;
}

// ---- The document writer ------------------------------------------------------------------------

void GlbBuilder::AppendU32(std::vector<uint8_t>& vector, uint32_t value) {
    unsigned char bytes[4];
    PutU32(bytes, value);
    vector.insert(vector.end(), bytes, bytes + 4);
}

// ---- Build: layout of the BIN data --------------------------------------------------------------

namespace {

// Everything Build works out before it writes a byte: the origin, the geometry blocks and views of
// every written primitive, and the images that are written with their place in the BIN data.
struct Layout {
    double cx = 0.0, cy = 0.0, z0 = 0.0;
    std::vector<PrimRef> refs;
    uint64_t geometryViews = 0;
    uint64_t geometryBytes = 0;
    std::vector<int32_t> imageMap;  // per image of the store: -1, or its index among the written
    std::vector<ViewRef> imageViews;
    std::vector<const GlbBuilder::Image*> writtenImages;
    uint64_t bin = 0;  // BIN data size before the final padding
};

// The extent of a run of vertices in model axes: on each axis the first lowest and the first
// highest value a scan in vertex order meets (which matters only for the sign of a zero).
struct Span {
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};

    void Add(const GlbBuilder::Vertex& vertex) {
        const double p[3] = {vertex.px, vertex.py, vertex.pz};
        for (int k = 0; k < 3; ++k) {
            if (p[k] < lo[k]) lo[k] = p[k];
            if (p[k] > hi[k]) hi[k] = p[k];
        }
    }
    // The span of this run followed by `later`: the same as one scan over both.
    void Add(const Span& later) {
        for (int k = 0; k < 3; ++k) {
            if (later.lo[k] < lo[k]) lo[k] = later.lo[k];
            if (later.hi[k] > hi[k]) hi[k] = later.hi[k];
        }
    }
};

// Each primitive's span, read in parts on several threads when the store is large.
std::vector<Span> PrimitiveSpans(const std::vector<GlbBuilder::Primitive>& primitives) {
    constexpr size_t kPart = size_t{1} << 16;  // vertices
    struct Part {
        size_t primitive, first, last;
        Span span;
    };
    std::vector<Part> parts;
    size_t vertices = 0;
    for (size_t p = 0; p < primitives.size(); ++p) {
        const size_t count = primitives[p].vertices.size();
        for (size_t i = 0; i < count; i += kPart)
            parts.push_back({p, i, std::min(count, i + kPart)});
        vertices += count;
    }
    struct NoState {};
    const int32_t threads = vertices >= (size_t{1} << 18) ? ParallelThreads() : 1;
    ParallelFor<NoState>(threads, parts.size(), [&](size_t i, NoState&) {
        Part& part = parts[i];
        const GlbBuilder::Primitive& primitive = primitives[part.primitive];
        for (size_t v = part.first; v < part.last; ++v) part.span.Add(primitive.vertices[v]);
    });
    std::vector<Span> spans(primitives.size());
    for (const Part& part : parts) spans[part.primitive].Add(part.span);
    return spans;
}

// Bounding box of the whole store in model axes; its base centre becomes the origin.
void PlaceOrigin(const std::vector<Span>& spans, Layout& layout, GlbBuildStats& stats) {
    Span whole;
    for (const Span& span : spans) whole.Add(span);
    const double* lo = whole.lo;
    const double* hi = whole.hi;
    layout.cx = (lo[0] + hi[0]) / 2.0;
    layout.cy = (lo[1] + hi[1]) / 2.0;
    layout.z0 = lo[2];
    stats.originalOffset[0] = layout.cx;
    stats.originalOffset[1] = layout.cy;
    stats.originalOffset[2] = layout.z0;
    stats.bbox[0] = hi[0] - lo[0];
    stats.bbox[1] = hi[2] - lo[2];
    stats.bbox[2] = hi[1] - lo[1];
}

// The first written value on file axis k that is a zero (of either sign); the primitive has one.
float FirstZero(const GlbBuilder::Primitive& primitive, const Layout& layout, int k) {
    for (const GlbBuilder::Vertex& vertex : primitive.vertices) {
        const float p[3] = {static_cast<float>(vertex.px - layout.cx),
                            static_cast<float>(vertex.pz - layout.z0),
                            -static_cast<float>(vertex.py - layout.cy)};
        if (p[k] == 0.0f) return p[k];
    }
    return 0.0f;
}

// The written positions' extent of one primitive, in file axes: on each axis the first least and
// the first greatest written value in vertex order. Rounding to float and the shift keep the order
// of values, so each bound is the written value of the model-axis bound: the same number, and the
// same bits unless it is a zero, whose sign is that of the first zero in vertex order (a scan from
// the first vertex meets no lesser value before it, or no greater one for the upper bound).
void PositionExtent(const GlbBuilder::Primitive& primitive, const Span& span, const Layout& layout,
                    PrimRef& ref) {
    const float mn[3] = {static_cast<float>(span.lo[0] - layout.cx),
                         static_cast<float>(span.lo[2] - layout.z0),
                         -static_cast<float>(span.hi[1] - layout.cy)};
    const float mx[3] = {static_cast<float>(span.hi[0] - layout.cx),
                         static_cast<float>(span.hi[2] - layout.z0),
                         -static_cast<float>(span.lo[1] - layout.cy)};
    for (int k = 0; k < 3; ++k) {
        ref.min[k] = mn[k] == 0.0f ? FirstZero(primitive, layout, k) : mn[k];
        ref.max[k] = mx[k] == 0.0f ? FirstZero(primitive, layout, k) : mx[k];
    }
}

// The geometry blocks are laid out from the counts; the bytes are written later straight into the
// file, so the BIN data never exists as a second copy.
void LayOutGeometry(const std::vector<GlbBuilder::Primitive>& primitives,
                    const std::vector<Span>& spans, size_t imageCount, Layout& layout,
                    GlbBuildStats& stats) {
    uint64_t bin = 0;
    for (size_t p = 0; p < primitives.size(); ++p) {
        const GlbBuilder::Primitive& primitive = primitives[p];
        if (primitive.indices.empty()) continue;
        PrimRef ref{};
        ref.primitive = &primitive;
        ref.vertexCount = static_cast<uint32_t>(primitive.vertices.size());
        ref.indexCount = static_cast<uint32_t>(primitive.indices.size());
        const uint64_t vertexCount = primitive.vertices.size();
        ref.posOffset = bin;
        ref.posLength = vertexCount * 12;
        bin += ref.posLength;
        ref.nrmOffset = bin;
        ref.nrmLength = vertexCount * 12;
        bin += ref.nrmLength;
        const int32_t texture = primitive.material.textureIndex;
        ref.hasUv = texture >= 0 && static_cast<size_t>(texture) < imageCount;
        if (ref.hasUv) {
            ref.uvOffset = bin;
            ref.uvLength = vertexCount * 8;
            bin += ref.uvLength;
        }
        ref.idxOffset = bin;
        ref.idxLength = static_cast<uint64_t>(primitive.indices.size()) * 4;
        bin += ref.idxLength;
        PositionExtent(primitive, spans[p], layout, ref);
        stats.vertices += ref.vertexCount;
        layout.refs.push_back(ref);
    }
    layout.geometryBytes = bin;
    layout.bin = bin;
}

// Buffer views (and accessors, numbered alike) of the geometry, primitive by primitive.
void NumberViews(Layout& layout) {
    uint64_t view = 0;
    for (PrimRef& ref : layout.refs) {
        ref.posView = view;
        ref.nrmView = view + 1;
        if (ref.hasUv) {
            ref.uvView = view + 2;
            ref.idxView = view + 3;
            view += 4;
        } else {
            ref.idxView = view + 2;
            view += 3;
        }
    }
    layout.geometryViews = view;
}

// The images some written primitive uses, in store order, each 4-byte aligned after the geometry.
void LayOutImages(const std::vector<GlbBuilder::Image>& images, Layout& layout,
                  GlbBuildStats& stats) {
    layout.imageMap.assign(images.size(), -1);
    for (const PrimRef& ref : layout.refs) {
        if (ref.hasUv)
            layout.imageMap[static_cast<size_t>(ref.primitive->material.textureIndex)] = 0;
    }
    for (size_t i = 0; i < images.size(); ++i) {
        if (layout.imageMap[i] < 0) continue;
        layout.imageMap[i] = static_cast<int32_t>(layout.imageViews.size());
        layout.bin += Pad4(layout.bin);
        layout.imageViews.push_back(ViewRef{layout.bin, images[i].bytes.size()});
        layout.writtenImages.push_back(&images[i]);
        layout.bin += images[i].bytes.size();
        stats.textureBytes += images[i].bytes.size();
    }
    stats.textures = static_cast<uint32_t>(layout.imageViews.size());
}

// ---- Build: the JSON text -----------------------------------------------------------------------

// A material factor as written: a non-finite value would make the document invalid JSON, so it
// gives way to the factor's default.
void AppendFactor(std::string& json, double value, double fallback) {
    AppendGeneral(json, std::isfinite(value) ? value : fallback, 6);
}

void AppendMeshes(std::string& json, const Layout& layout) {
    json += ",\"meshes\":[{\"primitives\":[";
    for (size_t m = 0; m < layout.refs.size(); ++m) {
        const PrimRef& ref = layout.refs[m];
        if (m) json += ',';
        json += "{\"attributes\":{\"POSITION\":";
        AppendUInt(json, ref.posView);
        json += ",\"NORMAL\":";
        AppendUInt(json, ref.nrmView);
        if (ref.hasUv) {
            json += ",\"TEXCOORD_0\":";
            AppendUInt(json, ref.uvView);
        }
        json += "},\"indices\":";
        AppendUInt(json, ref.idxView);
        json += ",\"material\":";
        AppendUInt(json, m);
        json += '}';
    }
    json += "]}]";
}

void AppendMaterial(std::string& json, const GlbMaterial& material, const Layout& layout) {
    const GlbMaterial defaults;
    json += '{';
    if (!material.name.empty()) {
        json += "\"name\":\"";
        json += JsonEscape(material.name, JsonHexCase::Upper);
        json += "\",";
    }
    double alpha =
        std::isfinite(material.baseColor[3]) ? material.baseColor[3] : defaults.baseColor[3];
    if (alpha < 0.0) alpha = 0.0;
    if (alpha > 1.0) alpha = 1.0;
    json += "\"pbrMetallicRoughness\":{\"baseColorFactor\":[";
    for (int c = 0; c < 3; ++c) {
        AppendFactor(json, material.baseColor[c], defaults.baseColor[c]);
        json += ',';
    }
    AppendGeneral(json, alpha, 6);
    json += ']';
    const int32_t texture = material.textureIndex;
    if (texture >= 0 && static_cast<size_t>(texture) < layout.imageMap.size() &&
        layout.imageMap[static_cast<size_t>(texture)] >= 0) {
        json += ",\"baseColorTexture\":{\"index\":";
        AppendUInt(json, static_cast<uint64_t>(layout.imageMap[static_cast<size_t>(texture)]));
        json += '}';
    }
    json += ",\"metallicFactor\":";
    AppendFactor(json, material.metallic, defaults.metallic);
    json += ",\"roughnessFactor\":";
    AppendFactor(json, material.roughness, defaults.roughness);
    json += '}';
    if (material.alphaMask) {
        json += ",\"alphaMode\":\"MASK\",\"alphaCutoff\":0.5";
    } else if (alpha < 0.999) {
        json += ",\"alphaMode\":\"BLEND\"";
    }
    if (material.doubleSided) json += ",\"doubleSided\":true";
    json += '}';
}

void AppendMaterials(std::string& json, const Layout& layout) {
    json += ",\"materials\":[";
    for (size_t m = 0; m < layout.refs.size(); ++m) {
        if (m) json += ',';
        AppendMaterial(json, layout.refs[m].primitive->material, layout);
    }
    json += ']';
}

// Samplers, textures and images; nothing when no image is written.
void AppendImages(std::string& json, const Layout& layout) {
    if (layout.imageViews.empty()) return;
    json +=
        ",\"samplers\":[{\"magFilter\":9729,\"minFilter\":9987,\"wrapS\":10497,\"wrapT\":10497}]";
    json += ",\"textures\":[";
    for (size_t j = 0; j < layout.imageViews.size(); ++j) {
        if (j) json += ',';
        json += "{\"sampler\":0,\"source\":";
        AppendUInt(json, j);
        json += '}';
    }
    json += ']';
    json += ",\"images\":[";
    for (size_t j = 0; j < layout.imageViews.size(); ++j) {
        const GlbBuilder::Image& image = *layout.writtenImages[j];
        if (j) json += ',';
        json += "{\"bufferView\":";
        AppendUInt(json, layout.geometryViews + j);
        json += ",\"mimeType\":\"";
        json += JsonEscape(image.mimeType, JsonHexCase::Upper);
        json += '"';
        if (!image.name.empty()) {
            json += ",\"name\":\"";
            json += JsonEscape(image.name, JsonHexCase::Upper);
            json += '"';
        }
        json += '}';
    }
    json += ']';
}

void AppendAccessor(std::string& json, uint64_t view, const char* componentType, uint64_t count,
                    const char* type) {
    json += "{\"bufferView\":";
    AppendUInt(json, view);
    json += ",\"componentType\":";
    json += componentType;
    json += ",\"count\":";
    AppendUInt(json, count);
    json += ",\"type\":\"";
    json += type;
    json += '"';
}

void AppendAccessors(std::string& json, const Layout& layout) {
    json += ",\"accessors\":[";
    for (size_t m = 0; m < layout.refs.size(); ++m) {
        const PrimRef& ref = layout.refs[m];
        if (m) json += ',';
        AppendAccessor(json, ref.posView, "5126", ref.vertexCount, "VEC3");
        json += ",\"min\":[";
        for (int k = 0; k < 3; ++k) {
            if (k) json += ',';
            AppendGeneral(json, static_cast<double>(ref.min[k]), 9);
        }
        json += "],\"max\":[";
        for (int k = 0; k < 3; ++k) {
            if (k) json += ',';
            AppendGeneral(json, static_cast<double>(ref.max[k]), 9);
        }
        json += "]},";
        AppendAccessor(json, ref.nrmView, "5126", ref.vertexCount, "VEC3");
        json += "},";
        if (ref.hasUv) {
            AppendAccessor(json, ref.uvView, "5126", ref.vertexCount, "VEC2");
            json += "},";
        }
        AppendAccessor(json, ref.idxView, "5125", ref.indexCount, "SCALAR");
        json += '}';
    }
    json += ']';
}

void AppendView(std::string& json, uint64_t offset, uint64_t length, const char* target) {
    json += "{\"buffer\":0,\"byteOffset\":";
    AppendUInt(json, offset);
    json += ",\"byteLength\":";
    AppendUInt(json, length);
    if (target) {
        json += ",\"target\":";
        json += target;
    }
    json += '}';
}

void AppendBufferViews(std::string& json, const Layout& layout) {
    json += ",\"bufferViews\":[";
    bool first = true;
    for (const PrimRef& ref : layout.refs) {
        if (!first) json += ',';
        first = false;
        AppendView(json, ref.posOffset, ref.posLength, "34962");
        json += ',';
        AppendView(json, ref.nrmOffset, ref.nrmLength, "34962");
        if (ref.hasUv) {
            json += ',';
            AppendView(json, ref.uvOffset, ref.uvLength, "34962");
        }
        json += ',';
        AppendView(json, ref.idxOffset, ref.idxLength, "34963");
    }
    for (const ViewRef& imageView : layout.imageViews) {
        json += ',';
        AppendView(json, imageView.offset, imageView.length, nullptr);
    }
    json += ']';
}

std::string DocumentJson(const std::string& generator, const Layout& layout) {
    std::string json;
    json.reserve(2048 + 512 * layout.refs.size());
    json += "{\"asset\":{\"version\":\"2.0\",\"generator\":\"";
    json += JsonEscape(generator, JsonHexCase::Upper);
    json += "\"}";
    json += ",\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}]";
    AppendMeshes(json, layout);
    AppendMaterials(json, layout);
    AppendImages(json, layout);
    AppendAccessors(json, layout);
    AppendBufferViews(json, layout);
    json += ",\"buffers\":[{\"byteLength\":";
    AppendUInt(json, layout.bin);
    json += "}]}";
    return json;
}

// ---- Build: the container -----------------------------------------------------------------------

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

// Hands the file's size and then its finished stretches to a sink on a thread of its own, in
// order, so that one stretch is written out while the next is built. After the sink's first
// failure (false or a throw) it is handed nothing more. Without a thread it is called in place.
class SinkFeeder {
public:
    SinkFeeder(GlbSink* sink, uint64_t total) : sink_(sink), total_(total) {
        if (!sink_) return;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            Expect();
        }
    }
    // Unwinding: the stretches not begun are dropped, the one being taken is waited for.
    ~SinkFeeder() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            pending_.clear();
        }
        Finish();
    }
    SinkFeeder(const SinkFeeder&) = delete;
    SinkFeeder& operator=(const SinkFeeder&) = delete;

    // The bytes must stay where they are until Finish has returned.
    void Hand(const uint8_t* data, size_t size) {
        if (!sink_ || size == 0) return;
        if (!thread_.joinable()) {
            Take(data, size);
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back({data, size});
        }
        wake_.notify_one();
    }
    // Returns once everything handed has been taken.
    void Finish() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    struct Stretch {
        const uint8_t* data;
        size_t size;
    };

    void Run() {
        Expect();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return closing_ || !pending_.empty(); });
            if (pending_.empty()) return;
            const Stretch next = pending_.front();
            pending_.pop_front();
            lock.unlock();
            Take(next.data, next.size);
            lock.lock();
        }
    }
    void Expect() noexcept {
        try {
            sink_->Expect(total_);
        } catch (...) {
            failed_ = true;
        }
    }
    void Take(const uint8_t* data, size_t size) noexcept {
        if (failed_) return;
        try {
            failed_ = !sink_->Take(data, size);
        } catch (...) {
            failed_ = true;
        }
    }

    GlbSink* sink_;
    uint64_t total_;
    bool failed_ = false;  // touched by the taking thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Stretch> pending_;
    bool closing_ = false;
    std::thread thread_;
};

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
    GlbBuilder::AppendU32(out, 0x46546C67u);
    GlbBuilder::AppendU32(out, 2);
    GlbBuilder::AppendU32(out, static_cast<uint32_t>(total));
    GlbBuilder::AppendU32(out, static_cast<uint32_t>(jsonLength + jsonPad));
    GlbBuilder::AppendU32(out, 0x4E4F534Au);
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), static_cast<size_t>(jsonPad), 0x20);
    GlbBuilder::AppendU32(out, static_cast<uint32_t>(layout.bin + binPad));
    GlbBuilder::AppendU32(out, 0x004E4942u);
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

}  // namespace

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
