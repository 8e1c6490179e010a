/*
 * Draws a model through a camera into an RGB picture on the CPU, with optional item numbers per
 * pixel. RenderView fills one Frame of settings, which the worker threads then read without
 * changing, and runs its stages in order: runs of items become triangles sorted into horizontal
 * bands, the bands are drawn into depth buffers, and colours are resolved from those buffers. With
 * anti-aliasing a last stage averages the samples 2 by 2. Triangles, buffers and sample colours
 * live in a Scratch taken at the start and handed back after a successful render.
 * TextureSet::Decode prepares the texture images beforehand, and PictureDigest reduces a finished
 * picture to one number.
 */
#include "Render/Rasterizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Render/RasterInternal.h"

namespace vfsim {

using namespace raster;

namespace {

// Clipping to this box bounds the integers in Emit: two corners of a triangle differ by at most
// 2^21 pixels, however steep the perspective.
constexpr double kGuard = 1048576.0 * kSub;  // canonical half-extent kept, 2^20 pixels
// Also keeps the division by z in ToScreen away from zero.
constexpr double kNear = 0.01;               // metres in front of the camera
constexpr double kAmbient = 0.42;            // the white pass never falls below 107
constexpr double kDiffuse = 0.58;

double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero or NaN length gives the zero vector, which CameraFrameOf tests for.
Vec3 Normalised(const Vec3& v) {
    const double l = std::sqrt(Dot(v, v));
    return l > 0.0 ? Vec3{v[0] / l, v[1] / l, v[2] / l} : Vec3{0.0, 0.0, 0.0};
}

bool MakeCamera(const Projection& p, Camera* c) {
    const API_PerspPars& q = p.persp;
    CameraFrame frame;
    if (!CameraFrameOf(p, &frame)) return false;
    c->eye = frame.eye;
    c->right = frame.right;
    c->up = frame.up;
    c->fwd = frame.fwd;
    c->persp = p.isPersp;
    if (p.isPersp) {
        // The cone is the full opening angle in radians. Written as a negated range test, so a NaN
        // fails too. At 90 degrees invTan is 1: a point as far sideways as it is deep lands at 1.
        if (!(q.viewCone > 0.0 && q.viewCone < M_PI)) return false;
        c->invTan = 1.0 / std::tan(q.viewCone / 2.0);
    }
    return true;
}

}  // namespace

// Builds three unit vectors at right angles: forward from the position to the target, right from
// forward and the world's z axis, up from those two. Fails when position and target coincide, as
// there is then no direction to look in.
bool CameraFrameOf(const Projection& p, CameraFrame* c) {
    const API_PerspPars& q = p.persp;
    c->eye = {q.pos.x, q.pos.y, q.cameraZ};
    const Vec3 d{q.target.x - q.pos.x, q.target.y - q.pos.y, q.targetZ - q.cameraZ};
    c->fwd = Normalised(d);
    if (Dot(c->fwd, c->fwd) == 0.0 || !std::isfinite(c->fwd[0])) return false;
    Vec3 r = Cross(c->fwd, {0.0, 0.0, 1.0});
    // Looking straight up or down, forward is parallel to z and the cross product vanishes. The
    // azimuth then supplies the heading: (sin, -cos) is what the cross product gives for a level
    // gaze along (cos, sin).
    if (Dot(r, r) < 1e-18) r = {std::sin(q.azimuth), -std::cos(q.azimuth), 0.0};
    r = Normalised(r);
    const Vec3 u = Cross(r, c->fwd);
    const double cr = std::cos(q.rollAngle), sr = std::sin(q.rollAngle);
    // Roll turns right and up about the line of sight. Both use the unrolled r and u, so the pair
    // stays perpendicular; at 90 degrees right becomes u and up becomes -r.
    c->right = {r[0] * cr + u[0] * sr, r[1] * cr + u[1] * sr, r[2] * cr + u[2] * sr};
    c->up = {u[0] * cr - r[0] * sr, u[1] * cr - r[1] * sr, u[2] * cr - r[2] * sr};
    return true;
}

namespace {

// C++ division truncates towards zero, which would put coordinates just above the buffer into row
// 0. With a = -1 and b = 256 the quotient 0 is lowered to -1.
Int64 FloorDiv(Int64 a, Int64 b) {
    Int64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// std::llround for the finite values the guard box leaves (well below 2^52), without the call.
Int64 Round(double v) {
    // Truncates, then corrects by the remainder, halves going away from zero: -2.5 truncates to
    // -2, leaves -0.5 and ends at -3.
    Int64 t = static_cast<Int64>(v);
    const double rest = v - static_cast<double>(t);
    if (rest >= 0.5) ++t;
    if (rest <= -0.5) --t;
    return t;
}

// A projected corner whose fields all vary linearly across the screen, so they can be interpolated
// there directly. The offsets are not yet in u and v; Emit adds them.
struct ScreenVert {
    double u, v, c, tu, tv;
};
// A corner in camera axes: x to the right, y up, z the depth along the line of sight. Texture
// coordinates are still undivided.
struct CamVert {
    double x, y, z, tu, tv;
};

// What the triangles of one convex part share.
struct Face {
    UInt32 item, poly, material, texture;  // texture 0: untextured
    bool wire, cutout;
    float shade;
    UInt32 colour;  // the Look colour
};

// Projects one corner. In perspective z must already be at least kNear, so the near clip has to
// come first. c is 1/z or, in a parallel view, -z: either way the larger value is the nearer one.
ScreenVert ToScreen(const Frame& f, const CamVert& p) {
    ScreenVert s;
    double vx = p.x, vy = p.y;
    if (f.cam.persp) {
        s.c = 1.0 / p.z;
        vx = p.x * f.cam.invTan * s.c;
        vy = p.y * f.cam.invTan * s.c;
    } else {
        s.c = -p.z;
    }
    s.u = vx * f.sx;
    // Negated because camera y points up while picture rows count downwards.
    s.v = -vy * f.sy;
    // In perspective a texture coordinate is linear on screen only after division by depth, so it
    // is carried as tu/z; c gives the 1/z needed to undo that.
    const double k = f.cam.persp ? s.c : 1.0;
    s.tu = p.tu * k;
    s.tv = p.tv * k;
    return s;
}

// Clips a convex polygon to one plane, walking its edges and keeping corner order. inside gives a
// signed distance, with 0 counting as inside. out must not overlap in and needs room for one
// corner more than n.
template <class V, class In, class Lerp>
size_t ClipPlane(const V* in, size_t n, V* out, In inside, Lerp lerp) {
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        const V& a = in[i];
        const V& b = in[(i + 1) % n];
        const double da = inside(a), db = inside(b);
        if (da >= 0) out[m++] = a;
        // The signs differ here, so da - db is not zero. Distances 3 and -1 give t = 0.75, the
        // crossing three quarters of the way from a to b.
        if ((da >= 0) != (db >= 0)) out[m++] = lerp(a, b, da / (da - db));
    }
    return m;
}

ScreenVert LerpS(const ScreenVert& a, const ScreenVert& b, double t) {
    return {a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t, a.c + (b.c - a.c) * t,
            a.tu + (b.tu - a.tu) * t, a.tv + (b.tv - a.tv) * t};
}
CamVert LerpC(const CamVert& a, const CamVert& b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
            a.tu + (b.tu - a.tu) * t, a.tv + (b.tv - a.tv) * t};
}

// Snaps a screen triangle to the integer grid of 256 steps a pixel, drops it if it cannot cover a
// pixel centre by the tests below, and files it under the bands it touches. tris and looks are
// pushed together, so one index serves both.
void Emit(const Frame& f, const ScreenVert* s, const Face& face, Chunk& out) {
    const Int64 limX = static_cast<Int64>(f.bufW) * 256, limY = static_cast<Int64>(f.bufH) * 256;
    Int64 x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        // Rounding comes before the offset, itself a whole number, so panning moves a triangle
        // without changing its snapped shape, and corners with equal coordinates still meet.
        x[i] = Round(s[i].u) + f.offX;
        y[i] = Round(s[i].v) + f.offY;
    }
    Int64 area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area == 0) return;
    int order[3] = {0, 1, 2};
    // Both windings are drawn. Swapping two corners makes the area positive, so later code meets
    // one orientation.
    if (area < 0) std::swap(order[1], order[2]);
    const Int64 minX = std::min({x[0], x[1], x[2]}), maxX = std::max({x[0], x[1], x[2]});
    const Int64 minY = std::min({y[0], y[1], y[2]}), maxY = std::max({y[0], y[1], y[2]});
    // Pixel centres lie at 128, 384 and so on; a triangle wholly before the first centre covers
    // none.
    if (maxX < 128 || maxY < 128 || minX >= limX || minY >= limY) return;
    // First and last row whose centre lies within the triangle's height. For y from 300 to 900, r0
    // = floor(427 / 256) = 1 and r1 = floor(772 / 256) = 3, centres 384 and 896. From 140 to 380
    // it gives 1 and 0: no centre is crossed.
    const Int64 r0 = std::max<Int64>(0, FloorDiv(minY - 128 + 255, 256));
    const Int64 r1 = std::min<Int64>(f.bufH - 1, FloorDiv(maxY - 128, 256));
    if (r0 > r1) return;
    Tri t;
    TexTri tex;
    for (int k = 0; k < 3; ++k) {
        const int i = order[k];
        // The offsets can be far beyond 32 bits, so narrowing waits until the triangle is known to
        // reach the buffer; the guard box then keeps its other corners near as well.
        t.x[k] = static_cast<Int32>(x[i]);
        t.y[k] = static_cast<Int32>(y[i]);
        t.c[k] = static_cast<float>(s[i].c);
        tex.tu[k] = static_cast<float>(s[i].tu);
        tex.tv[k] = static_cast<float>(s[i].tv);
    }
    t.row0 = static_cast<Int32>(r0);
    t.row1 = static_cast<Int32>(r1);
    // All index bits set means no texture. For a textured face those bits are replaced by the
    // position in texTris, while the flag bits stay.
    t.tex = kTexIndex | (face.wire ? kWireBit : 0) | (face.cutout ? kCutoutBit : 0);
    if (face.texture != 0) {
        t.tex = (t.tex & ~kTexIndex) | static_cast<UInt32>(out.texTris.size());
        tex.texture = face.texture;
        tex.material = face.material;
        tex.item = face.item;
        tex.shade = face.shade;
        out.texTris.push_back(tex);
    }
    const UInt32 index = static_cast<UInt32>(out.tris.size());
    out.tris.push_back(t);
    // Polygon and item are stored one-based, leaving 0 free.
    out.looks.push_back({face.colour, face.poly + 1, face.item + 1});
    // A triangle crossing a band border goes into every band from its first row to its last, so
    // bands can be drawn independently.
    for (Int64 b = r0 / f.bandRows; b <= r1 / f.bandRows; ++b) out.bins[b].push_back(index);
}

