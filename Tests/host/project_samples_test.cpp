// The sample projects: they load, hold what the demo needs, keep their counts, are what the
// generator makes today, and vfsim opens them.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "Project/ProjectFile.h"
#include "ProjectFixture.h"
#include "Samplegen.h"

namespace vftest {
namespace {

// The tests read the kept samples from the source tree and write nothing there; freshly generated
// files go under the fixture's root.
const std::filesystem::path kSamples = std::filesystem::path(VF_SOURCE_DIR) / "Samples";

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failed
// load therefore only records the error and hands back a null pointer, so callers check it before
// use.
std::shared_ptr<vfsim::Project> Load(const std::filesystem::path& file) {
    std::string error;
    auto p = vfsim::LoadProject(file, &error);
    EXPECT_TRUE(p) << error;
    return p;
}

// Axis-aligned bounds that start inside out, so the first vertex added sets both lo and hi. A box
// to which nothing was added has a negative size and overlaps no other box.
struct Box {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    // Positions lie flat as x, y, z, so vertex v starts at 3 * v: vertex 2 takes the entries 6, 7
    // and 8. Bodies can be added one after another, and the box grows to hold them all.
    void Add(const vfsim::Body& b) {
        for (UInt32 v = 0; v < b.VertexCount(); ++v)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], b.positions[3 * v + k]);
                hi[k] = std::max(hi[k], b.positions[3 * v + k]);
            }
    }
    double Size(int k) const { return hi[k] - lo[k]; }
};

class ProjectSamplesTest : public HostTest {};

