/*
 * Turns parametric building parts into the vertices, normals, texture coordinates and polygons of
 * a BodyBuilder. Boxes, prisms, plates and wall pieces come down to flat rings handed to Face,
 * which derives the normal from the winding, so ring order decides which way a surface looks.
 * Walls are laid out in their own frame and cut into boxes around their holes. Corners collected
 * beforehand with AddWallJoints are then worked into the edges of neighbouring faces, which leaves
 * no vertex lying part-way along another face's edge. Coordinates of solids pass through P, so the
 * same corner reached by two routes comes out identical.
 */
#include "Shapes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace samplegen {

using vfsim::Corner;

namespace {

constexpr double kPi = 3.14159265358979323846;

Vec3 Newell(const std::vector<Vec3>& ring) {
    return vfsim::NewellNormal(ring);
}

// Plan coordinates of a point on a face whose normal is n: the axis along the normal's largest
// component is dropped, the other two keep the face counter-clockwise.
std::array<double, 2> Project(const Vec3& p, const Vec3& n) {
    // On a tie z wins over x and x over y, so a 45 degree roof is still laid out in plan. In each
    // pair of branches, the one for a negative component swaps or negates an axis, because the
    // face is then seen from the other side and would otherwise come out clockwise.
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    if (az >= ax && az >= ay)
        return n[2] >= 0 ? std::array<double, 2>{p[0], p[1]} : std::array<double, 2>{p[1], p[0]};
    if (ax >= ay)
        return n[0] >= 0 ? std::array<double, 2>{p[1], p[2]} : std::array<double, 2>{-p[1], p[2]};
    return n[1] >= 0 ? std::array<double, 2>{-p[0], p[2]} : std::array<double, 2>{p[0], p[2]};
}

double Cross(const std::array<double, 2>& o, const std::array<double, 2>& a,
             const std::array<double, 2>& b) {
    // Twice the signed area of o, a, b: positive for a left turn, zero when the points are in
    // line. For (0,0), (2,0), (2,1) it is 2.
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

bool IsConvex(const std::vector<std::array<double, 2>>& q) {
    // A counter-clockwise convex ring turns left or goes straight at each corner. The small
    // negative tolerance lets corners in line with their neighbours pass.
    for (size_t i = 0; i < q.size(); ++i)
        if (Cross(q[i], q[(i + 1) % q.size()], q[(i + 2) % q.size()]) < -1e-12) return false;
    return true;
}

bool Inside(const std::array<double, 2>& p, const std::array<double, 2>& a,
            const std::array<double, 2>& b, const std::array<double, 2>& c) {
    // The border counts as inside, so a ring corner that merely touches a candidate ear also
    // blocks it.
    return Cross(a, b, p) >= 0 && Cross(b, c, p) >= 0 && Cross(c, a, p) >= 0;
}

// Ear clipping of a counter-clockwise ring: triangles as ring indices.
std::vector<std::array<size_t, 3>> Triangulate(const std::vector<std::array<double, 2>>& q) {
    // Holds the corners not yet clipped, as indices into q, so the result still refers to the
    // caller's ring. Each round removes one corner: an L of six corners takes three rounds and the
    // closing triangle, four triangles in all.
    std::vector<size_t> idx(q.size());
    for (size_t i = 0; i < q.size(); ++i) idx[i] = i;
    std::vector<std::array<size_t, 3>> tris;
    size_t guard = 0;
    while (idx.size() > 3 && guard++ < 10000) {
        bool clipped = false;
        for (size_t i = 0; i < idx.size(); ++i) {
            const size_t a = idx[(i + idx.size() - 1) % idx.size()], b = idx[i],
                         c = idx[(i + 1) % idx.size()];
            // Reflex corners and those in line with their neighbours are no ears; clipping one
            // would cover area outside the face or give a triangle without area.
            if (Cross(q[a], q[b], q[c]) <= 1e-12) continue;
            bool ear = true;
            for (size_t k : idx)
                if (k != a && k != b && k != c && Inside(q[k], q[a], q[b], q[c])) {
                    ear = false;
                    break;
                }
            if (!ear) continue;
            tris.push_back({a, b, c});
            idx.erase(idx.begin() + static_cast<long>(i));
            clipped = true;
            // The scan starts over after a clip, since removing b gives a and c new neighbours and
            // may turn them into ears.
            break;
        }
        if (!clipped) throw std::invalid_argument("face ring cannot be triangulated");
    }
    if (idx.size() == 3) tris.push_back({idx[0], idx[1], idx[2]});
    return tris;
}

// The ring with every joint that lies inside one of its edges (not at its ends) inserted in order.
std::vector<Vec3> WithJoints(const std::vector<Vec3>& ring, const Joints& joints) {
    // Serves both as the distance within which a joint counts as lying on an edge and as the
    // spacing below which two joints are one. The ring must not be empty, as its first point
    // starts the bounding box.
    constexpr double kEps = 1e-6;
    Vec3 lo = ring[0], hi = ring[0];
    for (const Vec3& p : ring)
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    // Joints outside the ring's bounding box cannot lie on an edge, so this filter spares the
    // per-edge test for most of a long list.
    std::vector<const Vec3*> near;
    for (const Vec3& p : joints) {
        bool in = true;
        for (int k = 0; k < 3; ++k) in = in && p[k] >= lo[k] - kEps && p[k] <= hi[k] + kEps;
        if (in) near.push_back(&p);
    }
    std::vector<Vec3> out;
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vec3& a = ring[i];
        const Vec3& c = ring[(i + 1) % ring.size()];
        const Vec3 d{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        out.push_back(a);
        if (len < kEps) continue;
        std::vector<std::pair<double, Vec3>> on;
        for (const Vec3* p : near) {
            const Vec3 ap{(*p)[0] - a[0], (*p)[1] - a[1], (*p)[2] - a[2]};
            // Distance from a along the edge. For an edge from x = 0 to x = 4 with joints at 0, 1,
            // 1 and 4, the end test drops 0 and 4 and the loop after the sort keeps a single 1.
            const double s = (ap[0] * d[0] + ap[1] * d[1] + ap[2] * d[2]) / len;
            if (s <= kEps || s >= len - kEps) continue;
            double off = 0.0;
            // Squared distance between the joint and its foot on the edge, hence the squared
            // tolerance. The joint itself is kept, not the foot, so the faces that share it use
            // the same coordinates.
            for (int k = 0; k < 3; ++k) off += std::pow(ap[k] - d[k] * s / len, 2);
            if (off < kEps * kEps) on.emplace_back(s, *p);
        }
        std::sort(on.begin(), on.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        for (size_t k = 0; k < on.size(); ++k)
            if (k == 0 || on[k].first - on[k - 1].first > kEps) out.push_back(on[k].second);
    }
    return out;
}

}  // namespace

double Round(double v) {
    // Snaps to four decimals, 1.23456 to 1.2346, so that small differences in arithmetic do not
    // split a shared corner. A value such as -0.00001 rounds to -0.0, which compares equal to 0.0
    // and is replaced by it.
    const double r = std::round(v * 10000.0) / 10000.0;
    return r == 0.0 ? 0.0 : r;  // no negative zero
}

Vec3 P(double x, double y, double z) {
    return {Round(x), Round(y), Round(z)};
}

FaceMaterials Same(UInt32 m) {
    FaceMaterials f;
    f.bottom = f.top = m;
    f.side = {m, m, m, m};
    return f;
}

void Face(BodyBuilder& b, const std::vector<Vec3>& ring, UInt32 material, double uvScale,
          const Joints* joints) {
    // Taken from the original ring: joints only add points along its edges and leave the plane as
    // it is.
    const Vec3 n = Newell(ring);
    if (joints) {
        const std::vector<Vec3> full = WithJoints(ring, *joints);
        // Only a joint that really falls on an edge leads to the fan around a centre. Otherwise
        // the plain route below applies, which also takes concave rings.
        if (full.size() > ring.size()) {
            std::vector<std::array<double, 2>> q;
            for (const Vec3& p : ring) q.push_back(Project(p, n));
            // The fan needs a centre that sees the whole outline, which a weighted mean of the
            // corners guarantees only for a convex ring. The test comes before anything is added
            // to the builder.
            if (!IsConvex(q)) throw std::invalid_argument("a face taking joints must be convex");
            // Unequal weights: the plain centre of a face across a wall lies on the edges of
            // the faces that meet it there.
            Vec3 c{0, 0, 0};
            double sum = 0.0;
            // Corner i weighs 1/(i + 2), divided by the sum so that the weights add up to 1. For a
            // unit square starting at the origin the sum is 77/60 and the centre falls at about
            // (0.455, 0.351) instead of (0.5, 0.5).
            for (size_t i = 0; i < ring.size(); ++i) sum += 1.0 / static_cast<double>(i + 2);
            for (size_t i = 0; i < ring.size(); ++i)
                for (int k = 0; k < 3; ++k) c[k] += ring[i][k] / static_cast<double>(i + 2) / sum;
            c = P(c[0], c[1], c[2]);
            const UInt32 ni = b.AddNormal(n);
            const double s = 1.0 / uvScale;
            auto corner = [&](const Vec3& p) {
                const auto uv = Project(p, n);
                return Corner{b.AddVertex(p), ni, b.AddUv(uv[0] * s, uv[1] * s)};
            };
            const Corner cc = corner(c);
            std::vector<Corner> around;
            for (const Vec3& p : full) around.push_back(corner(p));
            b.BeginPolygon(material);
            // Each triangle joins the centre to one piece of the outline. A fan from a corner
            // would give triangles without area wherever joints lie in line with that corner.
            for (size_t i = 0; i < around.size(); ++i)
                b.AddConvex({cc, around[i], around[(i + 1) % around.size()]});
            return;
        }
    }
    const UInt32 ni = b.AddNormal(n);
    std::vector<std::array<double, 2>> q;
    q.reserve(ring.size());
    for (const Vec3& p : ring) q.push_back(Project(p, n));
    // Texture coordinates come from the position itself, not from the face's own origin, so the
    // pattern runs on across the separate pieces of a wall. With a scale of 2, a point at 3 gets
    // 1.5; the scale must not be zero.
    const double s = 1.0 / uvScale;
    std::vector<Corner> corners;
    for (size_t i = 0; i < ring.size(); ++i)
        corners.push_back(Corner{b.AddVertex(ring[i]), ni, b.AddUv(q[i][0] * s, q[i][1] * s)});
    b.BeginPolygon(material);
    if (IsConvex(q)) {
        b.AddConvex(corners);
        return;
    }
    // The triangles reuse the corners made above and follow a single BeginPolygon, so a concave
    // face stays one polygon.
    for (const auto& t : Triangulate(q)) b.AddConvex({corners[t[0]], corners[t[1]], corners[t[2]]});
}

void FaceOut(BodyBuilder& b, std::vector<Vec3> ring, const Vec3& outward, UInt32 material,
             double uvScale, const Joints* joints) {
    // Lets a caller give the ring in either order: if its normal points against `outward`, the
    // local copy is reversed. A normal at right angles to `outward` leaves the order alone.
    const Vec3 n = Newell(ring);
    if (n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2] < 0)
        std::reverse(ring.begin(), ring.end());
    Face(b, ring, material, uvScale, joints);
}

void Hexa(BodyBuilder& b, const std::array<Vec3, 8>& c, const FaceMaterials& m, double uvScale,
          const Joints* joints) {
    // Corners 0 to 3 are the bottom, counter-clockwise seen from above, and 4 to 7 lie over them
    // in the same order. The bottom is listed backwards so that it faces down. Side i spans
    // corners i and i + 1, which fixes the meaning of m.side; corners running the other way would
    // turn the faces inward.
    Face(b, {c[0], c[3], c[2], c[1]}, m.bottom, uvScale, joints);
    Face(b, {c[4], c[5], c[6], c[7]}, m.top, uvScale, joints);
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        Face(b, {c[i], c[j], c[j + 4], c[i + 4]}, m.side[i], uvScale, joints);
    }
}

