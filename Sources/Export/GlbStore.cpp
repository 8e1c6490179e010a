// The store: materials and textures, the de-duplicating vertex store of each primitive (keys,
// the vertex map, the normal table), and the triangles' admission.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "Export/GlbStoreInternals.h"
#include "Parallel/ParallelFor.h"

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

}  // namespace

GlbBuilder::GlbBuilder() = default;
GlbBuilder::~GlbBuilder() = default;
GlbBuilder::GlbBuilder(GlbBuilder&&) noexcept = default;
GlbBuilder& GlbBuilder::operator=(GlbBuilder&&) noexcept = default;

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

}  // namespace Vantagefield
