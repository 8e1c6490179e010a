// The demo house: a two-storey brick house, 21 m x 10 m, with a porch and balcony, a west
// terrace with a pergola, a curtain-wall living-room facade, a pitched tiled roof with a
// skylight, a stair and railings, rooms as zones, furniture, and its site: a terrain mesh of
// 366 x 369 x 20 m, a road, a driveway, parking, a neighbour's pad, cars, benches and trees.
// An old survey on a hidden layer lies inside the house and must never show.
#include <algorithm>
#include <cmath>

#include "Samplegen.h"

namespace samplegen {

using vfsim::ProjectBuilder;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Cubic ease 3t^2 - 2t^3. Its slope is zero at both ends, so a blend starts and stops without a
// crease. Input outside 0 to 1 is clamped first: 0.25 gives 0.156, 0.5 gives 0.5, and 1.3 gives 1.
double Smooth(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Distance from (x, y) to the rectangle [x0, x1] x [y0, y1] (0 inside).
double RectDistance(double x, double y, double x0, double y0, double x1, double y1) {
    // On each axis at most one of the two differences is positive, and the 0.0 covers the stretch
    // between the edges. For (16, 12) and the house plot below, dx = 16 - 13 = 3 and dy = 12 - 8 =
    // 4, so the distance is 5.
    const double dx = std::max({x0 - x, 0.0, x - x1}), dy = std::max({y0 - y, 0.0, y - y1});
    return std::hypot(dx, dy);
}

// How much the terrain is levelled at (x, y): 1 on the house plot, the road, the parking and the
// neighbour's pad, fading out around them.
double Levelled(double x, double y) {
    // Full levelling reaches 4 m beyond the plot and fades to nothing 18 m further out, at 22 m;
    // at 13 m the weight is 0.5. The lines below work the same way with their own margin and fade
    // width. Taking the maximum keeps the weight within 0 to 1 where zones overlap.
    double w = Smooth(1.0 - (RectDistance(x, y, -16, -12, 13, 8) - 4.0) / 18.0);
    // The road is a strip about y = -38 with no limit in x. Full weight reaches 5 m to either
    // side, 1 m past the edges of the road slab, and ends at 15 m.
    w = std::max(w, Smooth(1.0 - (std::fabs(y + 38.0) - 5.0) / 10.0));
    // This rectangle and the two below repeat the plan rings of the parking, the neighbour's pad
    // and the driveway slabs in BuildDemoHouse. Move a slab and its rectangle together, or hills
    // can rise through the slab.
    w = std::max(w, Smooth(1.0 - (RectDistance(x, y, -62, -33, -38, -20) - 2.0) / 10.0));
    w = std::max(w, Smooth(1.0 - (RectDistance(x, y, 68, 38, 97, 64) - 3.0) / 12.0));
    w = std::max(w, Smooth(1.0 - (RectDistance(x, y, 0, -34, 4, -8) - 1.0) / 6.0));
    return w;
}

// Three waves of different length and direction plus a slight tilt. The result depends on the
// position alone, with no random numbers, so the terrain is the same on each run.
double Hills(double x, double y) {
    return 6.0 * std::sin(x / 37.0 + 0.3) * std::cos(y / 41.0 - 0.2) +
           4.0 * std::sin(x / 19.0 + y / 23.0) + 2.5 * std::cos(x / 11.3 - y / 13.7) + 0.03 * x -
           0.02 * y;
}

// A height field computed on demand rather than stored. lo and hi must be filled from Raw before
// Height or At is called, because Height divides by them; MakeTerrain does that.
struct Terrain {
    // These count cells, not vertices, so valid indices run from 0 to nx and ny inclusive: 62 x 63
    // vertices.
    int nx = 61, ny = 62;
    // The origin is minus half the size, which centres the mesh on (0, 0): 61 x 6 m = 366 m in x,
    // and 62 rows make 369 m in y.
    double x0 = -183.0, y0 = -184.5, sx = 6.0, sy = 369.0 / 62.0;
    double lo = 0, hi = 0;  // extremes of the raw height field
    double Raw(int i, int j) const {
        const double x = x0 + sx * i, y = y0 + sy * j;
        // A weight of 1 cancels the hills completely, so levelled ground has a raw height of
        // exactly 0. Raw reads neither lo nor hi, which is why it can be used to find them.
        return Hills(x, y) * (1.0 - Levelled(x, y));
    }
    // Heights scaled so that the field spans -6 .. 14 m exactly; levelled ground sits 5 cm
    // below the house's floor level.
    double Height(int i, int j) const {
        const double r = Raw(i, j);
        const double x = x0 + sx * i, y = y0 + sy * j;
        // The two signs are scaled separately so that 0 stays 0 and levelled ground does not
        // shift. A raw height of hi becomes 14 and one of lo becomes -6. One common scale and
        // offset would lift the plot away from the house.
        const double h = r >= 0 ? r * 14.0 / hi : r * 6.0 / -lo;
        // The drop fades with the same weight as the levelling, so no step appears at the border
        // of a zone. It also keeps the ground from coinciding with the slab tops at z = 0.
        return h - 0.05 * Levelled(x, y);
    }
    double At(double x, double y) const {  // bilinear, for placing things on the ground
        // Points outside the terrain take the height at its edge. The 1e-9 keeps the index at nx -
        // 1 or ny - 1 at the far border, so that i + 1 and j + 1 are still grid vertices.
        const double fi = std::clamp((x - x0) / sx, 0.0, double(nx) - 1e-9),
                     fj = std::clamp((y - y0) / sy, 0.0, double(ny) - 1e-9);
        const int i = int(fi), j = int(fj);
        const double u = fi - i, v = fj - j;
        // The four weights add up to 1. At (-40, 30), i = 23 with u = 0.83 and j = 36 with v =
        // 0.04, so the vertices at i = 24 on row 36 count most. The mesh splits a cell into two
        // triangles, so its surface can differ a little from this value inside a cell.
        return Height(i, j) * (1 - u) * (1 - v) + Height(i + 1, j) * u * (1 - v) +
               Height(i, j + 1) * (1 - u) * v + Height(i + 1, j + 1) * u * v;
    }
};

// First of two passes over the field: it finds the raw extremes, after which Height and At can be
// used.
Terrain MakeTerrain() {
    Terrain t;
    // Starting at 0 guarantees lo <= 0 <= hi, which the scaling by sign in Height relies on.
    t.lo = 0, t.hi = 0;
    for (int j = 0; j <= t.ny; ++j)
        for (int i = 0; i <= t.nx; ++i) {
            t.lo = std::min(t.lo, t.Raw(i, j));
            t.hi = std::max(t.hi, t.Raw(i, j));
        }
    return t;
}

// Adds the grid's vertices with their normals once, then builds the cells from those shared
// corners, so shading runs smoothly from one cell to the next.
void TerrainBody(BodyBuilder& b, const Terrain& t, UInt32 material) {
    // Row by row, nx + 1 entries to a row: vertex (i, j) is at j * (nx + 1) + i. Using nx as the
    // stride would shift each row against the one before.
    std::vector<vfsim::Corner> v((t.nx + 1) * (t.ny + 1));
    for (int j = 0; j <= t.ny; ++j)
        for (int i = 0; i <= t.nx; ++i) {
            const Vec3 p = P(t.x0 + t.sx * i, t.y0 + t.sy * j, t.Height(i, j));
            // Neighbours are clamped at the border, where the slope becomes a one-sided
            // difference. The divisor follows: ir - il is 2 inside the grid and 1 on its edge.
            const int il = std::max(i - 1, 0), ir = std::min(i + 1, t.nx), jl = std::max(j - 1, 0),
                      jr = std::min(j + 1, t.ny);
            const double dzdx = (t.Height(ir, j) - t.Height(il, j)) / (t.sx * (ir - il));
            const double dzdy = (t.Height(i, jr) - t.Height(i, jl)) / (t.sy * (jr - jl));
            // (-dz/dx, -dz/dy, 1) is perpendicular to the surface and points up. The texture
            // coordinates advance by one unit for every 4 m of plan.
            v[j * (t.nx + 1) + i] = {b.AddVertex(p), b.AddNormal({-dzdx, -dzdy, 1.0}),
                                     b.AddUv(p[0] / 4.0, p[1] / 4.0)};
        }
    // One polygon per grid cell, in two convex parts (a cell is not planar).
    for (int j = 0; j < t.ny; ++j)
        for (int i = 0; i < t.nx; ++i) {
            // The corners a, c1, c2, d go round the cell counter-clockwise seen from above, so
            // both triangles face up. They share the diagonal from a to c2.
            const vfsim::Corner a = v[j * (t.nx + 1) + i], c1 = v[j * (t.nx + 1) + i + 1],
                                c2 = v[(j + 1) * (t.nx + 1) + i + 1],
                                d = v[(j + 1) * (t.nx + 1) + i];
            b.BeginPolygon(material);
            b.AddConvex({a, c1, c2});
            b.AddConvex({a, c2, d});
        }
}

// A slab over a plan ring: its top in `top`, the rest in `rest`.
void SlabBody(BodyBuilder& b, const Plan& ring, double z0, double z1, UInt32 top, UInt32 rest,
              double uvScale = 1.0) {
    // The ring must be counter-clockwise seen from above, without repeating its first point. It is
    // then used as it stands for the top and reversed for the underside, so that the two face
    // opposite ways.
    std::vector<Vec3> up, down;
    for (const auto& p : ring) up.push_back(P(p[0], p[1], z1));
    for (auto it = ring.rbegin(); it != ring.rend(); ++it)
        down.push_back(P((*it)[0], (*it)[1], z0));
    Face(b, up, top, uvScale);
    Face(b, down, rest, uvScale);
    // One upright face per ring edge; the modulo joins the last point back to the first. With a
    // counter-clockwise ring these faces look outwards: the edge running east along the south side
    // gets a normal towards -y.
    for (size_t i = 0; i < ring.size(); ++i) {
        const auto& a = ring[i];
        const auto& c = ring[(i + 1) % ring.size()];
        Face(b, {P(a[0], a[1], z0), P(c[0], c[1], z0), P(c[0], c[1], z1), P(a[0], a[1], z1)}, rest,
             uvScale);
    }
}

// Counter-clockwise from the low corner, as SlabBody needs, provided that x0 < x1 and y0 < y1.
// Swapping one pair would turn the ring round. siteSlab also uses the first corner as the
// element's origin.
Plan Rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A gable: the triangle above the eaves of an end wall, a prism across X from its outer face at
// xOuter to its inner face at xInner.
void GableBody(BodyBuilder& b, double xOuter, double xInner, double y0, double y1, double zEave,
               double zRidge, UInt32 outer, UInt32 inner, const Joints* joints) {
    // The outward direction along x: +1 for the east gable, whose outer face is at 10.5 and inner
    // at 10.2, and -1 for the west one.
    const double sign = xOuter > xInner ? 1.0 : -1.0;
    const double ym = (y0 + y1) * 0.5;
    const Vec3 o0 = P(xOuter, y0, zEave), o1 = P(xOuter, y1, zEave), o2 = P(xOuter, ym, zRidge);
    const Vec3 i0 = P(xInner, y0, zEave), i1 = P(xInner, y1, zEave), i2 = P(xInner, ym, zRidge);
    // The two gables mirror each other, so the same corner list winds opposite ways in them. That
    // is why each face is passed with the direction it has to look in instead of relying on the
    // order of its corners.
    FaceOut(b, {o0, o1, o2}, {sign, 0, 0}, outer, 1.0, joints);
    FaceOut(b, {i0, i1, i2}, {-sign, 0, 0}, inner, 1.0, joints);
    FaceOut(b, {o0, o1, i1, i0}, {0, 0, -1}, inner, 1.0, joints);
    // These directions only tell the side the sloping faces look to, up and south or up and north.
    // They are not exact normals, which would depend on the pitch.
    FaceOut(b, {o0, o2, i2, i0}, {0, -1, 1}, inner, 1.0, joints);
    FaceOut(b, {o1, o2, i2, i1}, {0, 1, 1}, inner, 1.0, joints);
}

// Walks the path segment by segment and adds rails, posts and balusters as parts of one element.
// The path needs at least one point, and its segments must run parallel to x or y, since the rails
// are boxes spanning both end points: a diagonal segment would give a wide slab. z is the floor
// level under the railing.
void Railing(ProjectBuilder& pb, const Palette& pal, UInt32 layer,
             const std::vector<std::array<double, 2>>& path, double z, double height, bool handrail,
             const std::string& name) {
    auto& r = pb.AddElement(API_RailingID, layer).Name(name).Origin(P(path[0][0], path[0][1], z));
    r.AddComponent(25);  // the railing itself: its parts carry the geometry
    auto seg = [&](const std::array<double, 2>& a, const std::array<double, 2>& c, double zz,
                   double half, int type, API_ElemTypeID part, UInt32 material) {
        // The minimum and maximum make the direction of the segment irrelevant. The box also
        // extends by half its thickness past both ends, which fills the corner where two segments
        // meet.
        const double lx = std::min(a[0], c[0]) - half, hx = std::max(a[0], c[0]) + half;
        const double ly = std::min(a[1], c[1]) - half, hy = std::max(a[1], c[1]) + half;
        Box(r.AddComponent(type).AsPart(part).AddBody(), P(lx, ly, zz - half), P(hx, hy, zz + half),
            material);
    };
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const auto& a = path[i];
        const auto& c = path[i + 1];
        seg(a, c, z + height, 0.03, 26, API_RailingToprailID, pal.oak);
        seg(a, c, z + 0.12, 0.015, 28, API_RailingRailID, pal.steelWhite);
        if (handrail) seg(a, c, z + height - 0.12, 0.02, 27, API_RailingHandrailID, pal.oak);
        const double len = std::hypot(c[0] - a[0], c[1] - a[1]);
        // Rounding up keeps posts at most 1.5 m apart, and the maximum gives even a very short
        // segment a post at each end. The balcony's 2.9 m side gets 2 bays of 1.45 m, its 4.9 m
        // front 4 bays of 1.225 m.
        const int posts = std::max(1, int(std::ceil(len / 1.5)));
        for (int k = 0; k <= posts; ++k) {
            if (i > 0 && k == 0) continue;  // shared with the previous segment
            const double t = double(k) / posts;
            const double x = a[0] + (c[0] - a[0]) * t, y = a[1] + (c[1] - a[1]) * t;
            // Posts stop 0.03 below the nominal height, exactly at the underside of the top rail,
            // which is 0.06 thick and centred on that height.
            Box(r.AddComponent(29).AsPart(API_RailingPostID).AddBody(), P(x - 0.03, y - 0.03, z),
                P(x + 0.03, y + 0.03, z + height - 0.03), pal.steelWhite);
        }
        // Rounding down makes the spacing 0.12 m or slightly more: 2.9 m gives 24 gaps of 0.121 m.
        // The loop leaves out both ends, where posts stand, so that is 23 balusters.
        const int balusters = int(len / 0.12);
        for (int k = 1; k < balusters; ++k) {
            const double t = double(k) / balusters;
            const double x = a[0] + (c[0] - a[0]) * t, y = a[1] + (c[1] - a[1]) * t;
            // Balusters fill the space between the rails: the lower rail's top is at 0.12 + 0.015
            // = 0.135, and the top rail's underside is at height - 0.03.
            Box(r.AddComponent(31).AsPart(API_RailingBalusterID).AddBody(),
                P(x - 0.01, y - 0.01, z + 0.135), P(x + 0.01, y + 0.01, z + height - 0.03),
                pal.steelWhite);
        }
    }
    // Only the two free ends of the path get a cap, slightly larger than the rail so that it
    // encloses the rail's end.
    for (const auto& end : {path.front(), path.back()})
        Box(r.AddComponent(36).AsPart(API_RailingToprailEndID).AddBody(),
            P(end[0] - 0.04, end[1] - 0.04, z + height - 0.04),
            P(end[0] + 0.04, end[1] + 0.04, z + height + 0.05), pal.oak);
}

// Pieces are placed in world coordinates, not relative to their origin, so moving one means
// changing both its origin and its boxes. Ground-floor pieces stand at z = 0 and the beds at z =
// 3.0, the top of the first-floor slab.
void Furniture(ProjectBuilder& pb, const Palette& pal, UInt32 layer) {
    {  // dining table: oak top, chrome legs (a material of the object, no attribute)
        auto& t = pb.AddElement(API_ObjectID, layer).Name("Dining Table").Origin(P(6.5, 1.5, 0));
        auto& b = t.AddComponent(15).AddBody();
        Box(b, P(5.6, 1.0, 0.72), P(7.4, 2.0, 0.76), pal.oak);
        // The loop values are the low edges of the legs, and adding the radius gives their
        // centres. Legs span 5.7 to 5.75 and 7.25 to 7.3, which leaves an overhang of 0.1 m at
        // both ends of the table.
        for (double x : {5.7, 7.25})
            for (double y : {1.1, 1.85})
                Cylinder(b, x + 0.025, y + 0.025, 0.0, 0.72, 0.025, 8, pal.chrome);
    }
    {  // sofa
        auto& s = pb.AddElement(API_ObjectID, layer).Name("Sofa").Origin(P(-8.0, 2.5, 0));
        auto& b = s.AddComponent(15).AddBody();
        Box(b, P(-9.2, 2.5, 0.0), P(-6.8, 3.4, 0.42), pal.fabric);
        Box(b, P(-9.2, 3.2, 0.42), P(-6.8, 3.4, 0.85), pal.fabric);
        // The arms end at y = 3.2, where the backrest begins, so that the boxes touch without
        // overlapping.
        Box(b, P(-9.2, 2.5, 0.42), P(-9.0, 3.2, 0.62), pal.fabric);
        Box(b, P(-7.0, 2.5, 0.42), P(-6.8, 3.2, 0.62), pal.fabric);
    }
    {  // kitchen counter
        auto& k =
            pb.AddElement(API_ObjectID, layer).Name("Kitchen Counter").Origin(P(4.0, 4.05, 0));
        auto& b = k.AddComponent(15).AddBody();
        Box(b, P(3.3, 4.05, 0.0), P(8.3, 4.65, 0.86), pal.steelWhite);
        // The worktop projects 5 cm in front of the cabinet and runs back to y = 4.7, the inner
        // face of the north wall.
        Box(b, P(3.3, 4.0, 0.86), P(8.3, 4.7, 0.9), pal.stone);
    }
    for (int i = 0; i < 2; ++i) {  // beds upstairs
        // Bedroom 1 lies west of x = -2.0 and bedroom 3 east of x = 6.62; both beds share the same
        // y range.
        const double x0 = i == 0 ? -9.6 : 7.4;
        auto& bed = pb.AddElement(API_ObjectID, layer)
                        .Name(i == 0 ? "Bed - Bedroom 1" : "Bed - Bedroom 3")
                        .Origin(P(x0, 2.0, 3.0));
        auto& b = bed.AddComponent(15).AddBody();
        Box(b, P(x0, 2.0, 3.0), P(x0 + 1.8, 4.6, 3.45), pal.oak);
        Box(b, P(x0 + 0.05, 2.05, 3.45), P(x0 + 1.75, 4.55, 3.62), pal.fabric);
    }
}

}  // namespace