void Box(BodyBuilder& b, const Vec3& lo, const Vec3& hi, const FaceMaterials& m, double uvScale) {
    Hexa(b,
         {P(lo[0], lo[1], lo[2]), P(hi[0], lo[1], lo[2]), P(hi[0], hi[1], lo[2]),
          P(lo[0], hi[1], lo[2]), P(lo[0], lo[1], hi[2]), P(hi[0], lo[1], hi[2]),
          P(hi[0], hi[1], hi[2]), P(lo[0], hi[1], hi[2])},
         m, uvScale);
}

void Box(BodyBuilder& b, const Vec3& lo, const Vec3& hi, UInt32 material, double uvScale) {
    Box(b, lo, hi, Same(material), uvScale);
}

void Prism(BodyBuilder& b, const Plan& ring, double z0, double z1, UInt32 material,
           double uvScale) {
    // The ring must run counter-clockwise in plan for the sides to face out, and z0 must lie below
    // z1. It may be concave, since the caps go through Face without joints.
    std::vector<Vec3> bottom, top;
    for (auto it = ring.rbegin(); it != ring.rend(); ++it)
        bottom.push_back(P((*it)[0], (*it)[1], z0));
    for (const auto& p : ring) top.push_back(P(p[0], p[1], z1));
    Face(b, bottom, material, uvScale);
    Face(b, top, material, uvScale);
    for (size_t i = 0; i < ring.size(); ++i) {
        const auto& a = ring[i];
        const auto& c = ring[(i + 1) % ring.size()];
        Face(b, {P(a[0], a[1], z0), P(c[0], c[1], z0), P(c[0], c[1], z1), P(a[0], a[1], z1)},
             material, uvScale);
    }
}

