// The stages of GlbBuilder::Build, a file each: the layout of the BIN data (GlbLayout.cpp), the
// JSON document (GlbDocument.cpp) and the binary container (GlbContainer.cpp, which hands its
// stretches on through GlbSinkFeeder.h). Internal to the writer.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Export/GlbStoreInternals.h"

namespace Vantagefield::glb {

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

// Appends value as four bytes, least significant first.
inline void AppendU32(std::vector<uint8_t>& vector, uint32_t value) {
    unsigned char bytes[4];
    PutU32(bytes, value);
    vector.insert(vector.end(), bytes, bytes + 4);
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

// ---- GlbLayout.cpp ----

// Each primitive's span, read in parts on several threads when the store is large.
std::vector<Span> PrimitiveSpans(const std::vector<GlbBuilder::Primitive>& primitives);
// Bounding box of the whole store in model axes; its base centre becomes the origin.
void PlaceOrigin(const std::vector<Span>& spans, Layout& layout, GlbBuildStats& stats);
// The geometry blocks laid out from the counts (their bytes are written later, straight into the
// file).
void LayOutGeometry(const std::vector<GlbBuilder::Primitive>& primitives,
                    const std::vector<Span>& spans, size_t imageCount, Layout& layout,
                    GlbBuildStats& stats);
// Buffer views (and accessors, numbered alike) of the geometry, primitive by primitive.
void NumberViews(Layout& layout);
// The images some written primitive uses, in store order, each 4-byte aligned after the geometry.
void LayOutImages(const std::vector<GlbBuilder::Image>& images, Layout& layout,
                  GlbBuildStats& stats);

// ---- GlbDocument.cpp ----

// The JSON chunk's text.
std::string DocumentJson(const std::string& generator, const Layout& layout);

// ---- GlbContainer.cpp ----

// The GLB container around the JSON text and the BIN data; false when it would reach 4 GiB. The
// geometry goes in waves; with `release` (the store's own primitives) a primitive's arrays are
// given back once the wave that ends its last block is written. With a sink, each finished
// stretch goes to it while the next wave is built, and it has taken the whole file when this
// returns.
bool WriteContainer(const std::string& json, const Layout& layout,
                    std::vector<GlbBuilder::Primitive>* release, GlbSink* sink,
                    std::vector<uint8_t>& out);

}  // namespace Vantagefield::glb
