// ModelerAPI reads of a generated model: counts, 1-based indices, world and local vertices,
// normals by corner, texture coordinates, materials, textures; bad indices and stale handles;
// fault marks and planned faults.
#include <cmath>
#include <functional>
#include <thread>

#include "ProjectFixture.h"

namespace vftest {
namespace {

using ModelerAPI::CoordinateSystem;

// Gives each test the small project, already set in the host. The member p keeps the identifiers
// and attribute indices that the tests use to ask for elements and to check answers.
class ProjectModelerTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        p = BuildSmallProject();
        host().SetProject(p.project);
    }

    // Counts the violations of one kind that the host has recorded so far. The comparison adds 1
    // or 0, so violations of other kinds do not change the result.
    size_t Violations(vfsim::Check c) const {
        size_t n = 0;
        for (const auto& v : vfsim::Host::Get().Violations()) n += v.check == c;
        return n;
    }

    // The first tessellated body of the first model element of `element`.
    void WallBody(ModelerAPI::Model* model, ModelerAPI::MeshBody* body) {
        // The model is the caller's, not a local, because body is only a handle into it and stops
        // working once the model is gone.
        GenerateInto(model, {p.wall});
        ModelerAPI::Element e;
        model->GetElement(1, &e);
        e.GetTessellatedBody(1, body);
    }

    SmallProject p;
};

TEST_F(ProjectModelerTest, CountsAndOneBasedIndices) {
    ModelerAPI::Model model;
    GenerateInto(&model, {p.wall, p.slab, p.mixed, p.curtainWall});
    // Four identifiers give six model elements. The wall, the slab and the mixed element make one
    // each, and the curtain wall makes the remaining three, the first of them without any body.
    ASSERT_EQ(model.GetElementCount(), 6);
    struct Row {
        Int32 element;
        int type;
        Int32 tessellated, mesh;
    };
    for (const Row& r : std::vector<Row>{
             {1, 1, 1, 0}, {2, 2, 0, 1}, {3, 12, 1, 1}, {4, 4, 0, 0}, {5, 5, 1, 0}, {6, 6, 1, 0}}) {
        ModelerAPI::Element e;
        model.GetElement(r.element, &e);
        EXPECT_EQ(e.GetType(), r.type) << r.element;
        EXPECT_EQ(e.GetTessellatedBodyCount(), r.tessellated) << r.element;
        EXPECT_EQ(e.GetMeshBodyCount(), r.mesh) << r.element;
    }
    // The element with both kinds: its tessellated body is the quad at z = 6, its mesh body the
    // triangle at z = 5.
    ModelerAPI::Element mixed;
    model.GetElement(3, &mixed);
    ModelerAPI::MeshBody tess, mesh;
    // Tessellated and mesh bodies are numbered separately, so index 1 is valid in both calls and
    // leads to two different bodies.
    mixed.GetTessellatedBody(1, &tess);
    mixed.GetMeshBody(1, &mesh);
    ModelerAPI::Vertex v;
    tess.GetVertex(1, &v, CoordinateSystem::World);
    EXPECT_EQ(v.z, 6.0);
    mesh.GetVertex(1, &v, CoordinateSystem::World);
    EXPECT_EQ(v.z, 5.0);

    ModelerAPI::Element wall;
    model.GetElement(1, &wall);
    ModelerAPI::MeshBody body;
    wall.GetTessellatedBody(1, &body);
    EXPECT_EQ(body.GetPolygonCount(), 2);
    // The polygons have ten corners in all, 4 in the quad and 3 in each of the roof's two parts,
    // but only six vertices: corners at the same place share one.
    EXPECT_EQ(body.GetVertexCount(), 6);
    ModelerAPI::Polygon quad, roof;
    body.GetPolygon(1, &quad);
    body.GetPolygon(2, &roof);
    EXPECT_EQ(quad.GetConvexPolygonCount(), 1);
    EXPECT_EQ(roof.GetConvexPolygonCount(), 2);
    ModelerAPI::ConvexPolygon c;
    quad.GetConvexPolygon(1, &c);
    EXPECT_EQ(c.GetVertexCount(), 4);
    roof.GetConvexPolygon(2, &c);
    EXPECT_EQ(c.GetVertexCount(), 3);
    EXPECT_EQ(Violations(vfsim::Check::BadHandle), 0u);
}

