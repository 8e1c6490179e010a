// Solids for the sample projects, built into a vfsim::BodyBuilder: boxes, prisms, cylinders,
// cards, and the wall, window and door pieces the buildings are made of.
#pragma once

#include <array>
#include <vector>

#include "Project/Project.h"

namespace samplegen {

using vfsim::BodyBuilder;
using vfsim::Vec3;
using Plan = std::vector<std::array<double, 2>>;  // a ring in plan, counter-clockwise

// Positions sit on a 0.1 mm grid: files stay short and shared corners are bit-identical.
double Round(double v);
Vec3 P(double x, double y, double z);

// Corners of neighbouring pieces that touching faces must share: a face takes every one lying
// inside one of its edges as a corner of its own, so no edge ends in the middle of another's (the
// T-junctions that show as cracks once the model is triangulated).
using Joints = std::vector<Vec3>;

// Materials of a six-faced solid: bottom, top, then the sides from edge 0-1 on.
struct FaceMaterials {
    UInt32 bottom = 0, top = 0;
    std::array<UInt32, 4> side{};
};
FaceMaterials Same(UInt32 material);

// A six-faced solid: c[0..3] the bottom ring (counter-clockwise from above), c[4..7] above them.
void Hexa(BodyBuilder& b, const std::array<Vec3, 8>& c, const FaceMaterials& m,
          double uvScale = 1.0, const Joints* joints = nullptr);
void Box(BodyBuilder& b, const Vec3& lo, const Vec3& hi, UInt32 material, double uvScale = 1.0);
void Box(BodyBuilder& b, const Vec3& lo, const Vec3& hi, const FaceMaterials& m,
         double uvScale = 1.0);

// A planar face of any simple ring: one polygon whose convex parts are the ring's triangulation
// (a single part when the ring is convex). A convex ring that takes joints becomes a fan of
// triangles around a point inside it.
void Face(BodyBuilder& b, const std::vector<Vec3>& ring, UInt32 material, double uvScale = 1.0,
          const Joints* joints = nullptr);

// A face whose normal points to the side of `outward` (the ring is reversed when needed).
void FaceOut(BodyBuilder& b, std::vector<Vec3> ring, const Vec3& outward, UInt32 material,
             double uvScale = 1.0, const Joints* joints = nullptr);

// A vertical prism over a plan ring from z0 to z1.
void Prism(BodyBuilder& b, const Plan& ring, double z0, double z1, UInt32 material,
           double uvScale = 1.0);

// A vertical cylinder; its side has smooth normals (one per corner).
void Cylinder(BodyBuilder& b, double cx, double cy, double z0, double z1, double r, int segments,
              UInt32 material, bool caps = true);

// A quad with texture coordinates 0..1 across it: a (u 0, v 0), b (1, 0), c (1, 1), d (0, 1).
void Card(BodyBuilder& b, const Vec3& a, const Vec3& bb, const Vec3& c, const Vec3& d,
          UInt32 material);

// ---- Building pieces --------------------------------------------------------------------------

// A straight wall from (x0, y0) to (x1, y1); its outer face runs along that line, the wall lies
// to the left of it (the interior side).
struct WallSpec {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double thickness = 0.3;
    double z0 = 0, z1 = 3;
    UInt32 outer = 0, inner = 0, edge = 0;  // materials
    double uvScale = 1.0;
    // A gable on top: its ridge `gableRise` above z1 at mid-length, its ends `gableEave` above z1.
    double gableRise = 0.0, gableEave = 0.0;
    double Length() const;
};

// A hole in a wall: along the wall from `offset`, `width` wide, from `sill` above the wall's foot,
// `height` high.
struct Hole {
    double offset = 0, width = 1, sill = 0.9, height = 1.2;
};

// A point in the wall's frame: s along the wall, t across it (0 = outer face), z up.
Vec3 WallPoint(const WallSpec& w, double s, double t, double z);
// A box in the wall's frame.
void WallBox(BodyBuilder& b, const WallSpec& w, double s0, double s1, double t0, double t1,
             double z0, double z1, const FaceMaterials& m, const Joints* joints = nullptr);
// The wall's pieces around its holes (and its gable), sharing the corners of `joints`.
void WallBody(BodyBuilder& b, const WallSpec& w, const std::vector<Hole>& holes,
              const Joints& joints);
// Appends the corners of the wall's pieces.
void AddWallJoints(const WallSpec& w, const std::vector<Hole>& holes, Joints* out);
// A window in a hole: frame, a mullion for wide windows, a glass pane.
void WindowBody(BodyBuilder& b, const WallSpec& w, const Hole& h, UInt32 frame, UInt32 glass);
// A door in a hole: frame, leaf, handle.
void DoorBody(BodyBuilder& b, const WallSpec& w, const Hole& h, UInt32 frame, UInt32 leaf,
              UInt32 handle);
// The volume of the hole itself (the opening's model element).
void HoleBody(BodyBuilder& b, const WallSpec& w, const Hole& h, UInt32 material);

// A sloped plate: the top face is the quad q (counter-clockwise from above), `thickness` below.
void SlopedPlate(BodyBuilder& b, const std::array<Vec3, 4>& q, double thickness, UInt32 top,
                 UInt32 rest, double uvScale = 1.0);

// A deterministic random sequence.
class Rng {
public:
    explicit Rng(UInt64 seed) : s_(seed) {}
    UInt64 Next();
    double Uniform(double lo, double hi);  // [lo, hi)
    int Int(int lo, int hi);               // lo..hi

private:
    UInt64 s_;
};

}  // namespace samplegen