// One triangle of camera-space corners: clipped to the near plane and the guard box, then split
// into rasterizer triangles.
void SetupTriangle(const Frame& f, const CamVert* cv, const Face& face, Chunk& out) {
    CamVert near[4];
    size_t n = 3;
    const CamVert* src = cv;
    // Clipped in camera space, before the division by z. A parallel view divides by nothing and
    // needs no near plane.
    if (f.cam.persp && (cv[0].z < kNear || cv[1].z < kNear || cv[2].z < kNear)) {
        if (cv[0].z < kNear && cv[1].z < kNear && cv[2].z < kNear) return;
        n = ClipPlane(
            cv, 3, near, [](const CamVert& v) { return v.z - kNear; }, LerpC);
        src = near;
    }
    // Room for the worst case: the near plane turns 3 corners into at most 4, and each of the four
    // guard planes can add one more.
    ScreenVert s[8], t[8];
    bool inGuard = true;
    for (size_t i = 0; i < n; ++i) {
        s[i] = ToScreen(f, src[i]);
        // Written as a negated test so that NaN also counts as outside.
        if (!(std::fabs(s[i].u) <= kGuard && std::fabs(s[i].v) <= kGuard)) inGuard = false;
    }
    if (!inGuard) {
        // Axes 0 and 1 bound u from above and below, 2 and 3 do so for v. Fewer than three corners
        // left means nothing is visible, and the fan below then emits nothing.
        for (int axis = 0; axis < 4 && n >= 3; ++axis) {
            auto in = [axis](const ScreenVert& v) {
                const double q = axis < 2 ? v.u : v.v;
                return (axis % 2 == 0) ? kGuard - q : q + kGuard;
            };
            n = ClipPlane(s, n, t, in, LerpS);
            std::copy(t, t + n, s);
        }
        // Interpolating towards an infinite coordinate can yield NaN or infinity, which must not
        // reach the conversion to integers.
        for (size_t i = 0; i < n; ++i)
            if (!std::isfinite(s[i].u) || !std::isfinite(s[i].v)) return;
    }
    for (size_t i = 1; i + 1 < n; ++i) {
        const ScreenVert tri[3] = {s[0], s[i], s[i + 1]};
        Emit(f, tri, face, out);
    }
}