TEST_F(ProjectModelerTest, VerticesNormalsAndTextureCoordinates) {
    ModelerAPI::Model model;
    ModelerAPI::MeshBody body;
    WallBody(&model, &body);
    ModelerAPI::Polygon roof;
    body.GetPolygon(2, &roof);
    ModelerAPI::ConvexPolygon part;
    roof.GetConvexPolygon(1, &part);
    // Corner by corner: body vertex index, world position, local position, normal, (u, v).
    struct Corner {
        double x, z;
        double nx, ny, nz;
    };
    const double s = 1.0 / std::sqrt(2.0);
    // Each row holds local x and z, then the normal. The three normals differ from corner to
    // corner and have length 1, as s * s + s * s = 1, so a read that gave one normal for the whole
    // polygon would fail.
    const Corner expected[3] = {{0, 3, 0, -s, s}, {2, 3, s, -s, 0}, {1, 4, -s, -s, 0}};
    for (Int32 k = 1; k <= 3; ++k) {
        const Corner& e = expected[k - 1];
        // Two kinds of index are in play. k is the corner's number within the convex part, and vi
        // is the vertex's number within the body. Positions are read by vi, while normals are read
        // by k, since a vertex shared by several corners can have a different normal at each.
        const Int32 vi = part.GetVertexIndex(k);
        ASSERT_GE(vi, 1);
        ASSERT_LE(vi, body.GetVertexCount());
        ModelerAPI::Vertex world, local;
        body.GetVertex(vi, &world, CoordinateSystem::World);
        body.GetVertex(vi, &local, CoordinateSystem::ElemLocal);
        // The wall stands at x = 10, y = 20, so the corner with local x = 2 has world x = 12. The
        // local read must give the 2 back without the offset.
        EXPECT_EQ(world.x, e.x + 10) << k;
        EXPECT_EQ(world.y, 20.0) << k;
        EXPECT_EQ(world.z, e.z) << k;
        EXPECT_EQ(local.x, e.x) << k;
        EXPECT_EQ(local.y, 0.0) << k;
        const ModelerAPI::Vector n = part.GetNormalVectorByVertex(k, CoordinateSystem::World);
        // s has no exact binary value, so the normals are compared with a small tolerance, whereas
        // the positions are whole numbers and must match exactly.
        EXPECT_NEAR(n.x, e.nx, 1e-6) << k;
        EXPECT_NEAR(n.y, e.ny, 1e-6) << k;
        EXPECT_NEAR(n.z, e.nz, 1e-6) << k;
        ModelerAPI::TextureCoordinate uv;
        // The lookup takes the corner's world position, not its index. The second corner, at x = 2
        // and z = 3, gives u = 2 / 2 = 1 and v = 3 / 4 = 0.75.
        roof.GetTextureCoordinate(&world, &uv);
        EXPECT_DOUBLE_EQ(uv.u, e.x / 2) << k;
        EXPECT_DOUBLE_EQ(uv.v, e.z / 4) << k;
    }
    // The two parts share the corner (0, 0, 3): one vertex of the body.
    ModelerAPI::ConvexPolygon second;
    roof.GetConvexPolygon(2, &second);
    EXPECT_EQ(second.GetVertexIndex(1), part.GetVertexIndex(1));
}

