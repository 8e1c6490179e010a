// The walk over the generated 3D model: elements in two passes, bodies, polygons, convex parts as
// triangle fans, and the per-type statistics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "Export/ModelExportInternal.h"
#include "Logger/Logger.h"
#include "Text/CLocaleFormat.h"

namespace Vantagefield {

namespace {

using ModelerAPI::CoordinateSystem;

// One corner of a convex part in world coordinates. Neighbouring triangles of a fan share corners,
// so they are held here and copied into each triangle.
struct Corner {
    double pos[3];
    double nrm[3];
    double uv[2];
};

// Position comes from the body, the normal from the convex part and the texture coordinate from
// the polygon at that position; number counts from 1 within the part. Only a failed texture
// coordinate is absorbed. Other exceptions reach ReadElementTriangles, which gives up the rest of
// the polygon.
void ReadCorner(const ModelerAPI::MeshBody& body, const ModelerAPI::Polygon& polygon,
                const ModelerAPI::ConvexPolygon& part, Int32 number, Corner& out) {
    ModelerAPI::Vertex v;
    body.GetVertex(part.GetVertexIndex(number), &v, CoordinateSystem::World);
    const ModelerAPI::Vector n = part.GetNormalVectorByVertex(number, CoordinateSystem::World);
    ModelerAPI::TextureCoordinate tc;
    try {
        polygon.GetTextureCoordinate(&v, &tc);
    } catch (...) {
        tc = ModelerAPI::TextureCoordinate{0.0,
                                           0.0};  // the triangle is still worth having untextured
    }
    out = Corner{{v.x, v.y, v.z}, {n.x, n.y, n.z}, {tc.u, tc.v}};
}

// Uses the builder's own position test, and one bad corner rules out the whole triangle.
bool Storable(const TriRec& t) {
    return GlbBuilder::StorablePosition(t.pos[0]) && GlbBuilder::StorablePosition(t.pos[1]) &&
           GlbBuilder::StorablePosition(t.pos[2]);
}

void Append(std::vector<TriRec>& tris, Footprint& footprint, int32_t primitive, const Corner& a,
            const Corner& b, const Corner& c) {
    // Filled whole here: a record made in the vector would be zeroed first, for every triangle.
    TriRec t;
    t.material = primitive;
    const Corner* corners[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        const Corner& s = *corners[k];
        t.pos[k][0] = s.pos[0];
        t.pos[k][1] = s.pos[1];
        t.pos[k][2] = s.pos[2];
        t.nrm[k][0] = s.nrm[0];
        t.nrm[k][1] = s.nrm[1];
        t.nrm[k][2] = s.nrm[2];
        t.uv[k][0] = s.uv[0];
        t.uv[k][1] = s.uv[1];
    }
    // Added before the test below, because accepting or refusing a triangle is left to the store,
    // which reports it through the stored flags.
    tris.push_back(t);
    // A triangle the store refuses for a non-finite or far-out corner would spoil the plan extent.
    if (!Storable(t)) return;
    // Only X and Y count: Z is up, and the footprint is a plan extent.
    for (const auto& p : t.pos) footprint.Add(p[0], p[1]);
}

// One polygon's convex parts as fans around their first corner, in the part's own order.
void ReadPolygon(const ModelerAPI::MeshBody& body, const ModelerAPI::Polygon& polygon,
                 int32_t primitive, std::vector<TriRec>& tris, Footprint& footprint) {
    const Int32 parts = polygon.GetConvexPolygonCount();
    ModelerAPI::ConvexPolygon part;
    Corner first, previous, current;
    for (Int32 k = 1; k <= parts; ++k) {
        polygon.GetConvexPolygon(k, &part);
        const Int32 n = part.GetVertexCount();
        // Fewer than three corners make no triangle, and corners 1 and 2 are read unconditionally
        // below.
        if (n < 3) continue;
        // Each corner is read once, in order, as the fan first needs it.
        ReadCorner(body, polygon, part, 1, first);
        ReadCorner(body, polygon, part, 2, previous);
        // A part with n corners gives n - 2 triangles: five corners give (1,2,3), (1,3,4) and
        // (1,4,5). The first corner stays, and the current one becomes the previous one of the
        // next triangle.
        for (Int32 i = 2; i <= n - 1; ++i) {
            ReadCorner(body, polygon, part, i + 1, current);
            Append(tris, footprint, primitive, first, previous, current);
            previous = current;
        }
    }
}

// The box starts at the first point; starting from the zeros in TypeStat would stretch it to the
// origin.
inline void Widen(TypeStat& stat, const double p[3]) {
    if (!stat.hasBox) {
        for (int a = 0; a < 3; ++a) stat.min[a] = stat.max[a] = p[a];
        stat.hasBox = true;
        return;
    }
    // Without branches: every corner of every triangle comes here.
    for (int a = 0; a < 3; ++a) {
        stat.min[a] = p[a] < stat.min[a] ? p[a] : stat.min[a];
        stat.max[a] = p[a] > stat.max[a] ? p[a] : stat.max[a];
    }
}

void LogTypeReport(const std::map<int32_t, TypeStat>& types, const GlbBuilder& builder) {
    std::vector<std::pair<int32_t, TypeStat>> rows(types.begin(), types.end());
    // Largest count first. The rows come from a map ordered by type code, and the stable sort
    // keeps that order among equal counts.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.second.triangles > b.second.triangles;
    });
    // At least 1, so an empty model does not divide by zero.
    const double total = static_cast<double>(std::max<uint64_t>(1, builder.TriangleCount()));
    for (const auto& [code, stat] : rows) {
        // CollectTriangles creates a type's entry before it knows whether the store accepts
        // anything, so entries without triangles occur.
        if (stat.triangles <= 0) continue;
        char line[256];
        FormatC(line, sizeof line,
                "ModelExport:   %-20s %7ld tris (%4.1f%%) from %5d elem, span %.1f x %.1f x %.1f m",
                ElementTypeName(code).c_str(), static_cast<long>(stat.triangles),
                static_cast<double>(stat.triangles) * 100.0 / total,
                static_cast<int>(stat.elements), stat.max[0] - stat.min[0],
                stat.max[1] - stat.min[1], stat.max[2] - stat.min[2]);
        Logger::Get().Log(LogLevel::INFO, line);
    }
}

}  // namespace