// Ambient plus diffuse light for a face, between 0.42 and 1. A normal at 60 degrees to the light
// gives 0.42 + 0.58 * 0.5 = 0.71; a zero normal gets the ambient part alone.
float Shade(const Frame& f, const Vec3& normal, const Vec3& at) {
    Vec3 n = Normalised(normal);
    const Vec3 toEye = f.cam.persp
                           ? Vec3{f.cam.eye[0] - at[0], f.cam.eye[1] - at[1], f.cam.eye[2] - at[2]}
                           : Vec3{-f.cam.fwd[0], -f.cam.fwd[1], -f.cam.fwd[2]};
    // Faces are lit from both sides: a normal pointing away from the viewer is turned round, so
    // the order of a polygon's corners does not darken it.
    if (Dot(n, toEye) < 0.0) n = {-n[0], -n[1], -n[2]};
    return static_cast<float>(kAmbient + kDiffuse * std::max(0.0, Dot(n, f.light)));
}

// The Look colour of a face: its shaded material colour, or kTextured where its pixels take
// their texture's colours.
UInt32 FaceColour(const Frame& f, const Face& face) {
    const ItemMode& m = f.modes[face.item];
    // An opaque highlight hides the texture, so such a face gets a plain colour. Under a
    // translucent highlight the texture is still needed.
    if (face.texture != 0 && !(m.highlighted && m.a >= 1.0f)) return kTextured;
    double r = 0.5, g = 0.5, b = 0.5;
    const auto& mats = f.in->project->ModelMaterials();
    // Material numbers start at 1; 0 or one past the list falls back to mid grey.
    if (face.material >= 1 && face.material <= mats.size()) {
        const Rgb& s = mats[face.material - 1].surface;
        r = s.r, g = s.g, b = s.b;
    }
    UChar px[3];
    Paint(m, face.shade, r, g, b, px);
    // Red goes in the lowest byte, then green, then blue.
    return px[0] | static_cast<UInt32>(px[1]) << 8 | static_cast<UInt32>(px[2]) << 16;
}

