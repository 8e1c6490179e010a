// A city of blocks, each of four buildings with windows, doors, floors, zones and roofs, along
// streets with trees, on a ground mesh; as many blocks as it takes to reach a triangle count.
#include <algorithm>
#include <cmath>

#include "Samplegen.h"

namespace samplegen {

using vfsim::ProjectBuilder;

namespace {

constexpr double kBlock = 60.0;   // block edge
constexpr double kStreet = 16.0;  // street width between blocks
constexpr double kPitch = 75.0;   // block to block

// Layer indexes of one builder. The trial builder and the real one each get their own set.
struct CityLayers {
    UInt32 walls, openings, slabs, roofs, zones, site, trees, hidden;
};

void Building(ProjectBuilder& pb, const Palette& pal, const CityLayers& L, Rng& rng, double x0,
              double y0, double w, double d, int storeys, bool pitched, int index) {
    const double h = 3.2;
    const std::string tag = "B" + std::to_string(index);
    // Building's only random draw. Adding or moving a draw shifts all later ones and so changes
    // the rest of the city for the same seed.
    const bool brick = rng.Int(0, 2) == 0;
    const double over = 0.5, rise = d * 0.35, roofThickness = 0.25;
    // All walls first: each shares its corners with the walls it meets.
    struct Planned {
        WallSpec wall;
        std::vector<OpeningSpec> openings;
    };
    std::vector<Planned> walls;
    Joints joints;
    // The first corner is repeated at the end so that wall k can run from corner k to k + 1
    // without a wrap-around. The order is counterclockwise from above: south, east, north, west.
    const double corners[5][2] = {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + d}, {x0, y0 + d}, {x0, y0}};
    for (int s = 0; s < storeys; ++s)
        for (int k = 0; k < 4; ++k) {
            WallSpec ws;
            ws.x0 = corners[k][0], ws.y0 = corners[k][1], ws.x1 = corners[k + 1][0],
            ws.y1 = corners[k + 1][1];
            ws.thickness = 0.3, ws.z0 = s * h, ws.z1 = s * h + h;
            ws.outer = brick ? pal.brick : pal.facade, ws.inner = pal.plaster,
            ws.edge = pal.plaster;
            ws.uvScale = 1.0;
            // The ridge runs along x, so the gables are the odd walls, east and west, and only
            // those of the top storey.
            if (pitched && s == storeys - 1 && k % 2 == 1) {
                // The gable closes the roof's end up to the underside of its plates.
                const double slope = rise / (d * 0.5 + over);
                ws.gableRise = rise - roofThickness;
                ws.gableEave = std::max(0.0, slope * over - roofThickness);
            }
            const double len = ws.Length();
            std::vector<OpeningSpec> openings;
            // One opening for about every 2.6 of wall, and at least one. A wall of 20 gives 7 with
            // a step of 2.857, and each opening of 1.3 is centred in its step. The step stays
            // above 2.6 when the count isn't forced to one, so at least 1.3 of wall remains
            // between neighbours.
            const int count = std::max(1, int((len - 1.0) / 2.6));
            const double step = len / count;
            for (int i = 0; i < count; ++i) {
                const double off = step * i + (step - 1.3) * 0.5;
                // The entrance takes the middle slot of the south wall on the ground floor: slot 3
                // of 7.
                if (s == 0 && k == 0 && i == count / 2)
                    openings.push_back(
                        {OpeningSpec::Door, Hole{off, 1.3, 0.0, 2.3}, tag + " Entrance"});
                else
                    openings.push_back({OpeningSpec::Window, Hole{off, 1.3, 0.9, 1.5},
                                        tag + " Window " + std::to_string(s) + "-" +
                                            std::to_string(k) + "-" + std::to_string(i)});
            }
            // Must come before the next line, which moves openings away.
            AddWallJoints(ws, HolesOf(openings), &joints);
            walls.push_back({ws, std::move(openings)});
        }
    for (int s = 0; s < storeys; ++s) {
        const double z0 = s * h;
        for (int k = 0; k < 4; ++k) {
            // Walls were stored storey by storey, four to each, so this index finds the same wall
            // again. By now joints holds the points of the whole building, which AddWall relies
            // on.
            const Planned& p = walls[static_cast<size_t>(s * 4 + k)];
            AddWall(pb, pal, L.walls, L.openings, p.wall, p.openings,
                    tag + " Wall " + std::to_string(s) + "-" + std::to_string(k), joints);
        }
        auto& slab = pb.AddElement(API_SlabID, L.slabs)
                         .Name(tag + " Floor " + std::to_string(s))
                         .Origin(P(x0, y0, z0));
        // Inset by the wall thickness of 0.3 so that the slab ends at the inner faces. Its top is
        // at floor level and its body lies below.
        Box((slab.AddComponent(2).AddBody()), P(x0 + 0.3, y0 + 0.3, z0 - 0.2),
            P(x0 + w - 0.3, y0 + d - 0.3, z0), pal.concrete);
        Plan room{{x0 + 0.3, y0 + 0.3},
                  {x0 + w - 0.3, y0 + 0.3},
                  {x0 + w - 0.3, y0 + d - 0.3},
                  {x0 + 0.3, y0 + d - 0.3}};
        auto& zone = pb.AddElement(API_ZoneID, L.zones)
                         .Name(tag + " Zone " + std::to_string(s))
                         .Origin(P(x0, y0, z0));
        // The zone is 3.0 high and stops at the underside of the next storey's slab, 0.2 below
        // that floor. The ground floor is service; above it odd storeys are living and even ones
        // sleeping.
        Prism((zone.AddComponent(20).AddBody()), room, z0, z0 + h - 0.2,
              s == 0 ? pal.zoneService : (s % 2 ? pal.zoneLiving : pal.zoneSleeping));
    }
    const double top = storeys * h;
    if (pitched) {
        auto& south =
            pb.AddElement(API_RoofID, L.roofs).Name(tag + " Roof S").Origin(P(x0, y0, top));
        SlopedPlate(
            (south.AddComponent(3).AddBody()),
            {P(x0 - over, y0 - over, top), P(x0 + w + over, y0 - over, top),
             P(x0 + w + over, y0 + d * 0.5, top + rise), P(x0 - over, y0 + d * 0.5, top + rise)},
            roofThickness, pal.roofTiles, pal.anthracite);
        auto& north =
            pb.AddElement(API_RoofID, L.roofs).Name(tag + " Roof N").Origin(P(x0, y0 + d, top));
        // Starts at the east end, where the south plate starts at the west. Both outlines thus run
        // counterclockwise from above and meet in the same ridge line.
        SlopedPlate(
            (north.AddComponent(3).AddBody()),
            {P(x0 + w + over, y0 + d + over, top), P(x0 - over, y0 + d + over, top),
             P(x0 - over, y0 + d * 0.5, top + rise), P(x0 + w + over, y0 + d * 0.5, top + rise)},
            roofThickness, pal.roofTiles, pal.anthracite);
    } else {
        auto& roof =
            pb.AddElement(API_RoofID, L.roofs).Name(tag + " Flat Roof").Origin(P(x0, y0, top));
        auto& b = (roof.AddComponent(3).AddBody());
        Box(b, P(x0 - 0.2, y0 - 0.2, top - 0.2), P(x0 + w + 0.2, y0 + d + 0.2, top + 0.1),
            pal.anthracite);
        // A rooftop block standing on the plate's upper face at top + 0.1, covering a fifth of the
        // building's width and depth.
        Box(b, P(x0 + w * 0.3, y0 + d * 0.3, top + 0.1), P(x0 + w * 0.5, y0 + d * 0.5, top + 2.2),
            pal.concrete);
    }
}

// One block at (bi, bj): four buildings, its streets, trees and a hidden massing model.
void Block(ProjectBuilder& pb, const Palette& pal, const CityLayers& L, Rng& rng, int bi, int bj,
           int* buildingNo) {
    const double bx = bi * kPitch, by = bj * kPitch;
    for (int q = 0; q < 4; ++q) {
        // q picks the quarter: the remainder gives the column, the integer division the row, each
        // 30 apart and set in by 2. With at most 25 of width, a building ends at 27 and the next
        // begins at 32, so neighbours stay apart.
        const double lx = bx + (q % 2) * kBlock * 0.5 + 2.0, ly = by + (q / 2) * kBlock * 0.5 + 2.0;
        // Declarators in one statement are evaluated left to right, so the width is drawn before
        // the depth. As arguments of one call, their order would be unspecified.
        const double w = rng.Uniform(14.0, 25.0), d = rng.Uniform(10.0, 24.0);
        const int storeys = rng.Int(2, 7);
        const bool pitched = rng.Int(0, 4) < 2;
        // Incremented before use and carried from block to block, so the first building is B1 and
        // no number repeats within a city.
        Building(pb, pal, L, rng, Round(lx), Round(ly), Round(w), Round(d), storeys, pitched,
                 ++*buildingNo);
    }
    const std::string at = std::to_string(bi) + "," + std::to_string(bj);
    auto& street = pb.AddElement(API_SlabID, L.site).Name("Street " + at);
    auto& sb = street.AddComponent(2).AddBody();
    // Each block lays only the streets on its south and west sides; the others come from its
    // neighbours. The south strip includes the corner and the west strip starts above it, so the
    // two don't overlap.
    Box(sb, P(bx - kStreet, by - kStreet, -0.2), P(bx + kBlock, by, 0.0), pal.asphalt, 4.0);
    Box(sb, P(bx - kStreet, by, -0.2), P(bx, by + kBlock, 0.0), pal.asphalt, 4.0);
    for (int k = 0; k < 4; ++k) {
        const double height = rng.Uniform(6, 11);  // one draw a statement: the order is the file's
        const double crown = rng.Uniform(4, 7);
        // Four trees at 6, 21, 36 and 51 along the block, on the centre line of its south street.
        AddTree(pb, pal, L.trees, bx + 6.0 + k * 15.0, by - kStreet * 0.5, 0.0, height, crown,
                "Tree " + at + "-" + std::to_string(k));
    }
    auto& mass = pb.AddElement(API_MorphID, L.hidden).Name("Massing " + at);
    Box(mass.AddComponent(12).AddBody(), P(bx, by, 0), P(bx + kBlock, by + kBlock, 30), pal.survey);
}

// Called once for each builder before any element is added, as elements are placed by these
// indexes.
CityLayers AddCityLayers(ProjectBuilder& pb) {
    CityLayers L;
    L.walls = pb.AddLayer("Walls");
    L.openings = pb.AddLayer("Openings");
    L.slabs = pb.AddLayer("Slabs");
    L.roofs = pb.AddLayer("Roofs");
    L.zones = pb.AddLayer("Zones");
    L.site = pb.AddLayer("Site");
    L.trees = pb.AddLayer("Vegetation");
    L.hidden = pb.AddLayer("Massing (hidden)", false, false);
    return L;
}

}  // namespace

