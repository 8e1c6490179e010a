// The layout of the BIN data: the origin, each written primitive's blocks and views, the images.
#include <algorithm>
#include <cmath>

#include "Export/GlbBuild.h"
#include "Parallel/ParallelFor.h"

namespace Vantagefield::glb {

namespace {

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

}  // namespace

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

}  // namespace Vantagefield::glb
