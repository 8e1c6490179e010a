/*
 * Supplies the shared parts from which sample projects are built: materials, walls with their
 * openings, trees, zones, and the final save. AddPalette comes first for a builder, because the
 * other functions take the material indexes it returns, and those belong to that builder alone.
 * Walls depend on one another: the caller gathers the joints of all walls before adding the first,
 * so that walls which meet share their corner points. Geometry goes straight into the
 * ProjectBuilder, and WriteSample saves the project built from it.
 */
#include <algorithm>
#include <cmath>

#include "Project/ProjectFile.h"
#include "Samplegen.h"
#include "Textures.h"

namespace samplegen {

using vfsim::ProjectBuilder;
using vfsim::Rgb;

namespace {

// The image is taken by value so its pixel buffer can be moved on. The move leaves the size and
// alpha flag untouched, so reading them in the same call is fine.
UInt32 Tex(ProjectBuilder& pb, const char* name, Image im) {
    return pb.AddTexturePixels(name, im.width, im.height, std::move(im.rgba), im.hasAlpha);
}

// A material attribute and the model material of the same name.
UInt32 Mat(ProjectBuilder& pb, const char* name, Rgb attr, Int16 transparencyPc,
           UInt32 texture = 0) {
    pb.AddMaterialAttribute(name, attr, transparencyPc);
    // The attribute holds a whole percentage and the model a fraction: 70 becomes 0.7. The index
    // returned is the model material's, which is the one polygons refer to.
    return pb.AddModelMaterial(name, attr, transparencyPc / 100.0, texture);
}

// One whose model colour or transparency differs from the attribute's.
UInt32 MatDiffering(ProjectBuilder& pb, const char* name, Rgb attr, Int16 transparencyPc, Rgb model,
                    double modelTransparency, UInt32 texture = 0) {
    // Two different units side by side: transparencyPc is a percentage and modelTransparency a
    // fraction. Tinted glass, for example, has 55 in the attribute and 0.4 in the model.
    pb.AddMaterialAttribute(name, attr, transparencyPc);
    return pb.AddModelMaterial(name, model, modelTransparency, texture);
}

}  // namespace

// Textures are added first because each textured material needs its texture's index. The result is
// valid only for the builder passed in, so a second builder needs its own call.
Palette AddPalette(ProjectBuilder& pb) {
    const UInt32 tBrick = Tex(pb, "brick-red", BrickTexture());
    const UInt32 tRoof = Tex(pb, "roof-tiles", RoofTileTexture());
    const UInt32 tStone = Tex(pb, "stone-relief", StoneReliefTexture());
    const UInt32 tLeaves = Tex(pb, "leaves-cutout", LeavesTexture());
    const UInt32 tGrass = Tex(pb, "grass", GrassTexture());
    const UInt32 tPaving = Tex(pb, "paving", PavingTexture());
    const UInt32 tOak = Tex(pb, "oak", OakTexture());
    const UInt32 tFacade = Tex(pb, "facade-render", FacadeTexture());
    Palette p{};
    p.brick = Mat(pb, "Brick - Red", {0.62, 0.27, 0.2}, 0, tBrick);
    p.plaster = MatDiffering(pb, "Plaster - White", {0.93, 0.92, 0.88}, 0, {0.88, 0.88, 0.86}, 0.0);
    // Attribute and model differ by just 0.005 in red, little more than one step of 255. It is a
    // near match, unlike the aluminium below, whose colours are clearly apart.
    p.concrete =
        MatDiffering(pb, "Concrete - Smooth", {0.7, 0.7, 0.68}, 0, {0.705, 0.7, 0.68}, 0.0);
    p.roofTiles = Mat(pb, "Roof Tiles - Terracotta", {0.66, 0.3, 0.2}, 0, tRoof);
    p.stone = Mat(pb, "Stone Cladding", {0.55, 0.53, 0.5}, 0, tStone);
    p.glass = Mat(pb, "Glass - Clear", {0.75, 0.85, 0.9}, 70);
    p.glassTinted =
        MatDiffering(pb, "Glass - Tinted", {0.35, 0.45, 0.5}, 55, {0.35, 0.45, 0.5}, 0.4);
    p.oak = Mat(pb, "Timber - Oak", {0.65, 0.48, 0.3}, 0, tOak);
    p.aluminium =
        MatDiffering(pb, "Aluminium - Anodised", {0.8, 0.81, 0.83}, 0, {0.62, 0.63, 0.66}, 0.0);
    p.anthracite = Mat(pb, "Paint - Anthracite", {0.22, 0.23, 0.25}, 0);
    p.grass = Mat(pb, "Grass - Meadow", {0.35, 0.55, 0.25}, 0, tGrass);
    p.paving = Mat(pb, "Paving - Concrete Blocks", {0.6, 0.58, 0.55}, 0, tPaving);
    p.asphalt = Mat(pb, "Asphalt", {0.2, 0.2, 0.21}, 0);
    p.bark = Mat(pb, "Bark", {0.35, 0.25, 0.18}, 0);
    p.foliage = Mat(pb, "Tree Foliage", {0.3, 0.5, 0.2}, 0, tLeaves);
    p.zoneLiving = Mat(pb, "Zone - Living", {0.95, 0.85, 0.55}, 60);
    p.zoneSleeping = Mat(pb, "Zone - Sleeping", {0.6, 0.75, 0.95}, 60);
    p.zoneService = Mat(pb, "Zone - Service", {0.8, 0.8, 0.8}, 60);
    p.lampGlass = Mat(pb, "Lamp - Frosted Glass", {1.0, 0.98, 0.9}, 30);
    p.steelWhite = Mat(pb, "Steel - Painted White", {0.92, 0.92, 0.92}, 0);
    p.fabric =
        MatDiffering(pb, "Fabric - Sofa Grey", {0.45, 0.46, 0.48}, 0, {0.52, 0.46, 0.48}, 0.0);
    p.survey = Mat(pb, "Survey - Old Building", {1.0, 0.0, 1.0}, 0);
    p.facade = Mat(pb, "Render - Facade", {0.85, 0.82, 0.76}, 0, tFacade);
    // These two have no attribute of the same name; they exist in the model alone.
    p.chrome = pb.AddModelMaterial("GDL Chrome", {0.85, 0.86, 0.88}, 0.0);
    p.carPaint = pb.AddModelMaterial("GDL Car Paint Red", {0.7, 0.05, 0.05}, 0.0);
    // The volume of an opening is in the model but never seen.
    p.openingVoid = pb.AddModelMaterial("Opening Void", {0.5, 0.5, 0.5}, 1.0);
    return p;
}

// Keeps the order of the openings and includes those of kind HoleOnly, which still cut the wall.
std::vector<Hole> HolesOf(const std::vector<OpeningSpec>& openings) {
    std::vector<Hole> holes;
    for (const OpeningSpec& o : openings) holes.push_back(o.hole);
    return holes;
}

// The wall must have a length above zero, since opening positions are divided by it. The joints
// should hold the points of all walls that may touch this one, gathered beforehand; a missing
// neighbour means its corners are not considered in this wall's body.
void AddWall(ProjectBuilder& pb, const Palette& pal, UInt32 wallLayer, UInt32 openingLayer,
             const WallSpec& w, const std::vector<OpeningSpec>& openings, const std::string& name,
             const Joints& joints) {
    const std::vector<Hole> holes = HolesOf(openings);
    // Only the joints near the wall can touch it: a short list keeps large cities quick.
    Joints own;
    AddWallJoints(w, holes, &own);
    // Box around the wall's own points, widened one point at a time. It starts from own[0], so
    // AddWallJoints must have produced at least one point.
    Vec3 lo = own[0], hi = own[0];
    for (const Vec3& p : own)
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    for (const Vec3& p : joints) {
        bool in = true;
        // The margin of 1e-6 keeps points that lie on the box's faces but differ by rounding. When
        // the wall's own points are in joints too, they are added a second time, so own can hold
        // duplicates.
        for (int k = 0; k < 3; ++k) in = in && p[k] >= lo[k] - 1e-6 && p[k] <= hi[k] + 1e-6;
        if (in) own.push_back(p);
    }
    auto& wall = pb.AddElement(API_WallID, wallLayer).Name(name).Origin(P(w.x0, w.y0, w.z0));
    WallBody(wall.AddComponent(1).AddBody(), w, holes, own);
    for (const OpeningSpec& o : openings) {
        // The hole is already cut into the wall body; this kind gets no door or window element.
        if (o.kind == OpeningSpec::HoleOnly) continue;
        const bool door = o.kind == OpeningSpec::Door;
        const double len = w.Length();
        // Distance from the wall's start to the middle of the opening. With offset 2.0 and width
        // 1.3 it is 2.65, and on a wall of length 10 the origin lies 26.5 percent of the way from
        // start to end, at sill height.
        const double s = o.hole.offset + o.hole.width * 0.5;
        auto& e = pb.AddElement(door ? API_DoorID : API_WindowID, openingLayer)
                      .Name(o.name)
                      .Origin(P(w.x0 + (w.x1 - w.x0) * s / len, w.y0 + (w.y1 - w.y0) * s / len,
                                w.z0 + o.hole.sill));
        if (door)
            DoorBody(e.AddComponent(13).AddBody(), w, o.hole, pal.anthracite, pal.oak,
                     pal.aluminium);
        else
            WindowBody(e.AddComponent(14).AddBody(), w, o.hole, pal.aluminium, pal.glass);
        HoleBody(e.AddComponent(45).AddBody(), w, o.hole, pal.openingVoid);
    }
}

void AddTree(ProjectBuilder& pb, const Palette& pal, UInt32 layer, double x, double y, double z,
             double height, double crown, const std::string& name) {
    auto& tree = pb.AddElement(API_ObjectID, layer).Name(name).Origin(P(x, y, z));
    auto& body = tree.AddComponent(15).AddBody();
    // The trunk ends above the bottom of the crown so that no gap shows. For a height of 10 the
    // trunk reaches 4.5 with a radius of 0.23, and the leaves run from 2.5 to 10.
    const double trunkTop = z + height * 0.45;
    Cylinder(body, x, y, z, trunkTop, 0.08 + height * 0.015, 8, pal.bark);
    const double z0 = z + height * 0.25, z1 = z + height;
    for (int k = 0; k < 3; ++k) {
        // Three upright cards at 0, 60 and 120 degrees, crossing on the trunk's axis. Half a turn
        // is enough because each card extends to both sides, crown wide in total.
        const double a = 3.14159265358979 * k / 3.0;
        const double dx = std::cos(a) * crown * 0.5, dy = std::sin(a) * crown * 0.5;
        Card(body, P(x - dx, y - dy, z0), P(x + dx, y + dy, z0), P(x + dx, y + dy, z1),
             P(x - dx, y - dy, z1), pal.foliage);
    }
}

// The ring needs at least one point, as the first serves as the element's origin.
void AddZone(ProjectBuilder& pb, UInt32 layer, UInt32 material, const Plan& ring, double z0,
             double z1, const std::string& name) {
    auto& z = pb.AddElement(API_ZoneID, layer).Name(name).Origin(P(ring[0][0], ring[0][1], z0));
    Prism(z.AddComponent(20).AddBody(), ring, z0, z1, material);
}

bool WriteSample(const vfsim::Project& project, const std::filesystem::path& file, bool sideFile,
                 std::string* error) {
    vfsim::SaveOptions options;
    options.geometrySideFile = sideFile;
    options.pretty = false;
    // The result and the error text are passed through from SaveProject, so callers have to check
    // the return value.
    return vfsim::SaveProject(project, file, options, error);
}

}  // namespace samplegen
