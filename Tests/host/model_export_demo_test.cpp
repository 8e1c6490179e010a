// The demo house: the export's counters against what the project holds, and the .glb through the
// Khronos glTF-Validator.
#include <algorithm>
#include <map>
#include <set>

#include "ModelExportFixture.h"
#include "Project/ProjectFile.h"

namespace mxtest {
namespace {

struct Counts {
    int walked = 0;
    int zones = 0;
    int openings = 0;
    int site = 0;
    uint64_t vegetationPolys = 0;
    int outside = 0;
    uint64_t outsideTriangles = 0;
    std::set<std::string> outsideNames;
};

// What the export should find, from the project's own tables: the visible elements' components,
// their type codes, the foliage polygons (objects' polygons with the cut-out leaves texture), and
// the plan test of every ordinary element against the anchors' extent.
Counts Expected(const vfsim::Project& p, const ModelExportOptions& o,
                const std::string& cutoutTexture) {
    Counts c;
    UInt32 leaves = 0;
    for (size_t i = 0; i < p.Textures().size(); ++i)
        if (p.Textures()[i].name == cutoutTexture) leaves = static_cast<UInt32>(i + 1);
    struct Item {
        const vfsim::Element* e;
        const vfsim::Component* c;
    };
    std::vector<Item> items;
    for (const vfsim::Element& e : p.Elements())
        if (p.IsVisibleIn3D(e))
            for (const vfsim::Component& comp : e.components) items.push_back({&e, &comp});
    c.walked = static_cast<int>(items.size());

    // Plan extent and triangle count of a component, foliage left out when it is filtered.
    auto extent = [&](const vfsim::Component& comp, Vantagefield::Footprint* fp) {
        uint64_t tris = 0;
        const bool dropLeaves = o.excludeVegetation && comp.modelType == 15;
        for (const vfsim::Body& b : comp.bodies) {
            for (UInt32 q = 0; q < b.PolygonCount(); ++q) {
                if (dropLeaves && b.polygons[q].texture == leaves) continue;
                for (UInt32 k = b.polygons[q].firstConvex; k < b.polygons[q + 1].firstConvex; ++k) {
                    const UInt32 n = b.convexStart[k + 1] - b.convexStart[k];
                    if (n < 3) continue;
                    tris += n - 2;
                    for (UInt32 i = b.convexStart[k]; i < b.convexStart[k + 1]; ++i) {
                        const vfsim::Vec3 v = b.Position(b.corners[i].vertex);
                        fp->Add(v[0], v[1]);
                    }
                }
            }
        }
        return tris;
    };

    Vantagefield::Footprint envelope;
    for (const Item& it : items) {
        const Int32 t = it.c->modelType;
        if (t == 20)
            ++c.zones;
        else if (t >= 44 && t <= 46)
            ++c.openings;
        else if (t == 18 && !o.includeSiteMesh)
            ++c.site;
        else if (o.buildingOnly && Vantagefield::IsAnchorType(t)) {
            Vantagefield::Footprint fp;
            extent(*it.c, &fp);
            envelope.Add(fp);
        }
        if (t == 15)
            for (const vfsim::Body& b : it.c->bodies)
                for (UInt32 q = 0; q < b.PolygonCount(); ++q)
                    c.vegetationPolys += o.excludeVegetation && b.polygons[q].texture == leaves;
    }
    for (const Item& it : items) {
        const Int32 t = it.c->modelType;
        if (t == 20 || (t >= 44 && t <= 46) || (t == 18 && !o.includeSiteMesh)) continue;
        if (!o.buildingOnly || !envelope.valid || Vantagefield::IsAnchorType(t)) continue;
        Vantagefield::Footprint fp;
        const uint64_t tris = extent(*it.c, &fp);
        if (tris == 0 || Vantagefield::FootprintInsideEnvelope(fp, envelope)) continue;
        ++c.outside;
        c.outsideTriangles += tris;
        c.outsideNames.insert(it.e->name);
    }
    return c;
}

class ModelExportDemo : public ExportTest {};

TEST_F(ModelExportDemo, DemoHouse) {
    std::string error;
    std::shared_ptr<vfsim::Project> p =
        vfsim::LoadProject(fs::path(VF_SOURCE_DIR) / "Samples" / "demo-house.json", &error);
    ASSERT_TRUE(p) << error;

    ModelExportOptions everything;
    everything.buildingOnly = false;
    everything.excludeVegetation = false;
    everything.includeSiteMesh = true;
    for (const ModelExportOptions& o : {ModelExportOptions{}, everything}) {
        SCOPED_TRACE(testing::Message() << "buildingOnly " << o.buildingOnly);
        FreshHost();
        Open(p);
        MarkLog();
        const ModelExportResult r = Export(o);
        ASSERT_EQ(r.err, NoError) << r.message;
        EXPECT_EQ(r.projectName, "Demo House");
        EXPECT_EQ(r.fileName, "Demo House.glb");

        // The leaves are the one cut-out texture of the house.
        std::set<std::string> cutouts;
        for (const auto& line : LogStartingWith("ModelExport:   texture '"))
            if (line.size() > 8 && line.compare(line.size() - 8, 8, "> CUTOUT") == 0)
                cutouts.insert(line.substr(24, line.find('\'', 24) - 24));
        EXPECT_EQ(cutouts, std::set<std::string>{"leaves-cutout"});

        const Counts c = Expected(*p, o, "leaves-cutout");
        EXPECT_EQ(r.walkedElements, c.walked);
        EXPECT_EQ(r.zonesSkipped, c.zones);
        EXPECT_EQ(r.openingsSkipped, c.openings);
        EXPECT_EQ(r.siteSkipped, c.site);
        EXPECT_EQ(r.vegetationPolysSkipped, c.vegetationPolys);
        EXPECT_EQ(r.outsideBuildingSkipped, c.outside);
        EXPECT_EQ(r.outsideBuildingTriangles, c.outsideTriangles);
        EXPECT_EQ(r.bodyExceptions, 0);
        EXPECT_EQ(r.polygonExceptions, 0u);
        if (o.buildingOnly) {
            // What the house holds: nine rooms, the shaft, the holes of 20 doors and windows and
            // the skylight's; ten trees of three foliage cards; the site around the house left out.
            EXPECT_EQ(c.zones, 9);
            EXPECT_EQ(c.site, 1);
            EXPECT_EQ(c.vegetationPolys, 30u);
            for (const char* name :
                 {"Tree 1", "Tree 10", "Road", "Driveway", "Car Parking", "Neighbour Pad"})
                EXPECT_EQ(c.outsideNames.count(name), 1u) << name;
            for (const char* name :
                 {"Sofa", "Dining Table", "Pendant Lamp Living", "Slab Ground Floor"})
                EXPECT_EQ(c.outsideNames.count(name), 0u) << name;
        }

        const auto glb = ParseGlb(r.glb);
        ASSERT_TRUE(glb);
        EXPECT_GT(r.stats.textures, 0u);
        bool mask = false;
        for (const auto& m : glb->json["materials"]) mask |= m.value("alphaMode", "") == "MASK";
        EXPECT_EQ(mask, !o.excludeVegetation)
            << "the foliage is the MASK material when it is exported";
        std::string out;
        EXPECT_TRUE(ValidateGlb(r.glb, root / (o.buildingOnly ? "house.glb" : "site.glb"), &out))
            << out;
    }
}

}  // namespace
}  // namespace mxtest