// Goes from element to bodies to polygons, looks up each polygon's appearance and lets ReadPolygon
// append its triangles. A failure costs only the body or polygon it occurs in, except for lack of
// memory, which ends the walk. Nothing reaches the store here; the caller decides that from tris
// and footprint.
void ReadElementTriangles(const ModelerAPI::Element& element, const ModelExportOptions& options,
                          GlbBuilder& builder, AppearanceCache& cache, std::vector<TriRec>& tris,
                          Footprint& footprint, ModelExportResult& result) {
    const int32_t type = element.GetType();
    tris.clear();
    footprint = Footprint{};

    bool tessellated = false;
    Int32 bodies = 0;
    try {
        bodies = element.GetTessellatedBodyCount();
        tessellated = bodies > 0;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
    }
    // Mesh bodies are the fallback when there are no tessellated bodies or their count cannot be
    // read. An element uses one kind or the other, never both.
    if (!tessellated) {
        try {
            bodies = element.GetMeshBodyCount();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // Leaves tris empty, which callers treat as an element without geometry; no counter is
            // raised.
            return;
        }
        if (bodies < 1) return;
    }

    // Limited to the object type, so cut-out surfaces on other element types are kept.
    const bool dropCutouts = options.excludeVegetation && type == kObjectType;
    ModelerAPI::MeshBody body;
    ModelerAPI::Polygon polygon;
    for (Int32 b = 1; b <= bodies; ++b) {
        Int32 polygons = 0;
        try {
            if (tessellated)
                element.GetTessellatedBody(b, &body);
            else
                element.GetMeshBody(b, &body);
            polygons = body.GetPolygonCount();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // Only this body is lost; the loop goes on with the next.
            ++result.bodyExceptions;
            continue;
        }
        for (Int32 p = 1; p <= polygons; ++p) {
            try {
                body.GetPolygon(p, &polygon);
                // Looked up before the cut-out test, which needs the primitive. A dropped
                // polygon's material is therefore registered in the builder all the same.
                const int32_t primitive = LookupAppearance(polygon, builder, cache);
                if (dropCutouts && cache.IsCutout(primitive)) {
                    ++result.vegetationPolysSkipped;
                    continue;
                }
                ReadPolygon(body, polygon, primitive, tris, footprint);
            } catch (const std::bad_alloc&) {
                throw;  // not a fault of one polygon: the export cannot go on
            } catch (...) {
                // Triangles appended before the exception stay in tris, so a polygon can be
                // exported in part.
                ++result.polygonExceptions;
            }
        }
    }
}

namespace {

// Adds the accepted triangles of tris (stored[i] set) to the type's statistics.
int64_t CountAccepted(const std::vector<TriRec>& tris, const std::vector<uint8_t>& stored,
                      TypeStat& typeStat) {
    int64_t accepted = 0;
    for (size_t i = 0; i < tris.size(); ++i) {
        // Refused triangles affect neither the count nor the type's box.
        if (!stored[i]) continue;
        const TriRec& t = tris[i];
        ++accepted;
        Widen(typeStat, t.pos[0]);
        Widen(typeStat, t.pos[1]);
        Widen(typeStat, t.pos[2]);
    }
    typeStat.triangles += accepted;
    // Counts the element once however many triangles it has, which holds because EmitTriangles is
    // called once per element.
    if (accepted > 0) ++typeStat.elements;
    return accepted;
}

}  // namespace

int64_t EmitTriangles(const std::vector<TriRec>& tris, GlbBuilder& builder, TypeStat& typeStat) {
    // Kept between calls to save an allocation per element. resize does not clear flags left from
    // earlier elements, so the count relies on AddTriangles writing one for each triangle.
    thread_local std::vector<uint8_t> stored;
    stored.resize(tris.size());
    builder.AddTriangles(tris.data(), tris.size(), stored.data());
    return CountAccepted(tris, stored, typeStat);
}

