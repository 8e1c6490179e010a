// The store's internals: the packed vertex, the normal table, the de-duplication key and the
// vertex map of each primitive, and the stored images. For the GLB writer's own files, the store
// workers, and the tests and benchmarks that look inside the store; the rest of the add-on sees
// only GlbWriter.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Export/GlbWriter.h"
#include "Export/MappedArray.h"

namespace Vantagefield {

// A stored vertex, packed, as the store holds millions of them. Its normal is kept in the
// primitive's normal table.
struct __attribute__((packed, aligned(4))) GlbBuilder::Vertex {
    double px, py, pz;  // model coordinates (metres, Z up), as given
    uint32_t normal;    // the number of its normal in the primitive's NormalTable
    float u, v;
};

struct GlbBuilder::Normal {
    float nx, ny, nz;  // unit normal
};

// The normals of one primitive's vertices. While the primitive has few distinct normals (flat
// faces share theirs) each is kept once and its vertices refer to it by number, 4 bytes where
// the normal takes 12. Once distinct normals are many (smooth surfaces), each new vertex's
// normal is appended without a look.
class GlbBuilder::NormalTable {
public:
    size_t size() const { return normals_.size(); }
    const Normal& operator[](uint32_t number) const { return normals_[number]; }
    // Whether every normal is kept once, so that equal numbers mean equal normals.
    bool Shared() const { return !appending_; }
    // The number of a kept normal with exactly these bits, or kNone when there is none (always
    // once the table only appends).
    uint32_t Find(const Normal& normal) const;
    // The number for the normal of a new vertex, the primitive's `vertices`-th: the kept one
    // or a new entry.
    uint32_t Add(const Normal& normal, size_t vertices);
    void Release();

    static constexpr uint32_t kNone = 0xFFFFFFFFu;

private:
    uint32_t AddNew(const Normal& normal, size_t vertices);
    // Puts the number of a kept normal into a free slot of `slots`.
    void Place(std::vector<uint32_t>& slots, uint32_t number) const;
    void Grow();

    MappedArray<Normal> normals_;
    uint32_t last_ = 0;            // the number Add gave last
    std::vector<uint32_t> slots_;  // numbers in a power-of-two table, all ones when free
    bool appending_ = false;
};

// The de-duplication key: exactly the stored values, compared by their bits.
struct GlbBuilder::VertexKey {
    double px, py, pz;
    float nx, ny, nz;
    float u, v;
    uint32_t zero = 0;

    bool operator==(const VertexKey& other) const;
};

struct GlbBuilder::VertexKeyHash {
    // A 64-bit hash of the key's 48 bytes, each bit of which reaches every bit of the hash.
    uint64_t operator()(const VertexKey& key) const;
};

// Vertex index map of one primitive: open addressing with linear probing. Keys are not stored:
// a 4-byte slot holds the vertex index in its low bits and, above them, bits of the key's hash
// that rule out most other keys without reading them back from the primitive's arrays. A key's
// probe starts at the slot its hash's upper half scales to, so the table may have any size (a
// large one fills its last page). It doubles at a load of 4/5, up to 2^32 slots; growing hashes
// the stored vertices again, since the slots keep too little of their hashes.
class GlbBuilder::VertexMap {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    size_t bucket_count() const { return slotCount_; }
    double load_factor() const;

    // The index stored for key in `primitive` (whose map this is), or kNone. hash is
    // VertexKeyHash{}(key).
    uint32_t Find(const VertexKey& key, uint64_t hash, const Primitive& primitive) const;
    // Stores key -> index for the vertex just appended at `index` (the key must not be present
    // yet); the vertices before it are all in the map.
    void Insert(uint64_t hash, uint32_t index, const Primitive& primitive);
    // Asks the cache for the slot where a lookup of hash starts.
    void Prefetch(uint64_t hash) const {
        if (slotCount_) __builtin_prefetch(slots_.get() + Home(hash));
    }

    static constexpr uint32_t kNone = 0xFFFFFFFFu;

private:
    // Large tables are mapped from the system, so that a table given up on growing is given
    // back at once rather than kept by the allocator.
    struct FreeSlots {
        size_t bytes;
        void operator()(uint32_t* slots) const;
    };
    size_t Home(uint64_t hash) const {
        return static_cast<size_t>(((hash >> 32) * slotCount_) >> 32);
    }
    void Place(uint64_t hash, uint32_t index);
    // Place for several threads filling one table at once.
    void PlaceShared(uint64_t hash, uint32_t index);
    void Grow(const Primitive& primitive);

    // All ones when free; slotCount_ slots (none until the first insert).
    std::unique_ptr<uint32_t[], FreeSlots> slots_;
    size_t slotCount_ = 0;
    size_t count_ = 0;
    uint32_t indexMask_ = 0;  // the low bits that hold the index
};

struct GlbBuilder::Primitive {
    GlbMaterial material;
    MappedArray<Vertex> vertices;
    NormalTable normals;
    MappedArray<uint32_t> indices;  // three per triangle, in triangle order
    VertexMap map;

    const Normal& NormalOf(size_t vertex) const { return normals[vertices[vertex].normal]; }
    // The de-duplication key of a stored vertex.
    VertexKey KeyOf(size_t vertex) const;
    // The index of the vertex with this key, or VertexMap::kNone. hash is VertexKeyHash{}(key).
    uint32_t Find(const VertexKey& key, uint64_t hash) const;
};

struct GlbBuilder::Image {
    std::vector<uint8_t> bytes;  // the encoded image file
    std::string mimeType;
    std::string name;
};

static_assert(sizeof(GlbBuilder::VertexKey) == 48, "the key is 48 bytes");
static_assert(sizeof(GlbBuilder::Vertex) == 36, "a vertex is 36 bytes");

}  // namespace Vantagefield