// The face of polygon p of a body, without its shade.
Face PolygonFace(const Frame& f, const Body& b, UInt32 p, UInt32 item, UInt32 poly, bool wire) {
    Face face;
    face.item = item;
    face.poly = poly;
    face.material = b.polygons[p].material;
    face.texture = b.polygons[p].texture;
    const TextureSet* texs = f.in->textures;
    // Texture numbers start at 1. Without texture coordinates, a texture set, a matching entry or
    // decoded pixels the face becomes untextured, and the later stages need no such checks.
    const bool textured = face.texture != 0 && !b.uvs.empty() && texs &&
                          face.texture <= texs->images.size() &&
                          !texs->images[face.texture - 1].rgba.empty();
    if (!textured) face.texture = 0;
    face.cutout = textured && texs->images[face.texture - 1].hasAlpha;
    face.wire = wire;
    face.shade = 0;
    face.colour = 0;
    return face;
}

// Moves all vertices of a body into camera axes once, then shades and splits its convex parts. The
// polygon and convex tables are read one entry past the current one, so both must end with a
// closing entry.
void SetupBody(const Frame& f, const Body& b, UInt32 item, UInt32 polyBase, bool wire,
               std::vector<double>& cam, Chunk& out) {
    const Camera& c = f.cam;
    const UInt32 nv = b.VertexCount();
    // cam is shared by the bodies of a chunk to save allocations; its old contents are overwritten
    // in full.
    cam.resize(3 * static_cast<size_t>(nv));
    for (UInt32 v = 0; v < nv; ++v) {
        const Vec3 d{b.positions[3 * v] - c.eye[0], b.positions[3 * v + 1] - c.eye[1],
                     b.positions[3 * v + 2] - c.eye[2]};
        cam[3 * v] = Dot(d, c.right);
        cam[3 * v + 1] = Dot(d, c.up);
        cam[3 * v + 2] = Dot(d, c.fwd);
    }
    for (UInt32 p = 0; p < b.PolygonCount(); ++p) {
        Face face = PolygonFace(f, b, p, item, polyBase + p, wire);
        const bool textured = face.texture != 0;
        for (UInt32 k = b.polygons[p].firstConvex; k < b.polygons[p + 1].firstConvex; ++k) {
            const UInt32 first = b.convexStart[k], end = b.convexStart[k + 1];
            if (end - first < 3) continue;
            Vec3 normal{0, 0, 0};
            // Sums over all edges, starting from the closing one, so a few collinear corners do
            // not spoil the normal. Its length is twice the area: a unit square run
            // counter-clockwise in the xy plane gives (0, 0, 2). Shade normalises it.
            Vec3 prev = b.Position(b.corners[end - 1].vertex);
            for (UInt32 i = first; i < end; ++i) {
                const Vec3 cur = b.Position(b.corners[i].vertex);
                normal[0] += (prev[1] - cur[1]) * (prev[2] + cur[2]);
                normal[1] += (prev[2] - cur[2]) * (prev[0] + cur[0]);
                normal[2] += (prev[0] - cur[0]) * (prev[1] + cur[1]);
                prev = cur;
            }
            face.shade = Shade(f, normal, b.Position(b.corners[first].vertex));
            face.colour = FaceColour(f, face);
            auto corner = [&](UInt32 i) {
                const Corner& cr = b.corners[i];
                CamVert v{cam[3 * cr.vertex], cam[3 * cr.vertex + 1], cam[3 * cr.vertex + 2], 0, 0};
                if (textured) {
                    v.tu = b.uvs[2 * cr.uv];
                    v.tv = b.uvs[2 * cr.uv + 1];
                }
                return v;
            };
            const CamVert v0 = corner(first);
            // A fan from the first corner, valid because the part is convex: m corners give m - 2
            // triangles.
            for (UInt32 i = first + 1; i + 1 < end; ++i) {
                const CamVert tri[3] = {v0, corner(i), corner(i + 1)};
                ++out.triangles;
                SetupTriangle(f, tri, face, out);
            }
        }
    }
}