TEST_F(ProjectSamplesTest, DemoHouseHasWhatTheDemoNeeds) {
    auto p = Load(kSamples / "demo-house.json");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Name(), "Demo House.pln");
    EXPECT_FALSE(p->Untitled());
    EXPECT_EQ(p->Window3DName(), "3D / All");
    // These counts are exact. A deliberate change to the demo house must be carried into them,
    // into the tables below and into the output expected in the vfsim test at the end, which
    // repeats 119, 16508 and some of the counts by type.
    EXPECT_EQ(p->Elements().size(), 119u);
    EXPECT_EQ(p->ModelElementCount(), 357u);
    EXPECT_EQ(p->TriangleCount(), 16508u);

    std::map<std::string, int> byType, parts;
    for (const vfsim::Element& e : p->Elements()) {
        ++byType[vfsim::ElemTypeName(e.type)];
        // A component whose part type is API_ZombieElemID is no separate part and stays out of the
        // table.
        for (const vfsim::Component& c : e.components)
            if (c.partType != API_ZombieElemID) ++parts[vfsim::ElemTypeName(c.partType)];
    }
    // Whole maps are compared, so a type that is not listed fails the test just as a wrong count
    // does. The numbers add up to the 119 elements above.
    const std::map<std::string, int> expectedTypes = {
        {"Beam", 6},    {"Column", 4}, {"CurtainWall", 1}, {"Dimension", 1}, {"Door", 10},
        {"Lamp", 1},    {"Mesh", 1},   {"Morph", 1},       {"Object", 24},   {"Opening", 1},
        {"Railing", 2}, {"Roof", 2},   {"Shell", 1},       {"Skylight", 1},  {"Slab", 12},
        {"Stair", 1},   {"Text", 1},   {"Wall", 21},       {"Window", 19},   {"Zone", 9}};
    EXPECT_EQ(byType, expectedTypes);
    const std::map<std::string, int> expectedParts = {{"BeamSegment", 6},
                                                      {"ColumnSegment", 4},
                                                      {"CurtainWallFrame", 9},
                                                      {"CurtainWallPanel", 10},
                                                      {"RailingBaluster", 120},
                                                      {"RailingHandrail", 1},
                                                      {"RailingPost", 13},
                                                      {"RailingRail", 4},
                                                      {"RailingToprail", 4},
                                                      {"RailingToprailEnd", 4},
                                                      {"Riser", 17},
                                                      {"StairStructure", 2},
                                                      {"Tread", 16}};
    EXPECT_EQ(parts, expectedParts);

    // The terrain: 366 x 369 x 20 m; the house about 21 m long.
    Box terrain, walls;
    int hiddenElements = 0, notIn3D = 0;
    for (const vfsim::Element& e : p->Elements()) {
        // Layer numbers count from 1, hence the - 1: layer 1 is the entry at index 0.
        const vfsim::Layer& layer = p->Layers()[e.layer - 1];
        // An element can be out of sight in two ways, through its layer or through its own flag.
        // Each element is counted under one of them at most, and those on a hidden layer must
        // still have shownIn3D set, so that the sample keeps the two cases apart.
        if (!layer.visible) {
            ++hiddenElements;
            EXPECT_TRUE(e.shownIn3D) << e.name << ": hidden only by its layer";
        } else if (!e.shownIn3D && vfsim::Is3DType(e.type)) {
            ++notIn3D;
        }
        for (const vfsim::Component& c : e.components)
            for (const vfsim::Body& b : c.bodies) {
                if (e.type == API_MeshID) terrain.Add(b);
                // Walls on hidden layers are left out, so the house's size is that of its visible
                // walls only.
                if (e.type == API_WallID && layer.visible) walls.Add(b);
            }
    }
    EXPECT_NEAR(terrain.Size(0), 366.0, 1e-9);
    EXPECT_NEAR(terrain.Size(1), 369.0, 1e-9);
    EXPECT_NEAR(terrain.Size(2), 20.0, 1e-9);
    EXPECT_NEAR(walls.Size(0), 21.0, 1e-9);
    EXPECT_NEAR(walls.Size(1), 10.0, 1e-9);
    EXPECT_EQ(hiddenElements, 6);
    EXPECT_EQ(notIn3D, 1);
    const auto mesh = std::find_if(p->Elements().begin(), p->Elements().end(),
                                   [](const auto& e) { return e.type == API_MeshID; });
    // Fatal, because the next check dereferences the iterator.
    ASSERT_NE(mesh, p->Elements().end());
    EXPECT_EQ(mesh->components[0].tessellatedCount, 0u) << "the terrain is a mesh body";

    // Materials: some attribute colours differ from the model's; glass is transparent.
    int differing = 0, withoutAttribute = 0;
    // Model materials and attributes are paired by name. The sample must hold both a pair whose
    // values disagree and a model material with no attribute of its name, so both cases are
    // counted.
    for (const vfsim::ModelMaterial& m : p->ModelMaterials()) {
        auto a = std::find_if(p->Materials().begin(), p->Materials().end(),
                              [&](const auto& x) { return x.name == m.name; });
        if (a == p->Materials().end()) {
            ++withoutAttribute;
            continue;
        }
        // The attribute gives transparency in percent and the model as a fraction, so 70 is
        // compared as 0.70. A gap of more than 0.01 in red or in transparency counts as a
        // difference.
        if (std::fabs(a->surface.r - m.surface.r) > 0.01 ||
            std::fabs(a->transparencyPc / 100.0 - m.transparency) > 0.01)
            ++differing;
        if (m.name == "Glass - Clear") {
            EXPECT_EQ(a->transparencyPc, 70);
        }
    }
    // Lower bounds, so further materials of either kind can be added to the sample without
    // touching the test.
    EXPECT_GE(differing, 3);
    EXPECT_GE(withoutAttribute, 2);
}