TEST_F(ProjectModelerTest, MaterialsAndTextures) {
    ModelerAPI::Model model;
    GenerateInto(&model, {p.wall, p.hiddenObject});
    ModelerAPI::Element wall, object;
    model.GetElement(1, &wall);
    model.GetElement(2, &object);
    ModelerAPI::MeshBody wb, ob;
    wall.GetTessellatedBody(1, &wb);
    object.GetTessellatedBody(1, &ob);
    ModelerAPI::Polygon brick, plain, leaf;
    wb.GetPolygon(1, &brick);
    wb.GetPolygon(2, &plain);
    ob.GetPolygon(1, &leaf);

    // What one polygon should report about its material and texture. The length of argb also sets
    // the size of the buffer passed to GetPixelMap, so it must equal width x height x 4.
    struct Row {
        const char* what;
        const ModelerAPI::Polygon* polygon;
        Int32 material;
        std::string name;
        double r, transparency;
        bool textured;
        Int32 texture;
        std::string textureName;
        bool alpha;
        std::vector<UChar> argb;  // width x height x 4
        Int32 width, height;
    };
    // The three cases cover a texture without alpha, one with alpha and no texture at all. In the
    // last case the texture index is 0, the name is empty and the size is 0 x 0.
    const std::vector<Row> rows = {
        {"texture without alpha: alpha 255",
         &brick,
         static_cast<Int32>(p.brick),
         "Brick",
         0.65,
         0.0,
         true,
         static_cast<Int32>(p.opaqueTexture),
         "opaque",
         false,
         {255, 10, 20, 30, 255, 40, 50, 60},
         2,
         1},
        {"texture with alpha",
         &leaf,
         static_cast<Int32>(p.leaf),
         "Leaf",
         0.2,
         0.0,
         true,
         static_cast<Int32>(p.cutoutTexture),
         "cutout",
         true,
         {0, 1, 2, 3, 255, 4, 5, 6},
         1,
         2},
        {"untextured",
         &plain,
         static_cast<Int32>(p.plain),
         "Plain",
         0.5,
         0.25,
         false,
         0,
         "",
         false,
         {},
         0,
         0},
    };
    for (const Row& r : rows) {
        ModelerAPI::AttributeIndex index;
        r.polygon->GetMaterialIndex(&index);
        EXPECT_EQ(index.GetIndex(), r.material) << r.what;
        ModelerAPI::Material m;
        r.polygon->GetMaterial(&m);
        EXPECT_EQ(m.GetName().ToUtf8(), r.name) << r.what;
        EXPECT_DOUBLE_EQ(m.GetSurfaceColor().red, r.r) << r.what;
        EXPECT_DOUBLE_EQ(m.GetTransparency(), r.transparency) << r.what;
        EXPECT_EQ(r.polygon->HasMaterialTexture(), r.textured) << r.what;
        ModelerAPI::AttributeIndex ti;
        r.polygon->GetMaterialTextureIndex(&ti);
        EXPECT_EQ(ti.GetIndex(), r.texture) << r.what;
        ModelerAPI::Texture t;
        // This call is made for the untextured polygon as well. It must not throw there but leave
        // a texture that answers as an empty one.
        r.polygon->GetMaterialTexture(&t);
        EXPECT_EQ(t.GetName().ToUtf8(), r.textureName) << r.what;
        EXPECT_EQ(t.HasAlphaChannel(), r.alpha) << r.what;
        // Asserted and not just expected, because the buffer below is sized from the row. If the
        // real texture were larger, the pixel read would fail for that reason instead.
        ASSERT_EQ(t.GetPixelMapXSize(), r.width) << r.what;
        ASSERT_EQ(t.GetPixelMapYSize(), r.height) << r.what;
        std::vector<UChar> px(r.argb.size(), 0);
        t.GetPixelMap(px.data(), px.size());
        EXPECT_EQ(px, r.argb) << r.what;
    }
}