// Fan triangles of the items [from, to): what the chunk's arrays will hold before clipping.
size_t FanTriangles(const Frame& f, size_t from, size_t to) {
    // An estimate for reserving memory. The closing entry in convexStart is counted too, so a cube
    // of six quads gives 24 - 2 * 7 = 10 rather than 12; the vectors grow if needed. The min keeps
    // the unsigned subtraction from wrapping.
    size_t n = 0;
    for (size_t i = from; i < to; ++i)
        for (const Body& b : f.in->model->items[i].component->bodies)
            n += b.corners.size() - std::min(b.corners.size(), 2 * b.convexStart.size());
    return n;
}

// Fills one chunk from items [from, to), touching no other chunk, so chunks can be set up in
// parallel. An empty range still clears it.
void SetupItems(const Frame& f, size_t from, size_t to, Chunk& out) {
    // The chunk may come from an earlier render; clearing drops its triangles but keeps the
    // memory.
    out.tris.clear();
    out.looks.clear();
    out.texTris.clear();
    out.triangles = 0;
    out.bins.resize(static_cast<size_t>(f.bands));
    for (auto& bin : out.bins) bin.clear();
    const size_t expect = FanTriangles(f, from, to) + 16;
    out.tris.reserve(expect);
    out.looks.reserve(expect);
    std::vector<double> cam;
    const auto& items = f.in->model->items;
    for (size_t i = from; i < to; ++i) {
        // Polygon numbers run on from body to body, starting at the item's place in the whole
        // model.
        UInt32 base = f.polyBase[i];
        const bool wire = f.modes[i].wire;
        for (const Body& b : items[i].component->bodies) {
            SetupBody(f, b, static_cast<UInt32>(i), base, wire, cam, out);
            base += b.PolygonCount();
        }
    }
}

