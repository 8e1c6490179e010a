// Building scope and element filters: the envelope of the anchor elements, the inside test, the
// element classes that are never exported, and the vegetation filter.
#include <cmath>
#include <functional>

#include "ModelExportFixture.h"

namespace mxtest {
namespace {

// Exports scenes of a few elements and checks which of them reach the file and under which counter
// the others are booked. Walls serve as anchors: their plan extent forms the building envelope,
// and another element stays if at least half of its plan area lies inside. Zones, openings, site
// meshes and foliage are left out by rules of their own, steered by the export options. A scene
// has to be built and opened before Export, and the result is judged by its counters, triangle
// totals, log lines and the materials in the GLB.
class ModelExportScope : public ExportTest {};

// 30 % of the pixels fully cut, the rest opaque: a cut-out mask.
std::vector<UChar> CutoutPixels() {
    return Pixels(10, 10, [](Int32, Int32 y) { return y < 3 ? 0 : 255; });
}

// Gives the names in the file's order, which is what the anchor test compares. A file that cannot
// be parsed gives an empty list, and a material without a name an empty string.
std::vector<std::string> MaterialNames(const ModelExportResult& r) {
    std::vector<std::string> names;
    const auto glb = ParseGlb(r.glb);
    if (!glb) return names;
    for (const auto& m : glb->json["materials"]) names.push_back(m.value("name", ""));
    return names;
}

TEST_F(ModelExportScope, EnvelopeInsideTest) {
    const struct {
        const char* name;
        std::function<void(Scene&)> add;
        bool kept;
        uint64_t triangles;
    } rows[] = {
        {"300 x 300 m terrain",
         [](Scene& s) {
             // Nine plates of 100 m cover x from -140 to 160 and y from -145 to 155, so their
             // common centre (10, 5) is also the centre of the building. A test of the centre
             // alone would keep the terrain; by area only 200 of 90000 square metres are inside,
             // and it goes.
             BodyBuilder& b = s.Body(API_MeshID, 18);
             for (int i = 0; i < 3; ++i)
                 for (int j = 0; j < 3; ++j)
                     AddPlate(b, -140 + 100 * i, -145 + 100 * j, -40 + 100 * i, -45 + 100 * j, 0,
                              s.grey);
         },
         false, 18},
        {"slab exactly half inside",
         [](Scene& s) { AddPlate(s.Body(API_SlabID, 2), 10, 0, 30, 10, 3, s.grey); }, true, 2},
        {"slab 49 % inside",
         [](Scene& s) { AddPlate(s.Body(API_SlabID, 2), 10.2, 0, 30.2, 10, 3, s.grey); }, false, 2},
        {"plane along X, centre on the border",
         [](Scene& s) {
             // An upright face has no plan area to take a share of, so its centre decides. Here
             // that is (10, 10), on the envelope's edge, and the edge counts as inside.
             s.Body(API_MorphID, 12)
                 .AddFace({{5, 10, 0}, {15, 10, 0}, {15, 10, 3}, {5, 10, 3}}, s.grey);
         },
         true, 2},
        {"plane along X, centre 1 mm outside",
         [](Scene& s) {
             s.Body(API_MorphID, 12)
                 .AddFace({{5, 10.001, 0}, {15, 10.001, 0}, {15, 10.001, 3}, {5, 10.001, 3}},
                          s.grey);
         },
         false, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FreshHost();
        Scene s;
        // This wall sets the envelope to x 0..20 and y 0..10. The slab from 10 to 30 then has
        // exactly half its area inside, the one from 10.2 to 30.2 has 9.8 of 20 m, or 49 %.
        s.Box(API_WallID, 1, {0, 0, 0}, {20, 10, 3});
        r.add(s);
        Open(s.Build());
        MarkLog();
        ModelExportOptions options;
        // Without this the terrain would be dropped as a site mesh and never reach the inside
        // test; siteSkipped is checked to be 0 for the same reason.
        options.includeSiteMesh = true;
        const ModelExportResult res = Export(options);
        ASSERT_EQ(res.err, NoError) << res.message;
        EXPECT_TRUE(Logged("ModelExport: building envelope from anchor elements: 20.0 x 10.0 m"));
        EXPECT_EQ(res.outsideBuildingSkipped, r.kept ? 0 : 1);
        EXPECT_EQ(res.outsideBuildingTriangles, r.kept ? 0 : r.triangles);
        // The wall box always gives 12 triangles, and the element under test adds its own only
        // when it is kept.
        EXPECT_EQ(res.stats.triangles, 12 + (r.kept ? r.triangles : 0));
        EXPECT_EQ(res.siteSkipped, 0);
        // A left-out element's material was registered but does not reach the file.
        EXPECT_EQ(res.stats.primitives, 1u);
    }
}

// A triangle with a non-finite (or far-out) corner is refused by the store and gives no plan
// extent: one such triangle in a wall or a slab does not spoil the envelope or the slab's inside
// test.
TEST_F(ModelExportScope, NonFiniteCornersLeaveThePlanExtentAlone) {
    const double nan = std::nan(""), inf = INFINITY;
    // 1e39 is finite as a double but above the largest float, about 3.4e38, so a check for NaN and
    // infinity on the double alone would let it through.
    const struct {
        const char* name;
        double bad;
        bool inWall;
    } rows[] = {
        {"NaN corner in a wall", nan, true},
        {"infinite corner in a wall", inf, true},
        {"corner beyond the float range in a wall", 1e39, true},
        {"NaN corner in the slab", nan, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FreshHost();
        Scene s;
        BodyBuilder& wall = s.Body(API_WallID, 1);
        BodyBuilder& slab = s.Body(API_SlabID, 2);
        (r.inWall ? wall : slab).AddFace({{r.bad, 1, 0}, {2, 1, 0}, {1, 2, 0}}, s.grey);
        // The sound geometry goes into the same bodies after the bad face, so one refused triangle
        // must not cost the rest of its element.
        AddBox(wall, {0, 0, 0}, {20, 10, 3}, s.grey);
        AddPlate(slab, 2, 2, 8, 8, 0.2, s.grey);
        Open(s.Build());
        MarkLog();
        const ModelExportResult res = Export();
        ASSERT_EQ(res.err, NoError) << res.message;
        EXPECT_TRUE(Logged("ModelExport: building envelope from anchor elements: 20.0 x 10.0 m"));
        EXPECT_EQ(res.outsideBuildingSkipped, 0);
        // Only the bad triangle is dropped; the box's 12 and the plate's 2 remain. The slab
        // staying shows that its own extent was not spoiled.
        EXPECT_EQ(res.stats.nonFiniteDropped, 1u);
        EXPECT_EQ(res.stats.triangles, 12u + 2u);
    }
}

TEST_F(ModelExportScope, ScopeWithoutAnchorsOrSwitchedOff) {
    const struct {
        bool buildingOnly;
        bool anchor;
        bool warn;
        bool envelopeLine;
    } rows[] = {
        {true, false, true, false},   // only slabs and objects: the warning, everything exported
        {false, true, false, false},  // no scope: neither line, nothing left out
        {false, false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "buildingOnly " << r.buildingOnly << ", anchor " << r.anchor);
        FreshHost();
        Scene s;
        AddPlate(s.Body(API_SlabID, 2), 0, 0, 10, 10, 0, s.grey);
        // Half a kilometre away, this object would be outside an envelope drawn from the wall, so
        // its 12 triangles in the total show that no scope was applied.
        s.Box(API_ObjectID, 15, {500, 500, 0}, {501, 501, 1});
        if (r.anchor) s.Box(API_WallID, 1, {0, 0, 0}, {10, 0.3, 3});
        Open(s.Build());
        MarkLog();
        ModelExportOptions options;
        options.buildingOnly = r.buildingOnly;
        const ModelExportResult res = Export(options);
        ASSERT_EQ(res.err, NoError) << res.message;
        EXPECT_EQ(res.stats.triangles, 2u + 12u + (r.anchor ? 12u : 0u));
        EXPECT_EQ(res.outsideBuildingSkipped, 0);
        bool warned = false;
        // The whole line is compared, level included, so the message must come as a warning.
        for (const auto& line : Log(true))
            warned |= line ==
                      "[WARN ] ModelExport: no wall/roof/column-class elements found; cannot scope "
                      "to a building - "
                      "exporting all visible geometry";
        EXPECT_EQ(warned, r.warn);
        EXPECT_EQ(LogStartingWith("ModelExport: building envelope").size(),
                  r.envelopeLine ? 1u : 0u);
    }
}

// Zones, openings and (without includeSiteMesh) site meshes are counted once, in pass 1; with the
// scope the anchors' materials come first in the file.
TEST_F(ModelExportScope, ClassesNeverExportedAndAnchorOrder) {
    // The counters are the same for both settings, so an element skipped in the anchor pass must
    // not be counted again when the rest is exported.
    for (bool buildingOnly : {true, false}) {
        SCOPED_TRACE(buildingOnly);
        FreshHost();
        Scene s;
        const UInt32 slabMat = s.pb.AddModelMaterial("Slab", {0.7, 0.7, 0.7});
        const UInt32 wallMat = s.pb.AddModelMaterial("Wall", {0.9, 0.8, 0.7});
        // The slab and its material come before the wall on purpose. In model order the file
        // starts with "Slab"; with the scope the wall is exported first and "Wall" leads.
        AddPlate(s.Body(API_SlabID, 2), 0, 0, 10, 10, 0, slabMat);
        s.Box(API_WallID, 1, {0, 0, 0}, {10, 10, 3}, wallMat);
        s.Box(API_ZoneID, 20, {0, 0, 0}, {10, 10, 2.5});
        s.Box(API_OpeningID, 44, {1, 0, 1}, {2, 0.3, 2});
        s.Box(API_OpeningID, 45, {3, 0, 1}, {4, 0.3, 2});
        s.Box(API_OpeningID, 46, {5, 5, 3}, {6, 6, 3.3});
        AddPlate(s.Body(API_MeshID, 18), -50, -50, 50, 50, -0.1, s.grey);
        Open(s.Build());
        MarkLog();
        ModelExportOptions options;
        options.buildingOnly = buildingOnly;
        const ModelExportResult res = Export(options);
        ASSERT_EQ(res.err, NoError) << res.message;
        // One slab, one wall, one zone, three openings and one mesh. Only the slab with 2
        // triangles and the wall with 12 contribute, which gives the 14 below.
        EXPECT_EQ(res.walkedElements, 7);
        EXPECT_EQ(res.zonesSkipped, 1);
        EXPECT_EQ(res.openingsSkipped, 3);
        EXPECT_EQ(res.siteSkipped, 1);
        EXPECT_EQ(res.stats.triangles, 14u);
        const std::vector<std::string> order = buildingOnly
                                                   ? std::vector<std::string>{"Wall", "Slab"}
                                                   : std::vector<std::string>{"Slab", "Wall"};
        EXPECT_EQ(MaterialNames(res), order);
        EXPECT_TRUE(Logged(
            "ModelExport: walked 7 model element(s); 2 contributed geometry; zones skipped=1, "
            "openings skipped=3, site/terrain skipped=1, vegetation polys skipped=0, outside "
            "building "
            "skipped=0 (0 tris), body exc=0, polygon exc=0"));
    }
}

// A tree: an untextured trunk and two cards of cut-out foliage. With excludeVegetation the cards go
// and the trunk stays; a wall with the same cut-out material is exported either way.
TEST_F(ModelExportScope, Vegetation) {
    // The skipped count is in polygons, not triangles: the tree's two cards and the single face of
    // the second object make 3. What stays is the trunk's 12 and the wall's 12 triangles; without
    // the filter the cards add 4 and the single face 2.
    const struct {
        bool exclude;
        uint64_t polysSkipped;
        uint32_t triangles;
    } rows[] = {{true, 3, 12 + 12}, {false, 0, 12 + 4 + 2 + 12}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.exclude);
        FreshHost();
        Scene s;
        // Three of ten pixel rows are fully cut, so the texture is judged a cut-out, and the
        // filter drops polygons with such a material in objects.
        const UInt32 leafTex = s.pb.AddTexturePixels("Leaves", 10, 10, CutoutPixels(), true);
        const UInt32 leaves = s.pb.AddModelMaterial("Foliage", {0.2, 0.5, 0.2}, 0.0, leafTex);
        BodyBuilder& tree = s.Body(API_ObjectID, 15);
        AddBox(tree, {-0.1, -0.1, 0}, {0.1, 0.1, 2}, s.grey);
        tree.AddFace({{-1, 0, 1}, {1, 0, 1}, {1, 0, 4}, {-1, 0, 4}}, leaves);
        tree.AddFace({{0, -1, 1}, {0, 1, 1}, {0, 1, 4}, {0, -1, 4}}, leaves);
        // A second object made of foliage only: when it is dropped it is counted nowhere else.
        s.Body(API_ObjectID, 15).AddFace({{5, 0, 1}, {6, 0, 1}, {6, 0, 2}, {5, 0, 2}}, leaves);
        // The same material on a wall is no vegetation, so the filter goes by the element class as
        // well as by the texture.
        AddBox(s.Body(API_WallID, 1), {10, 0, 0}, {11, 0.3, 3}, leaves);
        Open(s.Build());
        ModelExportOptions options;
        // The tree stands at the origin and the wall at x = 10, so with the scope on the tree
        // would fall outside the envelope and hide what the vegetation filter does.
        options.buildingOnly = false;
        options.excludeVegetation = r.exclude;
        const ModelExportResult res = Export(options);
        ASSERT_EQ(res.err, NoError) << res.message;
        EXPECT_EQ(res.vegetationPolysSkipped, r.polysSkipped);
        EXPECT_EQ(res.stats.triangles, r.triangles);
        EXPECT_EQ(res.outsideBuildingSkipped, 0);
        const auto glb = ParseGlb(res.glb);
        ASSERT_TRUE(glb);
        bool mask = false;
        // With the filter on, the wall is the only user of the foliage left, so a MASK material in
        // the file can come from nowhere else.
        for (const auto& m : glb->json["materials"]) mask |= m.value("alphaMode", "") == "MASK";
        EXPECT_TRUE(mask) << "the wall keeps its cut-out material";
    }
}

}  // namespace
}  // namespace mxtest