TEST_F(ProjectModelerTest, BadIndicesAreViolationsAndThrow) {
    // Set before anything else, as each row below causes a violation on purpose.
    expectViolations = true;
    ModelerAPI::Model model;
    ModelerAPI::MeshBody body;
    WallBody(&model, &body);
    ModelerAPI::Element element;
    ModelerAPI::Polygon polygon;
    // Valid handles are collected first so that each row can make a single bad call on an
    // otherwise good object.
    body.GetPolygon(1, &polygon);
    ModelerAPI::ConvexPolygon part;
    polygon.GetConvexPolygon(1, &part);
    ModelerAPI::Vertex v;
    ModelerAPI::TextureCoordinate uv;
    // The quad's texture has 2 x 1 pixels and needs 8 bytes, so a buffer of 7 is too small by one.
    std::vector<UChar> px(7);
    ModelerAPI::Texture texture;
    polygon.GetMaterialTexture(&texture);
    struct Row {
        const char* what;
        std::function<void()> call;
    };
    // The indices past the end are the first invalid ones: the model has 1 element, the body 2
    // polygons and 6 vertices, and the quad 1 convex part with 4 corners. The tested values are
    // therefore 2, 3, 7, 2 and 5.
    const std::vector<Row> rows = {
        {"element 0", [&] { model.GetElement(0, &element); }},
        {"element past the end", [&] { model.GetElement(2, &element); }},
        {"polygon 0", [&] { body.GetPolygon(0, &polygon); }},
        {"polygon past the end", [&] { body.GetPolygon(3, &polygon); }},
        {"vertex past the end", [&] { body.GetVertex(7, &v, CoordinateSystem::World); }},
        {"unknown coordinate system",
         [&] { body.GetVertex(1, &v, static_cast<CoordinateSystem>(5)); }},
        {"convex part past the end", [&] { polygon.GetConvexPolygon(2, &part); }},
        {"corner 0", [&] { part.GetVertexIndex(0); }},
        {"corner past the end", [&] { part.GetNormalVectorByVertex(5, CoordinateSystem::World); }},
        {"a null output", [&] { body.GetPolygon(1, nullptr); }},
        {"a position that is not a corner",
         [&] {
             // Half a unit along x from the wall's origin at (10, 20, 0). A position has to match
             // a corner of the polygon, and nothing is interpolated between corners.
             v = {10.5, 20, 0};
             polygon.GetTextureCoordinate(&v, &uv);
         }},
        {"a local position for a texture coordinate",
         [&] {
             // Texture coordinates are looked up by world position. The wall is moved by 10 in x
             // and 20 in y, so a position without that offset finds no corner.
             v = {0, 0, 0};
             polygon.GetTextureCoordinate(&v, &uv);
         }},
        {"a pixel buffer too small", [&] { texture.GetPixelMap(px.data(), px.size()); }},
        {"a mesh body of a wall without one",
         [&] {
             // Fetches the wall again, because earlier rows pass the same variable as the output
             // of calls that fail. The wall has no mesh bodies, so even index 1 is out of range.
             model.GetElement(1, &element);
             element.GetMeshBody(1, &body);
         }},
    };
    for (const Row& r : rows) {
        // Cleared for each row so that the count below belongs to this call alone. It must be
        // exactly 1: a bad call is recorded once, not once for each layer it passes through.
        host().ClearViolations();
        EXPECT_THROW(r.call(), std::exception) << r.what;
        EXPECT_EQ(Violations(vfsim::Check::BadHandle), 1u) << r.what;
    }
}