// Builds the scene in one pass, in world metres with the ground floor at z = 0. The order matters
// for the walls, which are planned first, then complete the shared joints, and only then become
// elements. The dimensions of walls, openings, slabs, roof and stair are literals that have to
// agree with one another, so a change to one usually needs matching changes elsewhere.
std::shared_ptr<vfsim::Project> BuildDemoHouse() {
    ProjectBuilder pb;
    pb.SetInfo("Demo House.pln", false);
    pb.SetWindows("3D / All", "1. Ground Floor");
    const UInt32 lBearing = pb.AddLayer("Structural - Bearing");
    const UInt32 lPartition = pb.AddLayer("Structural - Non-Bearing");
    const UInt32 lRoof = pb.AddLayer("Roof");
    const UInt32 lOpenings = pb.AddLayer("Openings");
    const UInt32 lCurtain = pb.AddLayer("Curtain Wall");
    const UInt32 lStair = pb.AddLayer("Stair & Railing");
    const UInt32 lZones = pb.AddLayer("Zones");
    const UInt32 lInterior = pb.AddLayer("Interior - Furniture");
    const UInt32 lTerrain = pb.AddLayer("Site - Terrain");
    const UInt32 lHardscape = pb.AddLayer("Site - Hardscape");
    const UInt32 lSiteObjects = pb.AddLayer("Site - Objects");
    const UInt32 lTrees = pb.AddLayer("Site - Vegetation");
    const UInt32 lNotes = pb.AddLayer("Annotations");
    // This layer has to stay hidden: the survey walls span x 4 to 8 and y -3 to 1, in the middle
    // of the kitchen and dining room.
    const UInt32 lSurvey = pb.AddLayer("Survey - Old Building (hidden)", false, false);
    const UInt32 lArchive = pb.AddLayer("Archive - Locked", true, true);
    const Palette pal = AddPalette(pb);

    // ---- Exterior walls: ground floor 0..3 m, first floor 3..6 m ----
    const double t = 0.3;
    // The line from (x0, y0) to (x1, y1) is the outer face, and the thickness goes to its left,
    // towards the rooms. The exterior walls therefore run counter-clockwise round the house;
    // reversing one would put its brick on the inside.
    auto exterior = [&](double x0, double y0, double x1, double y1, double z0) {
        WallSpec w;
        w.x0 = x0, w.y0 = y0, w.x1 = x1, w.y1 = y1;
        w.thickness = t;
        w.z0 = z0, w.z1 = z0 + 3.0;
        w.outer = pal.brick, w.inner = pal.plaster, w.edge = pal.plaster;
        return w;
    };
    using O = OpeningSpec;
    // The offset is measured along the wall from its start point and the sill from the wall's
    // foot, so both floors can use a sill of 0.9. On walls running west or south, a larger offset
    // means a smaller x or y.
    auto win = [](double off, double w, double sill, double h, std::string n) {
        return O{O::Window, Hole{off, w, sill, h}, std::move(n)};
    };
    auto door = [](double off, double w, double h, std::string n) {
        return O{O::Door, Hole{off, w, 0.0, h}, std::move(n)};
    };
    // Every wall shares its corners with the walls it meets, the gables included.
    struct Planned {
        // A wall kept back until the joints of all the walls are known. AddWall is handed the
        // complete joint list, so no wall can be emitted while others are still being planned.
        UInt32 layer;
        WallSpec wall;
        std::vector<OpeningSpec> openings;
        std::string name;
    };
    std::vector<Planned> planned;
    // Shared by the exterior walls, the partitions and the gables. It must not grow after the
    // first emit, or walls already built would lack the later points.
    Joints joints;
    auto wall = [&](UInt32 layer, const WallSpec& w, std::vector<OpeningSpec> o, std::string n) {
        // The holes have to be read before the next line moves the openings away.
        AddWallJoints(w, HolesOf(o), &joints);
        planned.push_back({layer, w, std::move(o), std::move(n)});
    };
    // South (y = -5), west to east.
    wall(lBearing, exterior(-10.5, -5, 10.5, -5, 0),
         {O{O::HoleOnly, Hole{1.0, 6.0, 0.0, 2.8}, "curtain wall"},
          door(11.0, 1.0, 2.2, "Entrance Door"), win(14.0, 1.2, 0.9, 1.3, "Window GF-S1"),
          win(17.5, 1.8, 0.9, 1.3, "Window GF-S2")},
         "Wall GF South");
    wall(lBearing, exterior(-10.5, -5, 10.5, -5, 3.0),
         {win(2.0, 1.4, 0.9, 1.3, "Window FF-S1"), win(5.5, 1.4, 0.9, 1.3, "Window FF-S2"),
          win(8.0, 1.4, 0.9, 1.3, "Window FF-S3"), door(11.5, 0.9, 2.2, "Balcony Door"),
          win(14.5, 1.2, 0.9, 1.3, "Window FF-S4"), win(17.5, 1.8, 0.9, 1.3, "Window FF-S5")},
         "Wall FF South");
    // East (x = 10.5), south to north.
    wall(lBearing, exterior(10.5, -5, 10.5, 5, 0), {win(3.5, 1.2, 0.9, 1.3, "Window GF-E1")},
         "Wall GF East");
    // Offsets here count north from y = -5, so this window spans y = -1.0 to 0.4.
    wall(lBearing, exterior(10.5, -5, 10.5, 5, 3.0), {win(4.0, 1.4, 0.9, 1.3, "Window FF-E1")},
         "Wall FF East");
    // North (y = 5), east to west.
    wall(lBearing, exterior(10.5, 5, -10.5, 5, 0),
         {win(1.5, 1.0, 0.9, 1.3, "Window GF-N1"), door(4.0, 0.9, 2.2, "Back Door"),
          win(7.0, 1.2, 0.9, 1.3, "Window GF-N2"), win(12.5, 0.8, 1.5, 0.6, "Window GF-N3 (WC)"),
          win(16.0, 1.8, 0.9, 1.3, "Window GF-N4")},
         "Wall GF North");
    // Offsets count west from x = 10.5: the bath window at 10.0 to 10.8 lies at x = 0.5 down to
    // -0.3, within the bath between the two long partitions.
    wall(lBearing, exterior(10.5, 5, -10.5, 5, 3.0),
         {win(1.5, 1.2, 0.9, 1.3, "Window FF-N1"), win(6.0, 1.2, 0.9, 1.3, "Window FF-N2"),
          win(10.0, 0.8, 1.5, 0.6, "Window FF-N3 (Bath)"), win(14.0, 1.2, 0.9, 1.3, "Window FF-N4"),
          win(18.0, 1.2, 0.9, 1.3, "Window FF-N5")},
         "Wall FF North");
    // West (x = -10.5), north to south.
    wall(lBearing, exterior(-10.5, 5, -10.5, -5, 0), {door(3.0, 1.8, 2.2, "Terrace Door")},
         "Wall GF West");
    // Offsets count south from y = 5. On the floor below, the terrace door at 3.0 to 4.8 thus lies
    // at y = 2.0 down to 0.2, inside the terrace's range of -4 to 3.
    wall(lBearing, exterior(-10.5, 5, -10.5, -5, 3.0), {win(4.0, 1.2, 0.9, 1.3, "Window FF-W1")},
         "Wall FF West");
    // ---- Interior walls ----
    auto partition = [&](double x0, double y0, double x1, double y1, double z0) {
        WallSpec w;
        w.x0 = x0, w.y0 = y0, w.x1 = x1, w.y1 = y1;
        w.thickness = 0.12;
        // Partitions are 2.8 m high, not 3 m like the exterior walls: they end under the slab
        // above, whose underside is at 2.8 or 5.8. In plan they end at y = -4.7 and 4.7, the inner
        // faces of the exterior walls.
        w.z0 = z0, w.z1 = z0 + 2.8;
        w.outer = w.inner = w.edge = pal.plaster;
        return w;
    };
    wall(lPartition, partition(-2.0, 4.7, -2.0, -4.7, 0), {door(5.5, 0.9, 2.1, "Door Living")},
         "Partition GF Living");
    // This wall runs north while the living-room partition runs south, so the offsets differ
    // although the two doors face each other: both lie between y = -1.7 and -0.8.
    wall(lPartition, partition(3.0, -4.7, 3.0, 4.7, 0), {door(3.0, 0.9, 2.1, "Door Kitchen")},
         "Partition GF Kitchen");
    wall(lPartition, partition(3.0, 0.5, -2.0, 0.5, 0), {door(3.2, 0.8, 2.1, "Door WC")},
         "Partition GF WC");
    wall(lPartition, partition(-2.0, 4.7, -2.0, -4.7, 3.0), {door(5.5, 0.9, 2.1, "Door Bedroom 1")},
         "Partition FF Bedroom 1");
    wall(lPartition, partition(3.0, -4.7, 3.0, 4.7, 3.0), {door(3.0, 0.9, 2.1, "Door Bedroom 2")},
         "Partition FF Bedroom 2");
    wall(lPartition, partition(3.0, 0.5, -2.0, 0.5, 3.0), {door(3.2, 0.8, 2.1, "Door Bath")},
         "Partition FF Bath");
    wall(lPartition, partition(6.5, -4.7, 6.5, 4.7, 3.0), {}, "Partition FF Bedroom 3");

    const double pitch = std::tan(35.0 * kPi / 180.0);
    // The ridge is over the middle of the 10 m depth, so the roof rises over 5 m: 5 x 0.700 =
    // 3.50, which puts the ridge at about 9.50.
    const double zRidge = 6.0 + 5.0 * pitch;
    // Adds the three corners of the outer and the inner triangle of both gables, 12 points in all.
    // This has to happen before the first emit, because the first-floor walls meet the gables
    // along z = 6.
    for (double xo : {10.5, -10.5}) {
        const double xi = xo > 0 ? xo - t : xo + t;
        for (double x : {xo, xi})
            for (const Vec3& q : {P(x, -5.0, 6.0), P(x, 5.0, 6.0), P(x, 0.0, zRidge)})
                joints.push_back(q);
    }
    // Turns the planned walls from index from up to, but not including, to into elements. Their
    // doors and windows go on the openings layer rather than the wall's own.
    auto emit = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            AddWall(pb, pal, planned[i].layer, lOpenings, planned[i].wall, planned[i].openings,
                    planned[i].name, joints);
    };
    // Four sides on two floors, which is the number of wall calls made before the first partition.
    // Adding an exterior wall up there means raising this number, otherwise the last one is
    // emitted after the gables.
    const size_t exteriorWalls = 8;
    emit(0, exteriorWalls);
    // Gables under the roof, stone-clad.
    {
        auto& g = pb.AddElement(API_WallID, lBearing).Name("Gable East").Origin(P(10.5, -5, 6));
        // The outer face lines up with the brick wall below and the inner face is one wall
        // thickness further in, on the same plane as the wall's plaster.
        GableBody(g.AddComponent(1).AddBody(), 10.5, 10.5 - t, -5.0, 5.0, 6.0, zRidge, pal.stone,
                  pal.plaster, &joints);
        auto& g2 = pb.AddElement(API_WallID, lBearing).Name("Gable West").Origin(P(-10.5, -5, 6));
        GableBody(g2.AddComponent(1).AddBody(), -10.5, -10.5 + t, -5.0, 5.0, 6.0, zRidge, pal.stone,
                  pal.plaster, &joints);
    }

    emit(exteriorWalls, planned.size());

    // ---- Curtain wall: the living room's south glazing, 6 m x 2.8 m ----
    {
        auto& cw = pb.AddElement(API_CurtainWallID, lCurtain)
                       .Name("Curtain Wall Living")
                       .Origin(P(-9.5, -5, 0));
        cw.AddComponent(4);  // the curtain wall itself: frames and panels carry the geometry
        // x0, x1 and z1 match the hole left in the south wall: offset 1.0 and width 6.0 from x =
        // -10.5 give -9.5 to -3.5, with a height of 2.8. Change both together.
        const double x0 = -9.5, x1 = -3.5, y0 = -5.0, y1 = -4.85, z0 = 0.0, z1 = 2.8, f = 0.05;
        const int cols = 5;
        const double rows[3] = {z0, 0.5, z1};
        // Five bays of 1.2 m need six mullions, hence the <=. The clamping halves the outer two so
        // that they stay inside the hole: the first spans -9.5 to -9.45, the second -8.35 to
        // -8.25.
        for (int i = 0; i <= cols; ++i) {  // mullions
            const double x = x0 + (x1 - x0) * i / cols;
            Box(cw.AddComponent(5).AsPart(API_CurtainWallFrameID).AddBody(),
                P(std::max(x - f, x0), y0, z0), P(std::min(x + f, x1), y1 + 0.05, z1),
                pal.anthracite);
        }
        // Clamped in the same way: the bottom and top transoms are 0.05 high, while the middle one
        // spans 0.45 to 0.55.
        for (double z : rows) {  // transoms
            Box(cw.AddComponent(5).AsPart(API_CurtainWallFrameID).AddBody(),
                P(x0, y0, std::max(z - f, z0)), P(x1, y1 + 0.05, std::min(z + f, z1)),
                pal.anthracite);
        }
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < cols; ++i) {
                // Panels start and end where the frames do, half a frame width from the grid line.
                // The first is 1.1 m wide, from -9.45 to -8.35; the lower row spans z 0.05 to 0.45
                // and the upper one 0.55 to 2.75. The glass sits within the depth of the frames.
                const double xa = x0 + (x1 - x0) * i / cols + f,
                             xb = x0 + (x1 - x0) * (i + 1) / cols - f;
                const double za = rows[r] + f, zb = rows[r + 1] - f;
                const UInt32 m = r == 0 ? pal.glassTinted : pal.glass;  // tinted lower panels
                Box(cw.AddComponent(6).AsPart(API_CurtainWallPanelID).AddBody(), P(xa, -4.93, za),
                    P(xb, -4.91, zb), m);
            }
    }

    // ---- Slabs ----
    {
        auto& s =
            pb.AddElement(API_SlabID, lBearing).Name("Slab Ground Floor").Origin(P(-10.5, -5, 0));
        SlabBody(s.AddComponent(2).AddBody(), Rect(-10.5, -5, 10.5, 5), -0.3, 0.0, pal.oak,
                 pal.concrete, 2.0);
        auto& f = pb.AddElement(API_SlabID, lBearing)
                      .Name("Slab First Floor")
                      .Origin(P(-10.2, -4.7, 2.8));
        // The ring follows the inner faces of the exterior walls, with a notch from x = -1.7 to
        // 2.8 and y = -4.7 to -3.5 for the stair. The stair occupies x -1.6 to 2.74 and y -4.65 to
        // -3.55, so it passes with 5 cm or more to spare. The notch makes the ring concave.
        SlabBody(f.AddComponent(2).AddBody(),
                 {{-10.2, -4.7},
                  {-1.7, -4.7},
                  {-1.7, -3.5},
                  {2.8, -3.5},
                  {2.8, -4.7},
                  {10.2, -4.7},
                  {10.2, 4.7},
                  {-10.2, 4.7}},
                 2.8, 3.0, pal.oak, pal.plaster, 2.0);
        auto& a =
            pb.AddElement(API_SlabID, lBearing).Name("Slab Attic").Origin(P(-10.2, -4.7, 5.8));
        // The top at 6.0 is level with the exterior walls and the foot of the gables.
        SlabBody(a.AddComponent(2).AddBody(), Rect(-10.2, -4.7, 10.2, 4.7), 5.8, 6.0, pal.concrete,
                 pal.plaster);
        auto& p = pb.AddElement(API_SlabID, lBearing).Name("Porch").Origin(P(-1.5, -8, 0));
        SlabBody(p.AddComponent(2).AddBody(), Rect(-1.5, -8.0, 3.5, -5.0), -0.15, 0.0, pal.paving,
                 pal.concrete, 2.0);
        auto& b = pb.AddElement(API_SlabID, lBearing).Name("Balcony").Origin(P(-1.5, -8, 2.9));
        // Same plan as the porch below. Its underside at 2.9 is where the porch columns and the
        // porch beam end.
        SlabBody(b.AddComponent(2).AddBody(), Rect(-1.5, -8.0, 3.5, -5.0), 2.9, 3.05, pal.oak,
                 pal.concrete, 2.0);
        auto& w = pb.AddElement(API_SlabID, lBearing).Name("West Terrace").Origin(P(-14.5, -4, 0));
        SlabBody(w.AddComponent(2).AddBody(), Rect(-14.5, -4.0, -10.5, 3.0), -0.15, 0.0, pal.stone,
                 pal.concrete, 2.0);
    }

    // ---- Roof: two tiled planes, 0.5 m overhang at the gables, 0.6 m at the eaves ----
    {
        // The eaves continue the slope 0.6 m past the wall, which lowers them by 0.6 x 0.700 =
        // 0.42 to about 5.58. The line of the slope thus passes through the wall's top edge at z =
        // 6 and along the gables; the tiled surface is set 0.25 above it.
        const double over = 0.6, zEave = 6.0 - over * pitch;
        auto& south =
            pb.AddElement(API_RoofID, lRoof).Name("Roof South").Origin(P(-11, -5.6, zEave));
        SlopedPlate(south.AddComponent(3).AddBody(),
                    {P(-11.0, -5.0 - over, zEave + 0.25), P(11.0, -5.0 - over, zEave + 0.25),
                     P(11.0, 0.0, zRidge + 0.25), P(-11.0, 0.0, zRidge + 0.25)},
                    0.25, pal.roofTiles, pal.anthracite);
        auto& north = pb.AddElement(API_RoofID, lRoof).Name("Roof North").Origin(P(11, 5.6, zEave));
        SlopedPlate(north.AddComponent(3).AddBody(),
                    {P(11.0, 5.0 + over, zEave + 0.25), P(-11.0, 5.0 + over, zEave + 0.25),
                     P(-11.0, 0.0, zRidge + 0.25), P(11.0, 0.0, zRidge + 0.25)},
                    0.25, pal.roofTiles, pal.anthracite);
        // A skylight in the north plane, with the hole it cuts.
        auto& sky =
            pb.AddElement(API_SkylightID, lOpenings).Name("Skylight Bath").Origin(P(4.0, 1.5, 0));
        // Height of the tiled surface at a distance y north of the ridge, valid for y >= 0: about
        // 8.70 at y = 1.5 and 7.86 at y = 2.7. The frame, the glass and the void are built on it,
        // so they follow the roof's slope.
        auto zAt = [&](double y) { return zRidge + 0.25 - y * pitch; };
        auto& sb = sky.AddComponent(11).AddBody();
        const double ya = 1.5, yb = 2.7, xa = 4.0, xb = 5.2;
        SlopedPlate(sb,
                    {P(xa, yb, zAt(yb) + 0.08), P(xb, yb, zAt(yb) + 0.08),
                     P(xb, ya, zAt(ya) + 0.08), P(xa, ya, zAt(ya) + 0.08)},
                    0.08, pal.aluminium, pal.aluminium);
        // The glass is set in 6 cm from the edge of the frame, and its top lies 2 cm above the
        // frame's, so that the two surfaces do not coincide.
        SlopedPlate(sb,
                    {P(xa + 0.06, yb - 0.06, zAt(yb - 0.06) + 0.1),
                     P(xb - 0.06, yb - 0.06, zAt(yb - 0.06) + 0.1),
                     P(xb - 0.06, ya + 0.06, zAt(ya + 0.06) + 0.1),
                     P(xa + 0.06, ya + 0.06, zAt(ya + 0.06) + 0.1)},
                    0.01, pal.glass, pal.glass);
        // The void starts at the tiled surface and is 0.3 thick against the roof's 0.25, so it
        // reaches right through the roof plate.
        SlopedPlate(
            sky.AddComponent(46).AddBody(),
            {P(xa, yb, zAt(yb)), P(xb, yb, zAt(yb)), P(xb, ya, zAt(ya)), P(xa, ya, zAt(ya))}, 0.3,
            pal.openingVoid, pal.openingVoid);
    }

    // ---- Porch and pergola: columns and beams ----
    auto column = [&](double x, double y, double h, const std::string& name) {
        // h is the height of the column's top above z = 0, foot included. The shaft starts at
        // 0.12, on top of the square foot.
        auto& c = pb.AddElement(API_ColumnID, lBearing).Name(name).Origin(P(x, y, 0));
        Box(c.AddComponent(17).AddBody(), P(x - 0.16, y - 0.16, 0.0), P(x + 0.16, y + 0.16, 0.12),
            pal.concrete);
        Cylinder(c.AddComponent(47).AsPart(API_ColumnSegmentID).AddBody(), x, y, 0.12, h, 0.11, 16,
                 pal.steelWhite);
    };
    column(-1.2, -7.7, 2.9, "Porch Column West");
    column(3.2, -7.7, 2.9, "Porch Column East");
    // 2.5 is the underside of the pergola beam, which rests on these columns. The porch columns
    // instead run up through their beam to the balcony at 2.9.
    column(-14.2, -3.7, 2.5, "Pergola Column South");
    column(-14.2, 2.7, 2.5, "Pergola Column North");
    // lo and hi are opposite corners, with lo the smaller in x, y and z; lo also serves as the
    // element's origin.
    auto beam = [&](const Vec3& lo, const Vec3& hi, const std::string& name) {
        auto& b = pb.AddElement(API_BeamID, lBearing).Name(name).Origin(lo);
        b.AddComponent(19);  // the beam itself: its segment carries the geometry
        Box(b.AddComponent(48).AsPart(API_BeamSegmentID).AddBody(), lo, hi, pal.oak);
    };
    beam(P(-1.5, -7.85, 2.62), P(3.5, -7.55, 2.9), "Porch Beam");
    beam(P(-14.35, -4.0, 2.5), P(-14.05, 3.0, 2.75), "Pergola Beam");
    // Four rafters at y = -3.7, -1.57, 0.56 and 2.69. They lie on the beam's top at 2.75 and run
    // to the outer face of the west wall at x = -10.5.
    for (int i = 0; i < 4; ++i) {
        const double y = -3.7 + i * 2.13;
        beam(P(-14.6, y - 0.05, 2.75), P(-10.5, y + 0.05, 2.95),
             "Pergola Rafter " + std::to_string(i + 1));
    }

    // ---- Entrance canopy over the back door: a thin curved shell ----
    {
        auto& sh =
            pb.AddElement(API_ShellID, lRoof).Name("Back Door Canopy").Origin(P(5.35, 5.0, 2.65));
        auto& b = sh.AddComponent(10).AddBody();
        // The back door spans x = 5.6 to 6.5 (offset 4.0, width 0.9, counted west from 10.5), so
        // the canopy projects 0.25 m on both sides.
        const double xa = 5.35, xb = 6.75, th = 0.04;
        const int n = 8;
        std::vector<Vec3> top, bot;
        std::vector<UInt32> nTop, nBot;
        for (int i = 0; i <= n; ++i) {
            const double u = double(i) / n;
            // The profile is a parabola: it leaves the wall level at z = 2.65 and has dropped to
            // 2.35 at y = 6.2. The slope below is dz/du = -0.6u divided by dy/du = 1.2, which is
            // -0.5 at the outer edge.
            const double y = 5.0 + 1.2 * u, z = 2.65 - 0.3 * u * u;
            const double dz = -0.6 * u / 1.2;  // dz/dy
            // These vectors hold a profile point as (y, z, unused); x is supplied when the faces
            // are built.
            top.push_back({Round(y), Round(z), 0});
            bot.push_back({Round(y), Round(z - th), 0});
            // (0, -dz, 1) is perpendicular to the curve and points up, and the underside takes its
            // opposite. Adjacent strips use the same normal at their common edge, so the eight
            // flat strips are shaded as one curve.
            nTop.push_back(b.AddNormal({0.0, -dz, 1.0}));
            nBot.push_back(b.AddNormal({0.0, dz, -1.0}));
        }
        for (int i = 0; i < n; ++i) {
            // Top and underside with the profile's smooth normals, counter-clockwise seen along
            // them.
            b.BeginPolygon(pal.steelWhite);
            b.AddConvex(
                {{b.AddVertex(P(xa, top[i][0], top[i][1])), nTop[i], b.AddUv(xa, top[i][0])},
                 {b.AddVertex(P(xb, top[i][0], top[i][1])), nTop[i], b.AddUv(xb, top[i][0])},
                 {b.AddVertex(P(xb, top[i + 1][0], top[i + 1][1])), nTop[i + 1],
                  b.AddUv(xb, top[i + 1][0])},
                 {b.AddVertex(P(xa, top[i + 1][0], top[i + 1][1])), nTop[i + 1],
                  b.AddUv(xa, top[i + 1][0])}});
            b.BeginPolygon(pal.steelWhite);
            // The underside takes its corners in the opposite sense to the top, because it is seen
            // from below.
            b.AddConvex(
                {{b.AddVertex(P(xa, bot[i][0], bot[i][1])), nBot[i], b.AddUv(xa, bot[i][0])},
                 {b.AddVertex(P(xa, bot[i + 1][0], bot[i + 1][1])), nBot[i + 1],
                  b.AddUv(xa, bot[i + 1][0])},
                 {b.AddVertex(P(xb, bot[i + 1][0], bot[i + 1][1])), nBot[i + 1],
                  b.AddUv(xb, bot[i + 1][0])},
                 {b.AddVertex(P(xb, bot[i][0], bot[i][1])), nBot[i], b.AddUv(xb, bot[i][0])}});
            FaceOut(b,
                    {P(xa, bot[i][0], bot[i][1]), P(xa, bot[i + 1][0], bot[i + 1][1]),
                     P(xa, top[i + 1][0], top[i + 1][1]), P(xa, top[i][0], top[i][1])},
                    {-1, 0, 0}, pal.steelWhite);
            FaceOut(b,
                    {P(xb, bot[i][0], bot[i][1]), P(xb, bot[i + 1][0], bot[i + 1][1]),
                     P(xb, top[i + 1][0], top[i + 1][1]), P(xb, top[i][0], top[i][1])},
                    {1, 0, 0}, pal.steelWhite);
        }
        // Closes the free edge at y = 6.2; the opposite edge lies against the wall's outer face at
        // y = 5.
        FaceOut(b,
                {P(xa, bot[n][0], bot[n][1]), P(xb, bot[n][0], bot[n][1]),
                 P(xb, top[n][0], top[n][1]), P(xa, top[n][0], top[n][1])},
                {0, 1, 0}, pal.steelWhite);
    }

    // ---- Stair: 17 risers of 0.1765 m, 16 treads of 0.27 m, two stringers ----
    {
        auto& st = pb.AddElement(API_StairID, lStair).Name("Stair Hall").Origin(P(-1.6, -4.6, 0));
        st.AddComponent(21);  // the stair itself: its parts carry the geometry
        // The rise is derived from the floor height, so that 17 risers end at exactly 3.0.
        const double x0 = -1.6, going = 0.27, rise = 3.0 / 17.0, ya = -4.6, yb = -3.6;
        // There is one riser more than treads because the last step leads onto the upper floor.
        // Riser 16 starts at x = -1.6 + 16 x 0.27 = 2.72 and spans z 2.82 to 3.0.
        for (int i = 0; i < 17; ++i) {
            const double x = x0 + going * i;
            Box(st.AddComponent(22).AsPart(API_RiserID).AddBody(), P(x, ya, rise * i),
                P(x + 0.02, yb, rise * (i + 1)), pal.plaster);
            if (i < 16)
                Box(st.AddComponent(23).AsPart(API_TreadID).AddBody(),
                    P(x, ya, rise * (i + 1) - 0.04), P(x + going + 0.02, yb, rise * (i + 1)),
                    pal.oak);
        }
        // One stringer on either side, just outside the width of the steps.
        for (double y : {ya - 0.05, yb}) {
            auto& s = st.AddComponent(24).AsPart(API_StairStructureID).AddBody();
            const double xe = x0 + going * 16 + 0.02;
            // Four points on the floor, then four above them. Seen from the side, the stringer
            // starts 0.3 m long and 0.3 m high at the foot and tapers to the end of the last riser
            // at x = 2.74, z = 3.0.
            Hexa(s,
                 {P(x0, y, 0.0), P(x0 + 0.3, y, 0.0), P(x0 + 0.3, y + 0.05, 0.0),
                  P(x0, y + 0.05, 0.0), P(x0, y, 0.3), P(xe, y, 3.0), P(xe, y + 0.05, 3.0),
                  P(x0, y + 0.05, 0.3)},
                 Same(pal.oak));
        }
    }

    // ---- Railings: the balcony, and the stairwell guard upstairs ----
    Railing(pb, pal, lStair, {{-1.45, -5.05}, {-1.45, -7.95}, {3.45, -7.95}, {3.45, -5.05}}, 3.05,
            1.0, false, "Railing Balcony");
    // The guard stands on the slab 5 cm behind the edge of the stairwell notch at y = -3.5, and
    // covers the notch's full length. Unlike the balcony's railing it has a handrail.
    Railing(pb, pal, lStair, {{-1.65, -3.45}, {2.75, -3.45}}, 3.0, 1.0, true, "Railing Stairwell");

    // ---- Zones ----
    AddZone(pb, lZones, pal.zoneLiving, Rect(-10.2, -4.7, -2.0, 4.7), 0.0, 2.8, "Living");
    // Ground-floor zones reach from the floor to the underside of the slab above at 2.8. The hall
    // begins at x = -1.88, 0.12 m from the living room, which is the thickness of the partition
    // between them.
    AddZone(pb, lZones, pal.zoneService, Rect(-1.88, -4.7, 3.0, 0.5), 0.0, 2.8, "Hall");
    AddZone(pb, lZones, pal.zoneService, Rect(-1.88, 0.62, 3.0, 4.7), 0.0, 2.8, "WC");
    AddZone(pb, lZones, pal.zoneLiving, Rect(3.12, -4.7, 10.2, 4.7), 0.0, 2.8, "Kitchen & Dining");
    AddZone(pb, lZones, pal.zoneSleeping, Rect(-10.2, -4.7, -2.0, 4.7), 3.0, 5.8, "Bedroom 1");
    // The landing's rectangle also covers the stairwell, where there is no floor.
    AddZone(pb, lZones, pal.zoneService, Rect(-1.88, -4.7, 3.0, 0.5), 3.0, 5.8, "Landing");
    AddZone(pb, lZones, pal.zoneService, Rect(-1.88, 0.62, 3.0, 4.7), 3.0, 5.8, "Bath");
    AddZone(pb, lZones, pal.zoneSleeping, Rect(3.12, -4.7, 6.5, 4.7), 3.0, 5.8, "Bedroom 2");
    AddZone(pb, lZones, pal.zoneSleeping, Rect(6.62, -4.7, 10.2, 4.7), 3.0, 5.8, "Bedroom 3");

    // ---- An opening of the Opening tool: the bath's service shaft through the first floor ----
    {
        auto& o =
            pb.AddElement(API_OpeningID, lOpenings).Name("Service Shaft").Origin(P(2.2, 4.0, 2.8));
        // The box spans exactly the slab's thickness, 2.8 to 3.0. Unlike the stairwell, the shaft
        // is not part of the slab's ring: SlabBody builds the slab whole there and the void is an
        // element of its own.
        Box(o.AddComponent(44).AddBody(), P(2.2, 4.0, 2.8), P(2.7, 4.5, 3.0), pal.openingVoid);
    }

    // ---- Lamp, morph, furniture ----
    {
        auto& lamp = pb.AddElement(API_LampID, lInterior)
                         .Name("Pendant Lamp Living")
                         .Origin(P(-6.0, 0.0, 2.8));
        auto& b = lamp.AddComponent(16).AddBody();
        // The lamp hangs from the ceiling at 2.8, its parts meeting end to end: plate down to
        // 2.77, cord down to 2.2, glass down to 1.95.
        Box(b, P(-6.06, -0.06, 2.77), P(-5.94, 0.06, 2.8), pal.steelWhite);
        Cylinder(b, -6.0, 0.0, 2.2, 2.77, 0.005, 6, pal.anthracite, false);
        Cylinder(b, -6.0, 0.0, 1.95, 2.2, 0.25, 24, pal.lampGlass);
    }
    {
        auto& m =
            pb.AddElement(API_MorphID, lInterior).Name("Planter Morph").Origin(P(2.6, -6.8, 0));
        auto& b = m.AddComponent(12).AddBody();
        std::vector<Vec3> low, high;
        for (int i = 0; i < 8; ++i) {
            // The upper octagon is wider than the lower one and turned by half a step, 22.5
            // degrees, so high[i] stands over the middle between low[i] and low[i + 1].
            const double a = kPi * i / 4.0, a2 = a + kPi / 8.0;
            low.push_back(P(2.6 + 0.35 * std::cos(a), -6.8 + 0.35 * std::sin(a), 0.0));
            high.push_back(P(2.6 + 0.5 * std::cos(a2), -6.8 + 0.5 * std::sin(a2), 0.7));
        }
        // Both rings are counter-clockwise from above; the lower one is reversed so that it faces
        // down.
        Face(b, std::vector<Vec3>(low.rbegin(), low.rend()), pal.concrete);
        Face(b, high, pal.grass);
        for (int i = 0; i < 8; ++i) {
            const int j = (i + 1) % 8;
            // Because of the turn, four neighbouring corners do not lie in one plane. The sides
            // are therefore 16 triangles, alternately standing on the lower ring and hanging from
            // the upper one.
            Face(b, {low[i], low[j], high[i]}, pal.concrete);
            Face(b, {low[j], high[j], high[i]}, pal.concrete);
        }
    }
    Furniture(pb, pal, lInterior);
    {
        auto& w = pb.AddElement(API_ObjectID, lInterior)
                      .Name("Wardrobe (not shown in 3D)")
                      .Origin(P(-3.0, 3.0, 3.0));
        // The wardrobe has a full body and lies on the visible furniture layer; this setting on
        // the element itself is what keeps it out of the 3D view.
        w.ShownIn3D(false);
        Box(w.AddComponent(15).AddBody(), P(-3.6, 3.9, 3.0), P(-2.2, 4.6, 5.2), pal.oak);
    }
    {
        // The bench stands at z = 0 without asking the terrain for its height, since this spot is
        // within 4 m of the house plot and fully levelled.
        auto& b = pb.AddElement(API_ObjectID, lArchive)
                      .Name("Garden Bench (locked layer)")
                      .Origin(P(-13.0, -6.0, 0));
        auto& body = b.AddComponent(15).AddBody();
        Box(body, P(-13.8, -6.2, 0.4), P(-12.2, -5.8, 0.45), pal.oak);
        Box(body, P(-13.7, -6.15, 0.0), P(-13.6, -5.85, 0.4), pal.anthracite);
        Box(body, P(-12.4, -6.15, 0.0), P(-12.3, -5.85, 0.4), pal.anthracite);
    }

    // ---- The old building of the survey, on its hidden layer, inside the house ----
    {
        WallSpec w;
        w.thickness = 0.25, w.z0 = 0.0, w.z1 = 2.4;
        w.outer = w.inner = w.edge = pal.survey;
        // The first corner is repeated as the fifth, so that side i can read corner i + 1 without
        // wrapping round.
        const double xs[5] = {4.0, 8.0, 8.0, 4.0, 4.0}, ys[5] = {-3.0, -3.0, 1.0, 1.0, -3.0};
        // A joint list of its own keeps the old building's corners out of the house's walls. As
        // with the house, the joints of all four sides are collected before the first wall is
        // added.
        Joints survey;
        std::vector<WallSpec> sides;
        for (int i = 0; i < 4; ++i) {
            w.x0 = xs[i], w.y0 = ys[i], w.x1 = xs[i + 1], w.y1 = ys[i + 1];
            AddWallJoints(w, {}, &survey);
            sides.push_back(w);
        }
        for (int i = 0; i < 4; ++i)
            AddWall(pb, pal, lSurvey, lSurvey, sides[static_cast<size_t>(i)], {},
                    "Survey Wall " + std::to_string(i + 1), survey);
        auto& r = pb.AddElement(API_SlabID, lSurvey).Name("Survey Roof Slab").Origin(P(4, -3, 2.4));
        // The roof slab projects 0.2 m beyond the walls' square on all sides and rests on their
        // top at 2.4.
        Prism(r.AddComponent(2).AddBody(), Rect(3.8, -3.2, 8.2, 1.2), 2.4, 2.6, pal.survey);
        auto& tank =
            pb.AddElement(API_ObjectID, lSurvey).Name("Survey Water Tank").Origin(P(6, -1, 0));
        Cylinder(tank.AddComponent(15).AddBody(), 6.0, -1.0, 0.0, 1.8, 0.6, 16, pal.survey);
    }

    // ---- Site ----
    const Terrain terrain = MakeTerrain();
    {
        auto& mesh = pb.AddElement(API_MeshID, lTerrain).Name("Terrain");
        // The one body here that is added with false: the terrain is an open sheet, with neither
        // sides nor an underside.
        TerrainBody(mesh.AddComponent(18).AddBody(false), terrain, pal.grass);
    }
    // Slabs reach from -0.2 to 0 while levelled ground lies at -0.05, so they show 5 cm above the
    // ground and are bedded in it. A slab in a new place needs its own line in Levelled. The ring
    // has to be counter-clockwise, as for SlabBody.
    auto siteSlab = [&](const Plan& ring, UInt32 material, const std::string& name, double uv) {
        auto& s =
            pb.AddElement(API_SlabID, lHardscape).Name(name).Origin(P(ring[0][0], ring[0][1], 0));
        SlabBody(s.AddComponent(2).AddBody(), ring, -0.2, 0.0, material, pal.concrete, uv);
    };
    siteSlab(Rect(0.0, -34.0, 4.0, -8.0), pal.paving, "Driveway", 2.0);
    siteSlab(Rect(-150.0, -42.0, 150.0, -34.0), pal.asphalt, "Road", 4.0);
    siteSlab(Rect(-62.0, -33.0, -38.0, -20.0), pal.asphalt, "Parking", 4.0);
    siteSlab(Rect(68.0, 38.0, 97.0, 64.0), pal.paving, "Neighbour Pad", 2.0);
    // The step's back edge lies on the porch's front edge at y = -8.
    siteSlab({{-1.5, -8.0}, {-1.0, -8.6}, {-0.2, -8.8}, {0.0, -8.0}}, pal.stone, "Porch Step", 1.0);
    // x and y are the centre of the car, which is 4.4 m long along x and stands at z = 0, so it
    // belongs on a levelled slab.
    auto car = [&](double x, double y, const std::string& name) {
        auto& c = pb.AddElement(API_ObjectID, lSiteObjects).Name(name).Origin(P(x, y, 0));
        auto& b = c.AddComponent(15).AddBody();
        Box(b, P(x - 2.2, y - 0.9, 0.3), P(x + 2.2, y + 0.9, 0.95), pal.carPaint);
        Box(b, P(x - 1.2, y - 0.8, 0.95), P(x + 1.0, y + 0.8, 1.45), pal.glassTinted);
        for (double dx : {-1.4, 1.4})
            for (double dy : {-0.9, 0.75})
                Box(b, P(x + dx - 0.33, y + dy, 0.0), P(x + dx + 0.33, y + dy + 0.15, 0.62),
                    pal.anthracite);
    };
    car(-50.0, -26.0, "Car Parking");
    car(40.0, -36.0, "Car Road");
    auto bench = [&](double x, double y, const std::string& name) {
        auto& bb = pb.AddElement(API_ObjectID, lSiteObjects).Name(name).Origin(P(x, y, 0));
        auto& b = bb.AddComponent(15).AddBody();
        Box(b, P(x - 0.9, y - 0.25, 0.42), P(x + 0.9, y + 0.25, 0.47), pal.oak);
        // The backrest is on the north edge, so the bench faces the road to the south.
        Box(b, P(x - 0.9, y + 0.2, 0.47), P(x + 0.9, y + 0.25, 0.9), pal.oak);
        Box(b, P(x - 0.8, y - 0.2, 0.0), P(x - 0.7, y + 0.2, 0.42), pal.chrome);
        Box(b, P(x + 0.7, y - 0.2, 0.0), P(x + 0.8, y + 0.2, 0.42), pal.chrome);
    };
    bench(-20.0, -31.0, "Bench Road West");
    bench(25.0, -31.0, "Bench Road East");
    {
        auto& mb =
            pb.AddElement(API_ObjectID, lSiteObjects).Name("Mailbox").Origin(P(5.0, -32.0, 0));
        auto& b = mb.AddComponent(15).AddBody();
        Box(b, P(4.97, -32.03, 0.0), P(5.03, -31.97, 1.0), pal.anthracite);
        Box(b, P(4.8, -32.15, 1.0), P(5.2, -31.85, 1.3), pal.carPaint);
    }
    {
        auto& shed =
            pb.AddElement(API_ObjectID, lSiteObjects).Name("Garden Shed").Origin(P(-40.0, 30.0, 0));
        // The shed stands outside the levelled zones, so its height comes from the terrain. The
        // box starts 0.3 m below that point so that sloping ground does not leave a gap under its
        // walls.
        const double z = terrain.At(-40.0, 30.0);
        auto& b = shed.AddComponent(15).AddBody();
        Box(b, P(-41.5, 29.0, z - 0.3), P(-38.5, 31.0, z + 2.2), pal.oak, 2.0);
        SlopedPlate(b,
                    {P(-41.7, 28.8, z + 2.5), P(-38.3, 28.8, z + 2.5), P(-38.3, 31.2, z + 2.2),
                     P(-41.7, 31.2, z + 2.2)},
                    0.06, pal.anthracite, pal.anthracite);
    }
    // Each row holds x and y, then two values handed on to AddTree unchanged.
    const double trees[][4] = {
        {-22, 12, 9, 6}, {-30, -12, 11, 7}, {18, 16, 8, 5},     {26, -14, 10, 6}, {-75, 40, 12, 8},
        {60, -70, 9, 6}, {110, 20, 13, 8},  {-120, -90, 10, 7}, {35, 95, 11, 7},  {-15, 60, 9, 6}};
    int treeNo = 0;
    // The base is sunk 0.1 m below the interpolated ground, so that a trunk does not hover where
    // the mesh lies slightly lower.
    for (const auto& tr : trees)
        AddTree(pb, pal, lTrees, tr[0], tr[1], Round(terrain.At(tr[0], tr[1]) - 0.1), tr[2], tr[3],
                "Tree " + std::to_string(++treeNo));

    // ---- 2D annotations: on the plan, never in 3D ----
    pb.AddElement(API_TextID, lNotes).Name("Title: Demo House - Ground Floor");
    // Like the title, this element gets no component or body, so it has no geometry to draw in 3D.
    pb.AddElement(API_DimensionID, lNotes).Name("Dimension 21.00 m");
    // The sample views are added to the finished project, not to the builder, so Build has to come
    // first.
    std::shared_ptr<vfsim::Project> project = pb.Build();
    AddSampleViews(*project);
    return project;
}

}  // namespace samplegen