int64_t EmitTriangles(const std::vector<TriRec>& tris, GlbStoreWorkers& store, TypeStat& typeStat) {
    thread_local std::vector<uint8_t> stored;
    stored.resize(tris.size());
    // The flags are read as soon as this returns, so acceptance has to be settled by then even
    // though workers do the de-duplication.
    store.AddTriangles(tris.data(), tris.size(), stored.data());
    return CountAccepted(tris, stored, typeStat);
}

// Two passes are needed because the envelope must be complete before any other element is tested
// against it, and anchor elements can come anywhere in the model's order.
int32_t CollectTriangles(const ModelerAPI::Model& model, const ModelExportOptions& options,
                         GlbBuilder& builder, ModelExportResult& result) {
    const Int32 count = model.GetElementCount();
    result.walkedElements = count;
    std::vector<TriRec> tris;
    tris.reserve(4096);
    AppearanceCache cache;
    // The host is read on this thread while workers de-duplicate what was read.
    GlbStoreWorkers store(builder, GlbStoreWorkers::DefaultThreads());
    Footprint footprint;
    std::map<int32_t, TypeStat> types;
    Footprint envelope;
    int32_t contributing = 0;

    // Type codes from pass 1, so that pass 2 can skip elements without fetching them again. A
    // negative count gives an empty list.
    std::vector<int32_t> codes(static_cast<size_t>(std::max<Int32>(count, 0)));
    ModelerAPI::Element element;

    // Pass 1: count what is never exported; with the building scope, export the anchor elements
    // and let them span the envelope.
    for (Int32 i = 1; i <= count; ++i) {
        model.GetElement(i, &element);
        const int32_t t = element.GetType();
        codes[static_cast<size_t>(i - 1)] = t;
        // Skipped kinds are counted in this pass only; pass 2 passes over the same kinds silently,
        // so nothing is counted twice.
        if (IsOpeningType(t)) {
            ++result.openingsSkipped;
        } else if (t == kZoneType) {
            ++result.zonesSkipped;
        } else if (t == kSiteMeshType && !options.includeSiteMesh) {
            ++result.siteSkipped;
        } else if (options.buildingOnly && IsAnchorType(t)) {
            ReadElementTriangles(element, options, builder, cache, tris, footprint, result);
            // Only an element with accepted triangles widens the envelope. Footprints of 0..10 by
            // 0..8 and 8..14 by 2..6 together span 0..14 by 0..8.
            if (EmitTriangles(tris, store, types[t]) > 0) {
                ++contributing;
                envelope.Add(footprint);
            }
        }
    }

    if (options.buildingOnly) {
        if (envelope.valid) {
            char line[192];
            FormatC(line, sizeof line,
                    "ModelExport: building envelope from anchor elements: %.1f x %.1f m",
                    envelope.maxX - envelope.minX, envelope.maxY - envelope.minY);
            Logger::Get().Log(LogLevel::INFO, line);
        } else {
            Logger::Get().Log(LogLevel::WARN,
                              "ModelExport: no wall/roof/column-class elements found; cannot scope "
                              "to a building - "
                              "exporting all visible geometry");
        }
    }

    // Pass 2: everything else, kept when it lies inside the building (or when there is no scope).
    const bool scoped = options.buildingOnly && envelope.valid;
    for (Int32 i = 1; i <= count; ++i) {
        const int32_t t = codes[static_cast<size_t>(i - 1)];
        if (t == kZoneType || IsOpeningType(t)) continue;
        if (t == kSiteMeshType && !options.includeSiteMesh) continue;
        // Tests the option and not scoped: pass 1 has already exported the anchor elements even
        // when no envelope came of them, and reading them again would store them twice.
        if (options.buildingOnly && IsAnchorType(t)) continue;
        model.GetElement(i, &element);
        ReadElementTriangles(element, options, builder, cache, tris, footprint, result);
        // Must precede the scope test: an empty element has an all-zero footprint and would be
        // judged as a point at the origin.
        if (tris.empty()) continue;
        // With an envelope of 0..10 by 0..10, a footprint of 8..12 by 0..5 has 10 of its 20 square
        // metres inside and is kept; 9..13 by 0..5 has only 5 and is skipped.
        if (scoped && !FootprintInsideEnvelope(footprint, envelope)) {
            ++result.outsideBuildingSkipped;
            result.outsideBuildingTriangles += tris.size();
            continue;
        }
        if (EmitTriangles(tris, store, types[t]) > 0) ++contributing;
    }
    // Comes before the report, which reads the builder's triangle count while the workers must no
    // longer be adding to it.
    store.Finish();

    LogTypeReport(types, builder);
    Logger::Get().Log(LogLevel::INFO,
                      "ModelExport: " + std::to_string(cache.attributeColoured) + " of " +
                          std::to_string(cache.appearanceToPrimitive.size()) +
                          " materials coloured from their attribute (" +
                          std::to_string(cache.attributeDiffered) + " differed from ModelerAPI)");
    return contributing;
}

}  // namespace Vantagefield
