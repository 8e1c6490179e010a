// The model walk: fans of convex parts, body kinds, exceptions of bodies, polygons and texture
// coordinates, the store's verdicts per type, and the per-type report.
#include <cmath>

#include "ModelExportFixture.h"

namespace mxtest {
namespace {

using Vantagefield::AppearanceCache;
using Vantagefield::Footprint;
using Vantagefield::GlbBuilder;
using Vantagefield::TriRec;
using Vantagefield::TypeStat;

// One polygon made of the given convex parts; texture coordinates are the plan position.
void AddPolygon(BodyBuilder& b, const std::vector<std::vector<Vec3>>& parts, UInt32 material) {
    const UInt32 n = b.AddNormal({0, 0, 1});
    b.BeginPolygon(material);
    for (const auto& part : parts) {
        std::vector<vfsim::Corner> corners;
        for (const Vec3& p : part) corners.push_back({b.AddVertex(p), n, b.AddUv(p[0], p[1])});
        b.AddConvex(corners);
    }
}

class ModelExportWalk : public ExportTest {
protected:
    // Reads model element `index` (1-based) of the generated model with the walk's reader.
    std::vector<TriRec> Read(Int32 index, ModelExportResult* result = nullptr,
                             Footprint* fp = nullptr) {
        ModelerAPI::Model model;
        GenerateModel(&model);
        ModelerAPI::Element element;
        model.GetElement(index, &element);
        std::vector<TriRec> tris;
        Footprint footprint;
        ModelExportResult local;
        Vantagefield::ReadElementTriangles(element, ModelExportOptions{}, builder, cache, tris,
                                           footprint, result ? *result : local);
        if (fp) *fp = footprint;
        EndModel();
        return tris;
    }
    static std::vector<Vec3> Corners(const TriRec& t) {
        return {{t.pos[0][0], t.pos[0][1], t.pos[0][2]},
                {t.pos[1][0], t.pos[1][1], t.pos[1][2]},
                {t.pos[2][0], t.pos[2][1], t.pos[2][2]}};
    }