// Gives every item its first polygon number and its way of being drawn. An item's own colour is
// looked up first, then its owner's; without either, wireframe takes precedence over the colour
// for the others.
void ItemModes(const RenderInput& in, Frame& f) {
    const auto& items = in.model->items;
    f.modes.assign(items.size(), {});
    f.polyBase.assign(items.size(), 0);
    UInt32 poly = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // Set before any continue below, since items without a highlight need their number too.
        f.polyBase[i] = poly;
        for (const Body& b : items[i].component->bodies) poly += b.PolygonCount();
        if (!in.highlight) continue;
        const HighlightState& h = *in.highlight;
        const API_RGBAColor* c = nullptr;
        // A part listed by its own identifier keeps its colour; otherwise it takes its owner's.
        if (items[i].component->guid != API_Guid{}) {
            auto it = h.table.find(items[i].component->guid);
            if (it != h.table.end()) c = &it->second;
        }
        if (!c) {
            auto it = h.table.find(items[i].element->guid);
            if (it != h.table.end()) c = &it->second;
        }
        ItemMode& m = f.modes[i];
        if (!c && h.wireframe) {
            m.wire = true;
            f.anyWire = true;
            continue;
        }
        if (!c && h.other) c = &*h.other;
        if (!c) continue;
        m.highlighted = true;
        m.r = static_cast<float>(c->f_red);
        m.g = static_cast<float>(c->f_green);
        m.b = static_cast<float>(c->f_blue);
        m.a = static_cast<float>(c->f_alpha);
    }
}

// Checks the input and derives the settings all stages share. The error returns use the comma
// operator: store the text, then yield false. error must not be null, which RenderView ensures,
// and in must outlive the frame.
bool MakeFrame(const RenderInput& in, Frame& f, std::string* error) {
    f.in = &in;
    if (!in.project || !in.model) return *error = "no model to draw", false;
    if (in.hSize < 1 || in.vSize < 1) return *error = "the window has no size", false;
    if (in.displayScale != 1 && in.displayScale != 2)
        return *error = "the display scale is 1 or 2", false;
    const ZoomBlock& z = in.zoom;
    if (!(z.scaleH > 0.0 && z.scaleV > 0.0 && std::isfinite(z.scaleH) && std::isfinite(z.scaleV) &&
          std::isfinite(z.offsetH) && std::isfinite(z.offsetV)))
        return *error = "the zoom block is not usable", false;
    if (!MakeCamera(in.projection, &f.cam)) return *error = "the camera is degenerate", false;
    f.light = Normalised({0.35, -0.55, 0.76});
    f.ss = in.antiAlias ? 2 : 1;
    f.S = in.displayScale * f.ss;
    // One column and row more than the picture has. The 256 added to the offsets below shifts the
    // picture by one buffer pixel, which leaves column 0 and row 0 as a border.
    f.bufW = in.hSize * f.S + 1;
    f.bufH = in.vSize * f.S + 1;
    f.sx = z.scaleH * f.S * kSub;
    f.sy = z.scaleV * f.S * kSub;
    const double ox = std::round(z.offsetH * f.S * kSub), oy = std::round(-z.offsetV * f.S * kSub);
    // Checked before the conversion, as a double too large for Int64 has no defined result. An
    // overflow to infinity is caught as well.
    if (std::fabs(ox) > 1e15 || std::fabs(oy) > 1e15)
        return *error = "the zoom offsets are out of range", false;
    f.offX = static_cast<Int64>(ox) + 256;
    f.offY = static_cast<Int64>(oy) + 256;
    f.threads = in.threads > 0
                    ? in.threads
                    : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    // At least four bands a thread, and at most 32 rows a band, whose buffers then stay in
    // cache.
    f.bands = std::min<int>(f.bufH, std::max(f.threads * 4, f.bufH / 32));
    f.bandRows = (f.bufH + f.bands - 1) / f.bands;
    // Rounding the rows up can leave fewer bands than planned, so they are counted again: 101 rows
    // in 16 bands make 7 rows a band, hence 15 bands, the last with 3 rows.
    f.bands = (f.bufH + f.bandRows - 1) / f.bandRows;
    const auto toByte = [](double v) { return static_cast<UChar>(std::lround(v * 255.0)); };
    const API_RGBColor& sky = in.sky;
    const API_RGBColor& earth = in.earth;
    f.sky[0] = toByte(sky.f_red), f.sky[1] = toByte(sky.f_green), f.sky[2] = toByte(sky.f_blue);
    f.earth[0] = toByte(earth.f_red), f.earth[1] = toByte(earth.f_green),
    f.earth[2] = toByte(earth.f_blue);
    ItemModes(in, f);
    return true;
}