std::shared_ptr<vfsim::Project> BuildCity(const CityOptions& options) {
    // The block count comes from the mean triangle count of a few trial blocks.
    double perBlock = 0.0;
    {
        constexpr int kTrials = 4;
        // The trial blocks go into a builder of their own that is then dropped, so nothing of them
        // ends up in the result.
        ProjectBuilder trial;
        const CityLayers L = AddCityLayers(trial);
        const Palette pal = AddPalette(trial);
        // Derived from the same seed, so the estimate is repeatable, but altered so that the trial
        // does not simply replay the city's first blocks.
        Rng rng(options.seed ^ 0x7472696Cull);
        int n = 0;
        for (int i = 0; i < kTrials; ++i) Block(trial, pal, L, rng, i, 0, &n);
        perBlock = static_cast<double>(trial.Build()->TriangleCount()) / kTrials;
    }
    // With a target of 1000000 and a mean of 12000 this gives 83 blocks. The count reached is near
    // the target, not equal to it, because buildings vary and the ground comes on top. A very
    // small target still gives one block.
    const int blocks = std::max(
        1, static_cast<int>(std::lround(static_cast<double>(options.targetTriangles) / perBlock)));
    // The smallest square grid that holds the blocks: 83 need a side of 10, as 9 would give only
    // 81 places.
    const int side =
        std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(blocks)))));

    ProjectBuilder pb;
    pb.SetInfo("City " + std::to_string(options.targetTriangles) + ".pln", false);
    pb.SetWindows("3D / All", "1. Ground Floor");
    const CityLayers L = AddCityLayers(pb);
    const Palette pal = AddPalette(pb);
    // A fresh generator from the plain seed, so the trial's draws have no influence on the city
    // beyond the number of blocks.
    Rng rng(options.seed);
    int buildingNo = 0, made = 0;
    // Fills the grid row by row and stops in mid-row once enough are made. Both loops test made,
    // or the outer one would go on starting rows. With 83 blocks, eight rows are full and the
    // ninth has three.
    for (int bj = 0; bj < side && made < blocks; ++bj)
        for (int bi = 0; bi < side && made < blocks; ++bi, ++made)
            Block(pb, pal, L, rng, bi, bj, &buildingNo);

    // Ground under the whole city.
    {
        // Covers the full grid, empty places included, with a margin of 10 beyond the outer
        // streets on the south and west.
        const double x0 = -kStreet - 10.0, y0 = -kStreet - 10.0, x1 = side * kPitch + 10.0,
                     y1 = side * kPitch + 10.0;
        const int n = std::max(4, side * 6);
        auto& g = pb.AddElement(API_MeshID, L.site).Name("Ground");
        auto& b = g.AddComponent(18).AddBody(false);
        // Corners are stored row by row, n + 1 to a row, so neighbouring cells share them and each
        // grid point is added to the body once.
        std::vector<vfsim::Corner> v((n + 1) * (n + 1));
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                // At -0.25 the ground lies below the undersides of streets and floor slabs at
                // -0.2, so no faces coincide.
                const Vec3 p = P(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * j / n, -0.25);
                v[j * (n + 1) + i] = {b.AddVertex(p), b.AddNormal({0, 0, 1}),
                                      b.AddUv(p[0] / 4.0, p[1] / 4.0)};
            }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                b.BeginPolygon(pal.grass);
                // Counterclockwise from above, which agrees with the upward normal given to each
                // corner.
                b.AddConvex({v[j * (n + 1) + i], v[j * (n + 1) + i + 1],
                             v[(j + 1) * (n + 1) + i + 1], v[(j + 1) * (n + 1) + i]});
            }
    }
    std::shared_ptr<vfsim::Project> project = pb.Build();
    // The views are added to the finished project, since AddSampleViews takes the built Project
    // and not the builder.
    AddSampleViews(*project);
    return project;
}

}  // namespace samplegen