TEST_F(ProjectSamplesTest, DemoHouseTexturesCoverEveryAlphaCase) {
    auto p = Load(kSamples / "demo-house.json");
    ASSERT_TRUE(p);
    // The shares of cut (alpha 0..16) and mid-tone (17..239) pixels decide how a texture's alpha is
    // read: without alpha, all 255, a soft gradient, a cut-out.
    struct Expect {
        bool hasAlpha;
        bool cutout;  // cut share > 0.1 % and mid share <= 10 %
        bool gradient;
    };
    // The first two entries differ only in hasAlpha: roof-tiles has an alpha channel, but each
    // pixel in it must be 255, so having a channel does not by itself make a texture transparent.
    const std::map<std::string, Expect> expected = {{"brick-red", {false, false, false}},
                                                    {"roof-tiles", {true, false, false}},
                                                    {"stone-relief", {true, false, true}},
                                                    {"leaves-cutout", {true, true, false}}};
    for (const auto& [key, e] : expected) {
        const std::string name = key;  // a structured binding cannot be captured by clang 14
        auto t = std::find_if(p->Textures().begin(), p->Textures().end(),
                              [&](const auto& x) { return x.name == name; });
        ASSERT_NE(t, p->Textures().end()) << name;
        EXPECT_EQ(t->hasAlpha, e.hasAlpha) << name;
        // Four bytes per pixel. Widening the width to size_t first keeps the product from being
        // worked out in a narrower type.
        std::vector<UChar> px(static_cast<size_t>(t->width) * t->height * 4);
        std::string error;
        ASSERT_TRUE(t->ReadArgb(px.data(), &error)) << error;
        size_t cut = 0, mid = 0, opaque = 0;
        // Alpha is the first byte of each ARGB pixel, so the step of 4 goes from alpha to alpha.
        for (size_t i = 0; i < px.size(); i += 4) {
            cut += px[i] <= 16;
            mid += px[i] >= 17 && px[i] <= 239;
            // Values from 240 to 254 fall into none of the three counts. They make a texture
            // neither cut-out nor gradient, yet they fail the check for full opacity below.
            opaque += px[i] == 255;
        }
        const double n = static_cast<double>(px.size() / 4);
        // Dividing by a double keeps the shares from being cut to whole numbers. For example, of
        // 10000 pixels at least 11 must be cut, since 10 give exactly 0.001, and at most 1000 may
        // be mid-tone for a cut-out; from 1001 on the texture is a gradient.
        EXPECT_EQ(cut / n > 0.001 && mid / n <= 0.1, e.cutout) << name;
        EXPECT_EQ(mid / n > 0.1, e.gradient) << name;
        if (!e.cutout && !e.gradient) {
            EXPECT_EQ(opaque, px.size() / 4) << name;
        }
    }
    // Trees: an untextured trunk and cut-out foliage in one element.
    int trees = 0;
    for (const vfsim::Element& e : p->Elements()) {
        // With a start position of 0, rfind looks at the beginning of the name only, which makes
        // this a prefix test.
        if (e.name.rfind("Tree ", 0) != 0) continue;
        ++trees;
        std::set<std::string> materials;
        for (const vfsim::Body& b : e.components[0].bodies)
            for (UInt32 q = 0; q < b.PolygonCount(); ++q) {
                const vfsim::PolygonRec& r = b.polygons[q];
                // Material and texture numbers count from 1, and texture 0 means none. A polygon
                // thus gives "Bark" when untextured and "Tree Foliage+leaves-cutout" when
                // textured.
                materials.insert(p->ModelMaterials()[r.material - 1].name +
                                 (r.texture ? "+" + p->Textures()[r.texture - 1].name : ""));
            }
        // The set must match exactly, so each tree needs both materials, and no polygon may carry
        // a third pairing.
        EXPECT_EQ(materials, (std::set<std::string>{"Bark", "Tree Foliage+leaves-cutout"}))
            << e.name;
    }
    EXPECT_EQ(trees, 10);
}

TEST_F(ProjectSamplesTest, CitySmallLoadsFromItsSideFile) {
    auto p = Load(kSamples / "city-small.json");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Elements().size(), 1253u);
    EXPECT_EQ(p->ModelElementCount(), 2255u);
    EXPECT_EQ(p->TriangleCount(), 139048u);
    // Its geometry lies in one buffer: a small part of memory beyond the vertex and index data.
    EXPECT_GT(p->GeometryBytes(), 4'000'000u);
}

// The convex parts of an element's bodies as rings of positions.
using Ring = std::vector<vfsim::Vec3>;
// Part k owns the corners from convexStart[k] up to, but not including, convexStart[k + 1], so
// convexStart needs one entry more than there are parts. With starts 0, 4, 8, part 1 has the
// corners 4 to 7. The first corner is not repeated at the end of a ring; users close it
// themselves.
std::vector<Ring> PartsOf(const vfsim::Element& e) {
    std::vector<Ring> parts;
    for (const vfsim::Component& c : e.components)
        for (const vfsim::Body& b : c.bodies)
            for (UInt32 k = 0; k < b.ConvexCount(); ++k) {
                Ring r;
                for (UInt32 n = b.convexStart[k]; n < b.convexStart[k + 1]; ++n)
                    r.push_back(b.Position(b.corners[n].vertex));
                parts.push_back(r);
            }
    return parts;
}