// Setup on contiguous runs of items, balanced by convex parts.
bool SetupChunks(const Frame& f, std::vector<Chunk>& chunks, std::string* error) {
    const auto& items = f.in->model->items;
    std::vector<UInt64> cum(items.size() + 1, 0);
    for (size_t i = 0; i < items.size(); ++i) {
        UInt64 n = 0;
        for (const Body& b : items[i].component->bodies) n += b.convexStart.size();
        cum[i + 1] = cum[i] + n;
    }
    // Two chunks a thread, so one slow run of items holds up less, but no more chunks than items
    // and at least one for an empty model.
    const int nChunks = static_cast<int>(std::clamp<size_t>(items.size(), 1, f.threads * 2));
    std::vector<size_t> cut(nChunks + 1, items.size());
    cut[0] = 0;
    for (int k = 1; k < nChunks; ++k)
        cut[k] = static_cast<size_t>(
            std::lower_bound(cum.begin(), cum.end(), cum.back() * k / nChunks) - cum.begin());
    // Cuts may coincide when one item outweighs a whole share; that chunk is then empty. With
    // parts 10, 1, 1, 12 and two chunks, the running sums are 0, 10, 11, 12, 24 and the cut at 12
    // gives items 0 to 2 and item 3.
    for (int k = 1; k <= nChunks; ++k) cut[k] = std::max(cut[k], cut[k - 1]);
    chunks.resize(nChunks);
    f.team->For(nChunks, [&](int k) {
        SetupItems(f, cut[k], std::min(cut[k + 1], items.size()), chunks[k]);
    });
    // Texture entries never outnumber triangles, so this limit also keeps a texture index from
    // reaching the value that means no texture.
    for (const Chunk& c : chunks)
        if (c.tris.size() >= kTexIndex) return *error = "too many triangles", false;
    return true;
}

// The 2 x 2 samples of each pixel averaged, rows [y0, y1) of the picture.
void Downsample(const std::vector<UChar>& internal, const std::vector<UInt32>& itemsBuf, Int32 iw,
                Int32 w, Int32 y0, Int32 y1, RenderOutput* out) {
    const bool wantItems = !itemsBuf.empty();
    for (Int32 y = y0; y < y1; ++y)
        for (Int32 x = 0; x < w; ++x) {
            // Offsets of the four samples: two neighbours in one row, and the two below them.
            const size_t a = (static_cast<size_t>(2 * y) * iw + 2 * x) * 3, b = a + 3,
                         c = a + static_cast<size_t>(iw) * 3, d = c + 3;
            // The 2 rounds to nearest: 10, 10, 11, 11 sum to 42, and 44 / 4 = 11.
            for (int ch = 0; ch < 3; ++ch)
                out->rgb[(static_cast<size_t>(y) * w + x) * 3 + ch] =
                    static_cast<UChar>((internal[a + ch] + internal[b + ch] + internal[c + ch] +
                                        internal[d + ch] + 2) /
                                       4);
            // Item numbers cannot be averaged, so the top left sample speaks for the pixel.
            if (wantItems)
                out->items[static_cast<size_t>(y) * w + x] =
                    itemsBuf[static_cast<size_t>(2 * y) * iw + 2 * x];
        }
}