TEST_F(ProjectModelerTest, HandlesDoNotOutliveTheirModel) {
    expectViolations = true;
    ModelerAPI::Element element;
    ModelerAPI::MeshBody body;
    ModelerAPI::Polygon polygon;
    {
        // The model lives only in this inner block while the handles are declared outside it. They
        // work up to the closing brace and are stale after it.
        ModelerAPI::Model model;
        GenerateInto(&model, {p.wall});
        model.GetElement(1, &element);
        element.GetTessellatedBody(1, &body);
        body.GetPolygon(1, &polygon);
        EXPECT_EQ(polygon.GetConvexPolygonCount(), 1);
    }
    EXPECT_THROW(element.GetType(), std::exception);
    EXPECT_THROW(body.GetPolygonCount(), std::exception);
    EXPECT_THROW(polygon.GetConvexPolygonCount(), std::exception);
    // One violation for each of the three handles. The read inside the block, made while the model
    // was alive, added none.
    EXPECT_EQ(Violations(vfsim::Check::BadHandle), 3u);

    // Filling the model again makes the old handles stale too.
    host().ClearViolations();
    ModelerAPI::Model model;
    GenerateInto(&model, {p.wall});
    model.GetElement(1, &element);
    // Filling the same model object again is enough to make element stale, even though the model
    // itself still exists.
    GenerateInto(&model, {p.slab});
    EXPECT_THROW(element.GetType(), std::exception);
    ModelerAPI::Element fresh;
    model.GetElement(1, &fresh);
    EXPECT_EQ(fresh.GetType(), 2);
    // A handle that was never filled.
    ModelerAPI::MeshBody empty;
    EXPECT_THROW(empty.GetVertexCount(), std::exception);
    // The two are the stale element and the body that was never filled. Reading the fresh element,
    // whose type 2 is the slab's, adds nothing.
    EXPECT_EQ(Violations(vfsim::Check::BadHandle), 2u);
    // A model that was never filled is empty, not an error.
    ModelerAPI::Model unfilled;
    EXPECT_EQ(unfilled.GetElementCount(), 0);
}

TEST_F(ProjectModelerTest, FaultMarksThrowWhereTheySay) {
    // A project with one marked body, polygon, texture coordinate, material and texture.
    vfsim::ProjectBuilder pb;
    const UInt32 layer = pb.AddLayer("L");
    const UInt32 tex = pb.AddTexturePixels("t", 1, 1, {1, 2, 3, 4}, true);
    pb.MarkTextureFault(tex);
    const UInt32 m = pb.AddModelMaterial("m", {1, 1, 1}, 0.0, tex);
    const UInt32 bad = pb.AddModelMaterial("bad", {1, 1, 1});
    pb.MarkMaterialFault(bad);
    auto& e = pb.AddElement(API_ObjectID, layer);
    auto& c = e.AddComponent(15);
    c.AddBody().AddFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, m);
    auto& marked = c.AddBody();
    marked.AddFace({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}, m);
    marked.MarkBodyFault();
    auto& polys = c.AddBody();
    // Four faces at z = 2, 3, 4 and 5, and only the last uses the marked material. The different
    // heights let a world position pick out a single face.
    for (int i = 0; i < 4; ++i)
        polys.AddFace({{0, 0, 2.0 + i}, {1, 0, 2.0 + i}, {1, 1, 2.0 + i}}, i == 3 ? bad : m);
    // Marks count polygons from 0 while ModelerAPI counts from 1, so the marks on 1, 2 and 0 show
    // up below at GetPolygon(2), polygon 3 and polygon 1.
    polys.MarkPolygonFault(1, vfsim::PolygonFault::Polygon);
    polys.MarkPolygonFault(2, vfsim::PolygonFault::TextureCoordinate);
    polys.MarkPolygonFault(0, vfsim::PolygonFault::Material);
    const API_Guid guid = e.Guid();
    host().SetProject(pb.Build());

    ModelerAPI::Model model;
    GenerateInto(&model, {guid});
    ModelerAPI::Element el;
    model.GetElement(1, &el);
    ModelerAPI::MeshBody b1, b2, b3;
    el.GetTessellatedBody(1, &b1);
    // The marked body throws when it is fetched but keeps its place in the numbering, so the body
    // after it is still number 3.
    EXPECT_THROW(el.GetTessellatedBody(2, &b2), vfsim::ModelerFault);
    el.GetTessellatedBody(3, &b3);
    ModelerAPI::Polygon p1, p2, p3, p4;
    ModelerAPI::Material mat;
    b3.GetPolygon(1, &p1);
    EXPECT_THROW(p1.GetMaterial(&mat), vfsim::ModelerFault) << "material mark on polygon 1";
    EXPECT_THROW(b3.GetPolygon(2, &p2), vfsim::ModelerFault) << "polygon mark on polygon 2";
    b3.GetPolygon(3, &p3);
    // The third face lies at z = 2.0 + 2 = 4, and the element is given no origin, so this is one
    // of its corners. The position is valid and the throw can only come from the mark.
    ModelerAPI::Vertex v{0, 0, 4};
    ModelerAPI::TextureCoordinate uv;
    EXPECT_THROW(p3.GetTextureCoordinate(&v, &uv), vfsim::ModelerFault) << "uv mark on polygon 3";
    // The mark on texture coordinates affects that one read, and the polygon's material can still
    // be read.
    p3.GetMaterial(&mat);
    EXPECT_EQ(mat.GetName().ToUtf8(), "m");
    b3.GetPolygon(4, &p4);
    EXPECT_THROW(p4.GetMaterial(&mat), vfsim::ModelerFault)
        << "a marked material throws on every polygon";
    ModelerAPI::Texture t;
    p3.GetMaterialTexture(&t);
    // The mark on the texture applies to the pixels alone. Fetching the texture and asking for its
    // size must still work.
    EXPECT_EQ(t.GetPixelMapXSize(), 1);
    std::vector<UChar> px(4);
    EXPECT_THROW(t.GetPixelMap(px.data(), px.size()), vfsim::ModelerFault) << "pixels mark";
    // Unmarked reads of the same objects go on.
    ModelerAPI::Polygon ok;
    b1.GetPolygon(1, &ok);
    ModelerAPI::Vertex c1{0, 0, 0};
    // There is no EXPECT around this call because an exception would fail the test by itself.
    ok.GetTextureCoordinate(&c1, &uv);
}