double Dot(const vfsim::Vec3& a, const vfsim::Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
vfsim::Vec3 Sub(const vfsim::Vec3& a, const vfsim::Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// Whether p lies on the segment a-b away from both ends: the corner another part's edge passes.
bool InsideEdge(const vfsim::Vec3& p, const vfsim::Vec3& a, const vfsim::Vec3& b) {
    // Measures how far along the edge p lies and then how far off it. For a = (0,0,0), b = (4,0,0)
    // and p = (1,0,0), len is 4, s is 4 / 4 = 1 and off is zero, so p is inside. For p = (4,0,0),
    // s is 4 and p counts as the end, which is a properly shared corner.
    const vfsim::Vec3 d = Sub(b, a), ap = Sub(p, a);
    const double len = std::sqrt(Dot(d, d));
    // An edge with no length has no inside, and dividing by len below would fail.
    if (len < 1e-9) return false;
    const double s = Dot(ap, d) / len;
    if (s <= 1e-6 || s >= len - 1e-6) return false;
    // Takes away the part of ap that runs along the edge; what remains is the offset at right
    // angles to it.
    const vfsim::Vec3 off = Sub(ap, {d[0] * s / len, d[1] * s / len, d[2] * s / len});
    // The squared distance is compared, so 1e-12 here is the same tolerance of 1e-6 as along the
    // edge.
    return Dot(off, off) < 1e-12;
}

// Corners of the walls' parts that lie inside an edge of a part of the same or a touching wall.
std::vector<std::string> TJunctions(const std::vector<const vfsim::Element*>& walls) {
    std::vector<std::vector<Ring>> parts;
    std::vector<Box> boxes;
    for (const vfsim::Element* e : walls) {
        parts.push_back(PartsOf(*e));
        boxes.emplace_back();
        for (const vfsim::Component& c : e->components)
            for (const vfsim::Body& b : c.bodies) boxes.back().Add(b);
    }
    // A cheap test of bounding boxes that spares distant walls the comparison of each corner with
    // each edge. The slack of 1e-6 matches InsideEdge, so walls that only just meet are still
    // compared.
    auto touch = [&](size_t i, size_t j) {
        for (int k = 0; k < 3; ++k)
            if (boxes[i].lo[k] > boxes[j].hi[k] + 1e-6 || boxes[j].lo[k] > boxes[i].hi[k] + 1e-6)
                return false;
        return true;
    };
    std::vector<std::string> found;
    // Goes through ordered pairs, because a corner of j in an edge of i says nothing of the
    // reverse. The pair i == j is kept on purpose: it finds parts of one wall that do not share
    // their corners.
    for (size_t i = 0; i < walls.size(); ++i)
        for (size_t j = 0; j < walls.size(); ++j) {
            if (!touch(i, j)) continue;
            // Neighbouring parts repeat their corners, and the set keeps each exact position once.
            // An edge that two parts share is still walked twice, so one corner can be reported
            // more than once.
            std::set<std::array<double, 3>> corners;
            for (const Ring& r : parts[j]) corners.insert(r.begin(), r.end());
            for (const Ring& r : parts[i])
                for (size_t k = 0; k < r.size(); ++k)
                    for (const auto& p : corners)
                        if (InsideEdge(p, r[k], r[(k + 1) % r.size()]))
                            found.push_back(walls[j]->name + " corner inside an edge of " +
                                            walls[i]->name + " at " + std::to_string(p[0]) + ", " +
                                            std::to_string(p[1]) + ", " + std::to_string(p[2]));
        }
    return found;
}

// The pointers lead into the project's own elements, so the project must outlive the list. An
// empty prefix matches each wall.
std::vector<const vfsim::Element*> WallsNamed(const vfsim::Project& p, const std::string& prefix) {
    std::vector<const vfsim::Element*> walls;
    for (const vfsim::Element& e : p.Elements())
        if (e.type == API_WallID && e.name.rfind(prefix, 0) == 0) walls.push_back(&e);
    return walls;
}

TEST_F(ProjectSamplesTest, WallsShareEveryCornerWithTheWallsTheyMeet) {
    auto house = Load(kSamples / "demo-house.json");
    auto city = Load(kSamples / "city-small.json");
    ASSERT_TRUE(house && city);
    // The house's walls, storeys, partitions and gables; a city building's walls all in one.
    const std::vector<std::pair<const vfsim::Project*, std::string>> groups = {
        {house.get(), ""}, {city.get(), "B1 Wall"}, {city.get(), "B2 Wall"}};
    for (const auto& [project, prefix] : groups) {
        const auto walls = WallsNamed(*project, prefix);
        // Without walls TJunctions finds nothing and the test would pass for no reason, so a
        // renamed wall must fail here.
        ASSERT_GE(walls.size(), 8u) << prefix;
        const auto found = TJunctions(walls);
        // Reports every junction found instead of stopping at the first, as the positions together
        // show which walls were split wrongly.
        for (const auto& f : found) ADD_FAILURE() << f;
    }
}

// Whether the point (y, z) on the plane x = const is covered by a part of the walls there.
bool Covered(const std::vector<const vfsim::Element*>& walls, double x, double y, double z) {
    for (const vfsim::Element* e : walls)
        for (const Ring& r : PartsOf(*e)) {
            bool onPlane = true;
            // A part counts only if all its corners lie in the plane, which picks out the faces on
            // that end of the building and skips those that merely touch it.
            for (const auto& v : r) onPlane = onPlane && std::fabs(v[0] - x) < 1e-6;
            if (!onPlane) continue;
            int sign = 0;
            bool inside = true;
            for (size_t k = 0; k < r.size() && inside; ++k) {
                const auto& a = r[k];
                const auto& b = r[(k + 1) % r.size()];
                // The sign tells on which side of the edge the point lies. For the square (0,0),
                // (2,0), (2,2), (0,2) in y and z, the point (1,1) gives 2 on the first edge and a
                // positive value on the others. The point (3,1) gives 2 and then -2 on the second
                // edge, so it is outside.
                const double c = (b[1] - a[1]) * (z - a[2]) - (b[2] - a[2]) * (y - a[1]);
                // A point on the line of an edge has no side there, so the other edges decide and
                // the border counts as covered.
                if (std::fabs(c) < 1e-12) continue;
                const int s = c > 0 ? 1 : -1;
                // Only agreement between the edges matters, not the sign itself, so the parts may
                // run either way round.
                inside = sign == 0 || s == sign;
                sign = s;
            }
            // If no edge gave a sign, the ring has no area and covers nothing.
            if (inside && sign != 0) return true;
        }
    return false;
}

TEST_F(ProjectSamplesTest, PitchedCityRoofsHaveGableWalls) {
    auto city = Load(kSamples / "city-small.json");
    ASSERT_TRUE(city);
    int pitched = 0;
    for (const vfsim::Element& roof : city->Elements()) {
        // The text before " Roof S" is the building's tag, which then finds the walls of the same
        // building by their names.
        const auto at = roof.name.find(" Roof S");
        if (roof.type != API_RoofID || at == std::string::npos) continue;
        ++pitched;
        const std::string tag = roof.name.substr(0, at);
        const auto walls = WallsNamed(*city, tag + " Wall ");
        Box plan, plate;
        for (const vfsim::Element* w : walls)
            for (const vfsim::Body& b : w->components[0].bodies) plan.Add(b);
        for (const vfsim::Body& b : roof.components[0].bodies) plate.Add(b);
        // The end triangle: the eaves at the top of the walls, the apex under the ridge.
        const double top = roof.origin[2], y0 = plan.lo[1], y1 = plan.hi[1], ym = plate.hi[1];
        // Of the plate's vertices at the ridge, the lowest gives the underside, which is as high
        // as the gable wall has to reach.
        double apex = 1e300;
        for (const vfsim::Body& b : roof.components[0].bodies)
            for (UInt32 v = 0; v < b.VertexCount(); ++v)
                if (std::fabs(b.Position(v)[1] - ym) < 1e-6)
                    apex = std::min(apex, b.Position(v)[2]);
        // Guards the samples below: with hardly any rise the triangle would be too flat for them
        // to tell a gable from a plain wall. It also fails if no vertex were found at a usable
        // height above the eaves.
        ASSERT_GT(apex, top + 1.0) << tag;
        // Each row sums to 1 and weighs the two eaves and the apex, so the four points lie inside
        // the triangle: its middle and one near each corner.
        const double weights[][3] = {
            {1 / 3.0, 1 / 3.0, 1 / 3.0}, {0.8, 0.1, 0.1}, {0.1, 0.8, 0.1}, {0.1, 0.1, 0.8}};
        for (double x : {plan.lo[0], plan.hi[0]})
            for (const auto& w : weights) {
                // With y0 = 0, y1 = 10, ym = 5, top = 6 and apex = 9, the last row gives y = 0 + 1
                // + 4 = 5 and z = 0.2 * 6 + 0.8 * 9 = 8.4, just under the apex.
                const double y = w[0] * y0 + w[1] * y1 + w[2] * ym,
                             z = (w[0] + w[1]) * top + w[2] * apex;
                EXPECT_TRUE(Covered(walls, x, y, z))
                    << tag << " gable at x " << x << ", y " << y << ", z " << z << " is open";
            }
    }
    // Makes sure the loop really met pitched roofs, since it would pass without any.
    EXPECT_GE(pitched, 2);
}

// Corner by corner: what the model gives for every corner, within rounding (builds with other
// compilers or optimisation may round a last bit differently, which changes no figure here).
void ExpectSameModel(const vfsim::Project& a, const vfsim::Project& b) {
    // The sizes are compared first because the loops below run to the counts of a and index b with
    // them. A failed ASSERT leaves only this function; the caller asks HasFatalFailure.
    ASSERT_EQ(a.Elements().size(), b.Elements().size());
    ASSERT_EQ(a.Textures().size(), b.Textures().size());
    for (size_t t = 0; t < a.Textures().size(); ++t) {
        const auto& x = a.Textures()[t];
        const auto& y = b.Textures()[t];
        ASSERT_EQ(x.name, y.name);
        ASSERT_EQ(x.width, y.width);
        ASSERT_EQ(x.height, y.height);
        ASSERT_EQ(x.hasAlpha, y.hasAlpha);
        std::vector<UChar> px(static_cast<size_t>(x.width) * x.height * 4), py(px.size());
        std::string error;
        ASSERT_TRUE(x.ReadArgb(px.data(), &error)) << error;
        ASSERT_TRUE(y.ReadArgb(py.data(), &error)) << error;
        int worst = 0;
        for (size_t i = 0; i < px.size(); ++i)
            worst = std::max(worst, std::abs(int(px[i]) - int(py[i])));
        // Each byte may be off by one step of 255, which allows for rounding in the drawn pixels.
        EXPECT_LE(worst, 1) << x.name;
    }
    // Elements are paired by position, so their order is part of what must stay the same.
    for (size_t i = 0; i < a.Elements().size(); ++i) {
        const vfsim::Element& x = a.Elements()[i];
        const vfsim::Element& y = b.Elements()[i];
        ASSERT_EQ(x.guid, y.guid) << x.name;
        ASSERT_EQ(x.name, y.name);
        ASSERT_EQ(x.type, y.type) << x.name;
        ASSERT_EQ(x.layer, y.layer) << x.name;
        ASSERT_EQ(x.components.size(), y.components.size()) << x.name;
        for (size_t c = 0; c < x.components.size(); ++c) {
            ASSERT_EQ(x.components[c].modelType, y.components[c].modelType) << x.name;
            ASSERT_EQ(x.components[c].guid, y.components[c].guid) << x.name;
            ASSERT_EQ(x.components[c].bodies.size(), y.components[c].bodies.size()) << x.name;
            for (size_t k = 0; k < x.components[c].bodies.size(); ++k) {
                const vfsim::Body& bx = x.components[c].bodies[k];
                const vfsim::Body& by = y.components[c].bodies[k];
                ASSERT_EQ(bx.tessellated, by.tessellated) << x.name;
                ASSERT_TRUE(bx.convexStart.size() == by.convexStart.size() &&
                            std::equal(bx.convexStart.begin(), bx.convexStart.end(),
                                       by.convexStart.begin()))
                    << x.name;
                ASSERT_EQ(bx.polygons.size(), by.polygons.size()) << x.name;
                for (size_t q = 0; q < bx.polygons.size(); ++q) {
                    ASSERT_EQ(bx.polygons[q].firstConvex, by.polygons[q].firstConvex) << x.name;
                    ASSERT_EQ(bx.polygons[q].material, by.polygons[q].material) << x.name;
                    ASSERT_EQ(bx.polygons[q].texture, by.polygons[q].texture) << x.name;
                }
                // Each side is read through its own indices, so the two models may number their
                // vertices, normals and texture coordinates differently as long as each corner
                // ends up with the same values. Positions are held to 1e-9, normals and texture
                // coordinates to the coarser 1e-5.
                for (size_t n = 0; n < bx.corners.size(); ++n) {
                    const vfsim::Corner& u = bx.corners[n];
                    const vfsim::Corner& v = by.corners[n];
                    for (int d = 0; d < 3; ++d) {
                        ASSERT_NEAR(bx.positions[3 * u.vertex + d], by.positions[3 * v.vertex + d],
                                    1e-9)
                            << x.name;
                        ASSERT_NEAR(bx.normals[3 * u.normal + d], by.normals[3 * v.normal + d],
                                    1e-5)
                            << x.name;
                    }
                    if (!bx.uvs.empty()) {
                        ASSERT_NEAR(bx.uvs[2 * u.uv], by.uvs[2 * v.uv], 1e-5) << x.name;
                        ASSERT_NEAR(bx.uvs[2 * u.uv + 1], by.uvs[2 * v.uv + 1], 1e-5) << x.name;
                    }
                }
            }
        }
    }
}

TEST_F(ProjectSamplesTest, SamplesAreWhatTheGeneratorMakes) {
    std::string error;
    ASSERT_TRUE(samplegen::WriteSample(*samplegen::BuildDemoHouse(), root / "demo-house.json",
                                       false, &error))
        << error;
    samplegen::CityOptions small;
    // A target and not an exact count: the kept city has 139048 triangles. Changing it makes a
    // different city, so it must agree with how the kept sample was made.
    small.targetTriangles = 100000;
    ASSERT_TRUE(samplegen::WriteSample(*samplegen::BuildCity(small), root / "city-small.json", true,
                                       &error))
        << error;
    for (const char* f : {"demo-house.json", "city-small.json"}) {
        // Both sides go through the same loader, so the comparison is of what a reader gets and
        // not of the files' bytes.
        auto made = Load(root / f);
        auto kept = Load(kSamples / f);
        ASSERT_TRUE(made && kept);
        ExpectSameModel(*made, *kept);
        if (HasFatalFailure())
            ADD_FAILURE()
                << f
                << " is not what samplegen makes: run `cmake --build build/dev --target samples`";
    }
}

TEST_F(ProjectSamplesTest, VfsimOpensTheDemoHouseAndCountsItsElements) {
    // The plan comes first so that the plain "window 3d" has to switch back, which must give the
    // project's own 3D window; the last line then asks for another by name.
    const std::string script = "project\nwindow plan\nwindow 3d\nwindow 3d \"3D / Custom\"\n";
    // HOME points to the fixture's directory, so the result does not depend on the home of whoever
    // runs the test.
    auto r = RunProgram({VF_VFSIM_PATH, "--addon", VF_BUNDLE_PATH, "--project",
                         (kSamples / "demo-house.json").string(), "--script", "-"},
                        script, std::chrono::seconds(120), {"HOME=" + home.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(
        r.out.find(
            "[vfsim] opened Demo House.pln: 119 elements, 16508 triangles; window 3d \"3D / All\""),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[vfsim] project \"Demo House.pln\": 119 elements"), std::string::npos)
        << r.out;
    // The spaces are part of the match: a change of column width breaks these lines, and the two
    // in front keep "Wall" from matching the row for "CurtainWall".
    EXPECT_NE(r.out.find("  Wall                   21"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Window                 19"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  RailingBaluster        120"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[vfsim] current window: plan \"1. Ground Floor\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[vfsim] current window: 3D \"3D / All\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[vfsim] current window: 3D \"3D / Custom\""), std::string::npos) << r.out;

    // The two runs below have no project to work with, one because the file does not exist and one
    // because none was opened. Each must both say so and end with a non-zero exit code, so that a
    // script's caller notices.
    auto bad = RunProgram({VF_VFSIM_PATH, "--addon", VF_BUNDLE_PATH, "--script", "-"},
                          "open " + (root / "none.json").string() + "\n", std::chrono::seconds(120),
                          {"HOME=" + home.string()});
    EXPECT_NE(bad.exitCode, 0) << bad.out;
    EXPECT_NE(bad.out.find("none.json: cannot open the file"), std::string::npos) << bad.out;
    auto none = RunProgram({VF_VFSIM_PATH, "--addon", VF_BUNDLE_PATH, "--script", "-"}, "project\n",
                           std::chrono::seconds(120), {"HOME=" + home.string()});
    EXPECT_NE(none.exitCode, 0);
    EXPECT_NE(none.out.find("no project is open"), std::string::npos) << none.out;
}

}  // namespace
}  // namespace vftest