void Cylinder(BodyBuilder& b, double cx, double cy, double z0, double z1, double r, int segments,
              UInt32 material, bool caps) {
    std::vector<Vec3> lowRing, highRing;
    std::vector<UInt32> normals;
    for (int i = 0; i < segments; ++i) {
        const double a = 2.0 * kPi * i / segments;
        lowRing.push_back(P(cx + r * std::cos(a), cy + r * std::sin(a), z0));
        highRing.push_back(P(cx + r * std::cos(a), cy + r * std::sin(a), z1));
        // One radial normal per ring position, shared by the two quads that meet there, makes the
        // shell shade as round rather than faceted.
        normals.push_back(b.AddNormal({std::cos(a), std::sin(a), 0.0}));
    }
    const double circumference = 2.0 * kPi * r;
    for (int i = 0; i < segments; ++i) {
        const int j = (i + 1) % segments;
        // The last quad goes back to ring position 0 but keeps counting in u. With r = 0.5 and 8
        // segments it runs from 2.749 to 3.142; taking u from position 0 would squeeze the whole
        // texture backwards into it.
        const double u0 = circumference * i / segments, u1 = circumference * (i + 1) / segments;
        b.BeginPolygon(material);
        b.AddConvex({Corner{b.AddVertex(lowRing[i]), normals[i], b.AddUv(u0, z0)},
                     Corner{b.AddVertex(lowRing[j]), normals[j], b.AddUv(u1, z0)},
                     Corner{b.AddVertex(highRing[j]), normals[j], b.AddUv(u1, z1)},
                     Corner{b.AddVertex(highRing[i]), normals[i], b.AddUv(u0, z1)}});
    }
    if (caps) {
        Face(b, std::vector<Vec3>(highRing.begin(), highRing.end()), material);
        Face(b, std::vector<Vec3>(lowRing.rbegin(), lowRing.rend()), material);
    }
}