    GlbBuilder builder;
    AppearanceCache cache;
};

TEST_F(ModelExportWalk, ConvexPartsBecomeFans) {
    const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{3, 1, 0}, d{1, 2, 0}, e{-1, 1, 0};
    const Vec3 f{5, 0, 0}, g{6, 0, 0}, h{6, 1, 0};
    Scene s;
    BodyBuilder& body = s.Body(API_SlabID, 2);
    AddPolygon(body, {{a, b, c, d, e}}, s.grey);          // 5 corners: 3 triangles
    AddPolygon(body, {{a, b}}, s.grey);                   // 2 corners: none
    AddPolygon(body, {{f, g, h}, {a, b, c, d}}, s.grey);  // two parts: 1 + 2
    Open(s.Build());
    Footprint fp;
    const std::vector<TriRec> tris = Read(1, nullptr, &fp);
    ASSERT_EQ(tris.size(), 6u);
    const std::vector<std::vector<Vec3>> expected = {{a, b, c}, {a, c, d}, {a, d, e},
                                                     {f, g, h}, {a, b, c}, {a, c, d}};
    for (size_t i = 0; i < tris.size(); ++i) {
        EXPECT_EQ(Corners(tris[i]), expected[i]) << i;
        EXPECT_EQ(tris[i].material, 0);
        EXPECT_EQ(tris[i].nrm[0][2], 1.0);
    }
    // The texture coordinate read at each corner's position.
    EXPECT_EQ(tris[0].uv[2][0], 3.0);
    EXPECT_EQ(tris[0].uv[2][1], 1.0);
    EXPECT_TRUE(fp.valid);
    EXPECT_EQ(fp.minX, -1.0);
    EXPECT_EQ(fp.minY, 0.0);
    EXPECT_EQ(fp.maxX, 6.0);
    EXPECT_EQ(fp.maxY, 2.0);
}

TEST_F(ModelExportWalk, BodyKinds) {
    const struct {
        const char* name;
        bool tessellated, mesh;
        const char* throwing;  // a body count that throws
        size_t triangles;
    } rows[] = {
        {.name = "tessellated bodies win over mesh bodies",
         .tessellated = true,
         .mesh = true,
         .throwing = nullptr,
         .triangles = 2},
        {.name = "mesh bodies when there is no tessellated one",
         .tessellated = false,
         .mesh = true,
         .throwing = nullptr,
         .triangles = 12},
        {.name = "tessellated count throws: mesh bodies",
         .tessellated = true,
         .mesh = true,
         .throwing = "ModelerAPI::Element::GetTessellatedBodyCount",
         .triangles = 12},
        {.name = "mesh count throws: nothing",
         .tessellated = false,
         .mesh = true,
         .throwing = "ModelerAPI::Element::GetMeshBodyCount",
         .triangles = 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FreshHost();
        Scene s;
        vfsim::ComponentBuilder& c = s.pb.AddElement(API_SlabID, s.layer).AddComponent(2);
        if (r.tessellated) AddPlate(c.AddBody(true), 0, 0, 1, 1, 0, s.grey);
        if (r.mesh) AddBox(c.AddBody(false), {0, 0, 0}, {1, 1, 1}, s.grey);
        Open(s.Build());
        if (r.throwing) host().PlanFault({r.throwing, 0, 1, false, true});
        ModelExportResult res;
        EXPECT_EQ(Read(1, &res).size(), r.triangles);
        EXPECT_EQ(res.bodyExceptions, 0);
        EXPECT_EQ(res.polygonExceptions, 0u);
    }
}

// Faults of one body or one polygon are counted and the walk goes on; a texture coordinate that
// cannot be read becomes (0, 0).
TEST_F(ModelExportWalk, ExceptionsAreCountedAndSkipped) {
    enum Mark { None, BodyMark, PolygonMark, UvMark };
    const struct {
        const char* name;
        Mark mark;
        vfsim::Fault fault;
        size_t triangles;
        int bodyExc;
        uint64_t polygonExc;
        std::vector<double> polygonXs;  // the first corner's X of each triangle pair read
    } rows[] = {
        {"body 1 throws", BodyMark, {}, 10, 1, 0, {10, 11, 12, 13, 14}},
        {"polygon 3 throws", PolygonMark, {}, 18, 0, 1, {0, 1, 3, 4, 10, 11, 12, 13, 14}},
        {"polygon count of body 2 throws",
         None,
         {"ModelerAPI::MeshBody::GetPolygonCount", 0, 2, false, true},
         10,
         1,
         0,
         {0, 1, 2, 3, 4}},
        {"4th corner read throws",
         None,
         {"ModelerAPI::ConvexPolygon::GetVertexIndex", 0, 4, false, true},
         19,
         0,
         1,
         {0, 1, 2, 3, 4, 10, 11, 12, 13, 14}},
        {"texture coordinate throws", UvMark, {}, 20, 0, 0, {0, 1, 2, 3, 4, 10, 11, 12, 13, 14}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FreshHost();
        Scene s;
        vfsim::ComponentBuilder& c = s.pb.AddElement(API_SlabID, s.layer).AddComponent(2);
        for (int body = 0; body < 2; ++body) {
            BodyBuilder& b = c.AddBody(true);
            for (int p = 0; p < 5; ++p)
                AddPlate(b, 10 * body + p, 0, 10 * body + p + 0.5, 1, 0, s.grey);
            if (body == 0 && r.mark == BodyMark) b.MarkBodyFault();
            if (body == 0 && r.mark == PolygonMark)
                b.MarkPolygonFault(2, vfsim::PolygonFault::Polygon);
            if (body == 0 && r.mark == UvMark)
                b.MarkPolygonFault(1, vfsim::PolygonFault::TextureCoordinate);
        }
        Open(s.Build());
        if (!r.fault.op.empty()) host().PlanFault(r.fault);
        ModelExportResult res;
        const std::vector<TriRec> tris = Read(1, &res);
        EXPECT_EQ(tris.size(), r.triangles);
        EXPECT_EQ(res.bodyExceptions, r.bodyExc);
        EXPECT_EQ(res.polygonExceptions, r.polygonExc);
        std::vector<double> xs;
        for (const TriRec& t : tris)
            if (xs.empty() || t.pos[0][0] != xs.back()) xs.push_back(t.pos[0][0]);
        EXPECT_EQ(xs, r.polygonXs);
        if (r.mark == UvMark) {
            ASSERT_GE(tris.size(), 4u);
            EXPECT_EQ(tris[2].uv[1][0], 0.0);  // polygon 2's triangles: (0, 0)
            EXPECT_EQ(tris[2].uv[1][1], 0.0);
            EXPECT_NE(tris[4].uv[1][0], 0.0);  // polygon 3's: read
        }
    }
}

// The store's verdict is what counts: refused triangles add nothing to the type's statistics.
TEST_F(ModelExportWalk, EmitCountsWhatTheStoreAccepts) {
    builder.AddMaterial({});
    auto tri = [](Vec3 p0, Vec3 p1, Vec3 p2) {
        TriRec t{};
        t.material = 0;
        const Vec3 ps[3] = {p0, p1, p2};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) t.pos[k][a] = ps[k][a];
        for (auto& n : t.nrm) n[2] = 1;
        return t;
    };
    const double nan = std::nan("");
    TypeStat stat;
    EXPECT_EQ(Vantagefield::EmitTriangles(
                  {tri({0, 0, 0}, {1, 0, 0}, {2, 0, 0}), tri({0, 0, nan}, {1, 0, 0}, {0, 1, 0})},
                  builder, stat),
              0);
    EXPECT_EQ(stat.elements, 0u);
    EXPECT_EQ(stat.triangles, 0);
    EXPECT_FALSE(stat.hasBox);
    EXPECT_EQ(Vantagefield::EmitTriangles(
                  {tri({0, 0, 0}, {4, 0, 0}, {0, 2, 1}), tri({9, 9, 9}, {9, 9, 9}, {9, 9, 9})},
                  builder, stat),
              1);
    EXPECT_EQ(stat.elements, 1u);
    EXPECT_EQ(stat.triangles, 1);
    EXPECT_TRUE(stat.hasBox);
    EXPECT_EQ(stat.max[0] - stat.min[0], 4.0);
    EXPECT_EQ(stat.max[1] - stat.min[1], 2.0);
    EXPECT_EQ(stat.max[2] - stat.min[2], 1.0);
}

TEST_F(ModelExportWalk, PerTypeReport) {
    Scene s;
    s.Box(API_WallID, 1, {0, 0, 0}, {10, 0.3, 3});
    s.Box(API_WallID, 1, {0, 5, 0}, {10, 5.3, 3});
    AddPlate(s.Body(API_SlabID, 2), 0, 0, 4, 4, 0, s.grey);
    s.Box(API_CurtainWallID, 7, {20, 0, 0}, {21, 1, 1});
    s.Body(API_MorphID, 12).AddFace({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, s.grey);  // degenerate only
    Open(s.Build());
    MarkLog();
    ModelExportOptions options;
    options.buildingOnly = false;
    const ModelExportResult r = Export(options);
    ASSERT_EQ(r.err, NoError) << r.message;
    EXPECT_EQ(r.stats.degenerateDropped, 1u);
    const std::vector<std::string> expected = {
        "ModelExport:   Wall                      24 tris (63.2%) from     2 elem, span 10.0 x 5.3 "
        "x 3.0 m",
        "ModelExport:   type 7                    12 tris (31.6%) from     1 elem, span 1.0 x 1.0 "
        "x 1.0 m",
        "ModelExport:   Slab                       2 tris ( 5.3%) from     1 elem, span 4.0 x 4.0 "
        "x 0.0 m",
    };
    EXPECT_EQ(LogStartingWith("ModelExport:   "), expected);
    EXPECT_EQ(
        LogStartingWith("ModelExport: walked 5 model element(s); 4 contributed geometry;").size(),
        1u);
}

TEST(ModelExportTypes, NamesAndClasses) {
    const struct {
        Int32 code;
        const char* name;
        bool anchor;
    } rows[] = {
        {1, "Wall", true},
        {2, "Slab", false},
        {7, "type 7", true},
        {12, "Morph", false},
        {15, "Object", false},
        {18, "Mesh (site/terrain)", false},
        {20, "Zone", false},
        {33, "type 33", true},
        {35, "type 35", false},
        {36, "Railing toprail end", false},
        {42, "Railing rail end", false},
        {43, "type 43", true},
        {44, "type 44", false},
        {47, "Column segment", true},
        {48, "Beam segment", true},
        {49, "type 49", false},
        {0, "type 0", false},
        {-3, "type -3", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Vantagefield::ElementTypeName(r.code), r.name);
        EXPECT_EQ(Vantagefield::IsAnchorType(r.code), r.anchor) << r.code;
    }
}

}  // namespace
}  // namespace mxtest
