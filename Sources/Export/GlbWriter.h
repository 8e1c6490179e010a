// The in-memory store of the model export and the writer that turns it into a binary glTF 2.0 file.
// The model walk feeds triangles, the material reader registers materials and PNG textures, and
// Build() writes the .glb bytes. Pure code: no host calls, no logging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vantagefield {

struct GlbMaterial {
    double baseColor[4] = {1.0, 1.0, 1.0, 1.0};  // R, G, B, A (opacity), 0..1
    int32_t textureIndex = -1;                   // image registered with AddTexture, or -1
    bool alphaMask = false;                      // the texture's alpha is a cut-out mask
    double metallic = 0.0;
    double roughness = 0.9;
    bool doubleSided = true;
    std::string name;  // UTF-8
};

// One triangle for GlbBuilder::AddTriangles: the arguments of AddTriangle in one record.
struct GlbTriangle {
    int32_t material = -1;
    double pos[3][3];
    double nrm[3][3];
    double uv[3][2];
};

struct GlbBuildStats {
    uint32_t triangles = 0;
    uint32_t vertices = 0;
    uint32_t primitives = 0;
    uint32_t textures = 0;
    uint64_t textureBytes = 0;
    uint32_t trianglesSubmitted = 0;
    uint32_t degenerateDropped = 0;
    uint32_t nonFiniteDropped = 0;
    double bbox[3] = {0.0, 0.0, 0.0};            // extent along model X, Z (height), Y
    double originalOffset[3] = {0.0, 0.0, 0.0};  // centre X, centre Y, lowest Z of the model
};

// Takes a .glb while Build writes it: the file's size first, then its stretches in file order, on
// a thread of Build's own while Build goes on with what follows.
class GlbSink {
public:
    virtual ~GlbSink() = default;
    // The size of the whole file, before its first stretch, so that room can be made for it.
    virtual void Expect(uint64_t size) { static_cast<void>(size); }
    // The next stretch; false when it could not be taken. The sink is then given nothing more.
    virtual bool Take(const uint8_t* data, size_t size) = 0;
};

class GlbBuilder {
public:
    // The store's own types, defined in GlbStoreInternals.h: what the writer's files, the store
    // workers, and the tests and benchmarks that look inside need, and nothing else does.
    struct Vertex;
    struct Normal;
    class NormalTable;
    struct VertexKey;
    struct VertexKeyHash;
    class VertexMap;
    struct Primitive;
    struct Image;

    GlbBuilder();
    ~GlbBuilder();
    GlbBuilder(GlbBuilder&&) noexcept;
    GlbBuilder& operator=(GlbBuilder&&) noexcept;

    // Registers a material as a new primitive; returns its index. Equal materials are not merged.
    int32_t AddMaterial(const GlbMaterial& material);
    // Registers an encoded image; returns its index, or -1 (nothing stored) when bytes is empty.
    int32_t AddTexture(std::vector<uint8_t> bytes, const std::string& mimeType,
                       const std::string& name);
    // Stores one triangle in the primitive of `material`, winding kept. False when refused
    // (unknown material, a non-finite position or one beyond kMaxCoordinate, degenerate, or the
    // primitive is full).
    bool AddTriangle(int32_t material, const double pos0[3], const double nrm0[3],
                     const double uv0[2], const double pos1[3], const double nrm1[3],
                     const double uv1[2], const double pos2[3], const double nrm2[3],
                     const double uv2[2]);

    // AddTriangle for each of count triangles in order, with the same results and counters;
    // accepted[i] (when given) tells whether triangle i was stored. Faster than one call per
    // triangle: the corners' keys are hashed, and their table slots fetched, a few triangles ahead.
    void AddTriangles(const GlbTriangle* triangles, size_t count, uint8_t* accepted);

    // Writes the .glb into out (emptied first) and fills stats. On failure out stays empty and
    // error holds the reason.
    bool Build(const std::string& generator, std::vector<uint8_t>& out, GlbBuildStats& stats,
               std::string& error) const;
    // Build for a store that is not needed afterwards: the same bytes, but each primitive's
    // arrays are given back as soon as they are written (the vertex maps before the first byte),
    // so the store and the file are never both held at full size. The store is left empty, its
    // counters kept.
    bool BuildAndRelease(const std::string& generator, std::vector<uint8_t>& out,
                         GlbBuildStats& stats, std::string& error);
    // Build and BuildAndRelease that also hand each finished stretch of the file to `sink` while
    // the next is built; the sink has taken the whole file when they return. A sink that fails
    // changes nothing in `out` or the result (the sink knows itself that it failed). A build that
    // fails hands nothing; one that throws may have handed a part.
    bool Build(const std::string& generator, std::vector<uint8_t>& out, GlbBuildStats& stats,
               std::string& error, GlbSink& sink) const;
    bool BuildAndRelease(const std::string& generator, std::vector<uint8_t>& out,
                         GlbBuildStats& stats, std::string& error, GlbSink& sink);

    // The largest coordinate magnitude a triangle may have. Within it, every written coordinate
    // (the distance from the model's centre or lowest point, as a float) stays finite.
    static constexpr double kMaxCoordinate = 3.4028234663852886e38 / 2;
    // Whether the three components of a position are finite and within kMaxCoordinate.
    static bool StorablePosition(const double pos[3]);

    const std::vector<Primitive>& Primitives() const { return primitives; }
    const std::vector<Image>& Images() const { return images; }
    uint64_t TriangleCount() const { return triangleCount; }
    uint32_t CallCount() const { return callCount; }
    uint32_t DegenerateCount() const { return degenerateCount; }
    uint32_t NonFiniteCount() const { return nonFiniteCount; }

private:
    friend class GlbStoreWorkers;

    // Build's stages; with `release` (the store's own primitives) arrays are given back as written.
    bool Write(const std::string& generator, std::vector<uint8_t>& out, GlbBuildStats& stats,
               std::string& error, std::vector<Primitive>* release, GlbSink* sink) const;
    // BuildAndRelease with or without a sink.
    bool Release(const std::string& generator, std::vector<uint8_t>& out, GlbBuildStats& stats,
                 std::string& error, GlbSink* sink);

    // The index of the vertex with this key in the primitive, appended when new. hash is the
    // key's VertexKeyHash; AddTriangle takes the three hashes of a triangle together.
    static uint32_t AddVertex(Primitive& primitive, const VertexKey& key, uint64_t hash);
    // AddTriangle's checks before the store is touched: false (counted) when refused.
    bool Admit(int32_t material, const double pos0[3], const double pos1[3], const double pos2[3]);
    // Stores an admitted triangle whose keys and hashes are made; false when its primitive is full.
    bool Store(Primitive& primitive, const VertexKey keys[3], const uint64_t hashes[3]);
    static bool StoreKeys(Primitive& primitive, const VertexKey keys[3], const uint64_t hashes[3]);
    // Stores the admitted triangles triangles[picks[0]], triangles[picks[1]] ... in that order,
    // each in targets[its material], with keys hashed and slots fetched a few triangles ahead as
    // AddTriangles does. False at the first whose primitive is full (it and the rest not stored).
    static bool StoreAdmitted(const GlbTriangle* triangles, const uint32_t* picks, size_t count,
                              Primitive* const* targets);

    std::vector<Primitive> primitives;
    std::vector<Image> images;
    uint64_t triangleCount = 0;
    uint32_t callCount = 0;
    uint32_t degenerateCount = 0;
    uint32_t nonFiniteCount = 0;
};

}  // namespace Vantagefield