void Card(BodyBuilder& b, const Vec3& a, const Vec3& bb, const Vec3& c, const Vec3& d,
          UInt32 material) {
    // The image is laid once over the card, with a at its (0,0) corner and the others following in
    // order, whatever the card's size. A single polygon is made, facing the side from which the
    // corners run counter-clockwise.
    const UInt32 n = b.AddNormal(Newell({a, bb, c, d}));
    b.BeginPolygon(material);
    b.AddConvex(
        {Corner{b.AddVertex(a), n, b.AddUv(0, 0)}, Corner{b.AddVertex(bb), n, b.AddUv(1, 0)},
         Corner{b.AddVertex(c), n, b.AddUv(1, 1)}, Corner{b.AddVertex(d), n, b.AddUv(0, 1)}});
}

// ---- Building pieces --------------------------------------------------------------------------

double WallSpec::Length() const {
    return std::hypot(x1 - x0, y1 - y0);
}

Vec3 WallPoint(const WallSpec& w, double s, double t, double z) {
    // s runs along the wall from its start, t across it to the left of that direction. For a wall
    // from (0,0) to (4,0), s = 1 and t = 0.3 give (1, 0.3). Walls following a building
    // counter-clockwise thus have t = 0 outside. The two ends must differ, as the direction is
    // divided by the length.
    const double len = w.Length();
    const double dx = (w.x1 - w.x0) / len, dy = (w.y1 - w.y0) / len;
    return P(w.x0 + dx * s - dy * t, w.y0 + dy * s + dx * t, z);
}