TEST_F(ProjectModelerTest, PlannedFaultsThrowOnTheirCall) {
    ModelerAPI::Model model;
    ModelerAPI::MeshBody body;
    WallBody(&model, &body);
    // With 2 and false the fault strikes the second call and no other: the first GetPolygon
    // passes, the second throws, and the same call made again succeeds.
    host().PlanFault({"ModelerAPI::MeshBody::GetPolygon", APIERR_GENERAL, 2, false, true});
    ModelerAPI::Polygon polygon;
    body.GetPolygon(1, &polygon);
    EXPECT_THROW(body.GetPolygon(2, &polygon), vfsim::ModelerFault);
    body.GetPolygon(2, &polygon);
    // With 1 and true the fault begins at the first call and stays, so both lookups below throw.
    host().PlanFault({"ModelerAPI::Polygon::GetTextureCoordinate", APIERR_GENERAL, 1, true, true});
    // This is a real corner of the roof, local (0, 0, 3) moved by the wall's origin. Without the
    // planned fault the lookup would succeed.
    ModelerAPI::Vertex v{10, 20, 3};
    ModelerAPI::TextureCoordinate uv;
    EXPECT_THROW(polygon.GetTextureCoordinate(&v, &uv), vfsim::ModelerFault);
    EXPECT_THROW(polygon.GetTextureCoordinate(&v, &uv), vfsim::ModelerFault);
    // Calls that ended in a planned fault are counted too, since neither of the two lookups
    // returned normally.
    EXPECT_GE(host().CallCount("ModelerAPI::Polygon::GetTextureCoordinate"), 2);
}

TEST_F(ProjectModelerTest, ReadsOffTheMainThreadAreViolations) {
    expectViolations = true;
    ModelerAPI::Model model;
    ModelerAPI::MeshBody body;
    WallBody(&model, &body);
    bool threw = false;
    // The body is fetched on the main thread, so the thread is the only thing wrong with this
    // read. The exception must be caught inside the lambda, because one that leaves a thread's
    // function ends the program.
    std::thread([&] {
        try {
            body.GetPolygonCount();
        } catch (const std::exception&) {
            threw = true;
        }
    }).join();
    // Reading threw without a lock is sound here because join() has already waited for the thread
    // to finish.
    EXPECT_TRUE(threw);
    // The violation is recorded under MainThread and not BadHandle, as the handle itself is still
    // good.
    EXPECT_EQ(Violations(vfsim::Check::MainThread), 1u);
}

}  // namespace
}  // namespace vftest