// The depth pass and the colour pass, band by band; with anti-aliasing into the scratch
// picture, then averaged.
void DrawAndResolve(const Frame& f, Scratch& s, RenderOutput* out) {
    const size_t npx = static_cast<size_t>(f.bufW) * f.bufH;
    s.buf.Size(npx, f.anyWire);
    // The picture without the border column and row of the buffers.
    const Int32 iw = f.bufW - 1, ih = f.bufH - 1;
    const size_t internalPx = static_cast<size_t>(iw) * ih;
    const bool wantItems = f.in->wantItems;
    out->width = f.in->hSize * f.in->displayScale;
    out->height = f.in->vSize * f.in->displayScale;
    const size_t outPx = static_cast<size_t>(out->width) * out->height;
    out->rgb.resize(outPx * 3);
    out->items.resize(wantItems ? outPx : 0);
    UChar* rgb = out->rgb.data();
    UInt32* items = wantItems ? out->items.data() : nullptr;
    // With anti-aliasing the samples' element numbers are an output of their own.
    out->sampleItems.resize(f.ss != 1 && wantItems ? internalPx : 0);
    // Colours and item numbers go straight to the output unless there are samples to average
    // first.
    if (f.ss != 1) {
        s.rgb.resize(internalPx * 3);
        rgb = s.rgb.data();
        items = wantItems ? out->sampleItems.data() : nullptr;
    }
    // A band's colours read the row above it, which the band before draws. The colour pass
    // runs in parts of a few rows, as its cost varies more from row to row (textures).
    f.team->For(f.bands, [&](int band) { DrawBand(f, s.chunks, band, s.buf); });
    // The depth pass has finished in all bands by now, since For returns after its last task. The
    // count is rounded up, and the min below trims the last part to the picture.
    const Int32 partRows = 8, resolveParts = (ih + partRows - 1) / partRows;
    f.team->For(resolveParts, [&](int part) {
        ResolveRows(f, s.chunks, s.buf, part * partRows, std::min(ih, (part + 1) * partRows), rgb,
                    items);
    });
    if (f.ss == 1) return;
    // Integer cuts leave no gap or overlap, as one part ends where the next begins: 10 rows in 4
    // parts start at 0, 2, 5 and 7.
    const int parts = std::min<int>(out->height, f.threads * 4);
    f.team->For(parts, [&](int part) {
        Downsample(s.rgb, out->sampleItems, iw, out->width, out->height * part / parts,
                   out->height * (part + 1) / parts, out);
    });
}

}  // namespace

// Renders one view. Whenever it returns false, out has not been written and error, if given, holds
// the reason.
bool RenderView(const RenderInput& in, RenderOutput* out, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    Frame f;
    if (!MakeFrame(in, f, error)) return false;
    // The threads live for this one render; the destructor joins them on every way out.
    Team team(f.threads);
    f.team = &team;
    std::unique_ptr<Scratch> s = TakeScratch();
    // On failure the scratch is freed rather than kept for the next render.
    if (!SetupChunks(f, s->chunks, error)) return false;
    DrawAndResolve(f, *s, out);
    // triangles counts the fans before clipping, drawn what was left for the bands. Both are read
    // before the scratch is handed on.
    out->stats = {};
    for (const Chunk& c : s->chunks) {
        out->stats.triangles += c.triangles;
        out->stats.drawn += c.tris.size();
    }
    KeepScratch(std::move(s));
    return true;
}

// Folds the bytes one by one with xor and multiply, so their order matters. Width, height, sample
// items and statistics do not enter.
UInt64 PictureDigest(const RenderOutput& out) {
    UInt64 h = 1469598103934665603ull;
    const auto add = [&h](UChar byte) { h = (h ^ byte) * 1099511628211ull; };
    for (UChar c : out.rgb) add(c);
    // Split by shifts, lowest byte first, so the digest does not depend on the machine's byte
    // order.
    for (UInt32 item : out.items)
        for (int s = 0; s < 32; s += 8) add(static_cast<UChar>(item >> s));
    return h;
}

// Decodes the project's textures to RGBA. The set keeps one entry per texture in project order, as
// polygons find theirs by number.
TextureSet TextureSet::Decode(const Project& project) {
    TextureSet set;
    for (const TextureImage& t : project.Textures()) {
        Image img;
        if (t.width > 0 && t.height > 0) {
            std::vector<UChar> argb(static_cast<size_t>(t.width) * t.height * 4);
            std::string error;
            bool ok = false;
            try {
                ok = t.ReadArgb(argb.data(), &error);
            } catch (const std::exception&) {
                ok = false;  // a fault mark on the pixels: drawn in the material colour
            }
            if (ok) {
                img.width = t.width;
                img.height = t.height;
                img.hasAlpha = t.hasAlpha;
                img.rgba.resize(argb.size());
                // Moves alpha from first to last: A, R, G, B becomes R, G, B, A.
                for (size_t i = 0; i < argb.size(); i += 4) {
                    img.rgba[i] = argb[i + 1];
                    img.rgba[i + 1] = argb[i + 2];
                    img.rgba[i + 2] = argb[i + 3];
                    img.rgba[i + 3] = argb[i];
                }
            }
        }
        // Pushed even when decoding failed: the empty image keeps later numbers in step, and
        // PolygonFace treats it as no texture.
        set.images.push_back(std::move(img));
    }
    return set;
}

}  // namespace vfsim