void WallBox(BodyBuilder& b, const WallSpec& w, double s0, double s1, double t0, double t1,
             double z0, double z1, const FaceMaterials& m, const Joints* joints) {
    auto at = [&](double s, double t, double z) { return WallPoint(w, s, t, z); };
    Hexa(b,
         {at(s0, t0, z0), at(s1, t0, z0), at(s1, t1, z0), at(s0, t1, z0), at(s0, t0, z1),
          at(s1, t0, z1), at(s1, t1, z1), at(s0, t1, z1)},
         m, w.uvScale, joints);
}

namespace {

// The wall's boxes around its holes: s0, s1, z0, z1.
std::vector<std::array<double, 4>> WallPieces(const WallSpec& w, const std::vector<Hole>& holes) {
    // Sweeps along the wall, so the holes must be sorted by offset and must not overlap. A wall 5
    // long and 3 high with a hole at 1, width 1, sill 0.9 and height 1.2 gives 0 to 1 at full
    // height, 1 to 2 below 0.9 and above 2.1, and 2 to 5 at full height. Pieces without extent,
    // such as the one under a hole with no sill, are dropped.
    std::vector<std::array<double, 4>> pieces;
    auto piece = [&](double s0, double s1, double z0, double z1) {
        if (s1 - s0 > 1e-6 && z1 - z0 > 1e-6) pieces.push_back({s0, s1, z0, z1});
    };
    double s = 0.0;
    for (const Hole& h : holes) {
        piece(s, h.offset, w.z0, w.z1);
        piece(h.offset, h.offset + h.width, w.z0, w.z0 + h.sill);
        piece(h.offset, h.offset + h.width, w.z0 + h.sill + h.height, w.z1);
        s = h.offset + h.width;
    }
    piece(s, w.Length(), w.z0, w.z1);
    return pieces;
}

// The gable's outline in the wall's frame (s, z), counter-clockwise seen from outside.
std::vector<std::array<double, 2>> GableOutline(const WallSpec& w) {
    const double len = w.Length();
    // Eave and rise both count from z1, so the rise must not be less than the eave or the outline
    // turns concave, which Face refuses once joints fall on it. Without an eave the outline is a
    // triangle, as the two extra points would repeat the lower corners.
    std::vector<std::array<double, 2>> o{{0.0, w.z1}, {len, w.z1}};
    if (w.gableEave > 1e-6) o.push_back({len, w.z1 + w.gableEave});
    o.push_back({len * 0.5, w.z1 + w.gableRise});
    if (w.gableEave > 1e-6) o.push_back({0.0, w.z1 + w.gableEave});
    return o;
}

}  // namespace

void AddWallJoints(const WallSpec& w, const std::vector<Hole>& holes, Joints* out) {
    // Uses the same pieces, outline and WallPoint as WallBody, so the joints match its corners
    // exactly. A wall needs its own joints too: the full-height piece beside a window has the sill
    // and head corners of its neighbours part-way up its edge. Points are appended with repeats,
    // which WithJoints drops. Gather the joints of walls that meet before building their bodies.
    for (const auto& p : WallPieces(w, holes))
        for (double t : {0.0, w.thickness})
            for (double s : {p[0], p[1]})
                for (double z : {p[2], p[3]}) out->push_back(WallPoint(w, s, t, z));
    if (w.gableRise > 0.0)
        for (const auto& q : GableOutline(w))
            for (double t : {0.0, w.thickness}) out->push_back(WallPoint(w, q[0], t, q[1]));
}

void WallBody(BodyBuilder& b, const WallSpec& w, const std::vector<Hole>& holes,
              const Joints& joints) {
    FaceMaterials m;
    m.bottom = m.top = w.edge;
    // Follows the side order of Hexa: the face at t = 0, the far end, the face at full thickness,
    // the near end.
    m.side = {w.outer, w.edge, w.inner, w.edge};
    for (const auto& p : WallPieces(w, holes))
        WallBox(b, w, p[0], p[1], 0.0, w.thickness, p[2], p[3], m, &joints);
    if (w.gableRise <= 0.0) return;
    // A prism over the outline: the outer and inner faces, then one face per outline edge.
    const auto o = GableOutline(w);
    std::vector<Vec3> outer, inner;
    for (const auto& q : o) outer.push_back(WallPoint(w, q[0], 0.0, q[1]));
    // Walked backwards so that the inner face looks away from the outer one.
    for (auto it = o.rbegin(); it != o.rend(); ++it)
        inner.push_back(WallPoint(w, (*it)[0], w.thickness, (*it)[1]));
    Face(b, outer, w.outer, w.uvScale, &joints);
    Face(b, inner, w.inner, w.uvScale, &joints);
    for (size_t i = 0; i < o.size(); ++i) {
        const auto& a = o[i];
        const auto& c = o[(i + 1) % o.size()];
        Face(b,
             {WallPoint(w, a[0], 0.0, a[1]), WallPoint(w, a[0], w.thickness, a[1]),
              WallPoint(w, c[0], w.thickness, c[1]), WallPoint(w, c[0], 0.0, c[1])},
             w.edge, w.uvScale, &joints);
    }
}

void WindowBody(BodyBuilder& b, const WallSpec& w, const Hole& h, UInt32 frame, UInt32 glass) {
    // Frame and glass sit in the middle of the wall's thickness. The rails take the full width and
    // the uprights fit between them, so the parts meet without overlapping.
    const double f = 0.06, tc = w.thickness * 0.5;
    const double s0 = h.offset, s1 = h.offset + h.width, z0 = w.z0 + h.sill, z1 = z0 + h.height;
    const FaceMaterials fm = Same(frame);
    WallBox(b, w, s0, s1, tc - 0.04, tc + 0.04, z0, z0 + f, fm);
    WallBox(b, w, s0, s1, tc - 0.04, tc + 0.04, z1 - f, z1, fm);
    WallBox(b, w, s0, s0 + f, tc - 0.04, tc + 0.04, z0 + f, z1 - f, fm);
    WallBox(b, w, s1 - f, s1, tc - 0.04, tc + 0.04, z0 + f, z1 - f, fm);
    std::vector<std::pair<double, double>> panes{{s0 + f, s1 - f}};
    // A wide window gets a middle post and two panes. At offset 1 and width 1.5 the post is
    // centred on 1.75 and the panes run from 1.06 to 1.72 and from 1.78 to 2.44.
    if (h.width > 1.4) {
        const double m = (s0 + s1) * 0.5;
        WallBox(b, w, m - f * 0.5, m + f * 0.5, tc - 0.04, tc + 0.04, z0 + f, z1 - f, fm);
        panes = {{s0 + f, m - f * 0.5}, {m + f * 0.5, s1 - f}};
    }
    for (const auto& [a, c] : panes)
        WallBox(b, w, a, c, tc - 0.004, tc + 0.004, z0 + f, z1 - f, Same(glass));
}

void DoorBody(BodyBuilder& b, const WallSpec& w, const Hole& h, UInt32 frame, UInt32 leaf,
              UInt32 handle) {
    const double f = 0.07, tc = w.thickness * 0.5;
    const double s0 = h.offset, s1 = h.offset + h.width, z0 = w.z0 + h.sill, z1 = z0 + h.height;
    const FaceMaterials fm = Same(frame);
    // There is no bottom rail: the uprights and the leaf start at z0 itself.
    WallBox(b, w, s0, s1, tc - 0.05, tc + 0.05, z1 - f, z1, fm);
    WallBox(b, w, s0, s0 + f, tc - 0.05, tc + 0.05, z0, z1 - f, fm);
    WallBox(b, w, s1 - f, s1, tc - 0.05, tc + 0.05, z0, z1 - f, fm);
    WallBox(b, w, s0 + f, s1 - f, tc - 0.02, tc + 0.02, z0, z1 - f, Same(leaf));
    // One bar passes through the leaf and shows on both sides, near the edge towards the wall's
    // end. For a door of width 1 at offset 0 it spans 0.79 to 0.91.
    WallBox(b, w, s1 - f - 0.14, s1 - f - 0.02, tc - 0.07, tc + 0.07, z0 + 1.0, z0 + 1.03,
            Same(handle));
}

void HoleBody(BodyBuilder& b, const WallSpec& w, const Hole& h, UInt32 material) {
    // Fills the hole through the full thickness of the wall, with the same bounds that WallPieces
    // leaves free.
    WallBox(b, w, h.offset, h.offset + h.width, 0.0, w.thickness, w.z0 + h.sill,
            w.z0 + h.sill + h.height, Same(material));
}

void SlopedPlate(BodyBuilder& b, const std::array<Vec3, 4>& q, double thickness, UInt32 top,
                 UInt32 rest, double uvScale) {
    FaceMaterials m = Same(rest);
    m.top = top;
    std::array<Vec3, 8> c;
    for (int i = 0; i < 4; ++i) {
        // q is the upper surface, counter-clockwise from above. The thickness is measured straight
        // down, not square to the slope, so the edges stay vertical; at 45 degrees a thickness of
        // 0.2 is about 0.14 across the plate.
        c[i] = P(q[i][0], q[i][1], q[i][2] - thickness);
        c[i + 4] = P(q[i][0], q[i][1], q[i][2]);
    }
    Hexa(b, c, m, uvScale);
}

UInt64 Rng::Next() {
    // The state only moves on by a fixed step, wrapping at 64 bits, and the mixing works on a
    // copy. Equal seeds therefore give equal sequences, and an extra draw shifts every value after
    // it.
    UInt64 z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Rng::Uniform(double lo, double hi) {
    // The top 53 bits, as many as a double holds exactly, are divided by 2 to the 53rd, giving a
    // fraction from 0 to just under 1. A fraction of 0.25 between 2 and 6 gives 3.
    return lo + (hi - lo) * (static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0));
}

int Rng::Int(int lo, int hi) {
    // Both ends are included: Int(1, 6) adds a remainder of 0 to 5 to 1. hi must not be below lo,
    // since hi = lo - 1 would divide by zero.
    return lo + static_cast<int>(Next() % static_cast<UInt64>(hi - lo + 1));
}

}  // namespace samplegen
