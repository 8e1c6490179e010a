#include "Render/Rasterizer.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <thread>

namespace vfsim {

namespace {

constexpr double kSub = 256.0;               // fixed-point steps per pixel
constexpr double kGuard = 1048576.0 * kSub;  // canonical half-extent kept, 2^20 pixels
constexpr double kNear = 0.01;               // metres in front of the camera
constexpr UInt32 kNone = 0xFFFFFFFFu;
constexpr double kAmbient = 0.42;  // the white pass never falls below 107
constexpr double kDiffuse = 0.58;
constexpr UChar kContour = 0;  // outlines are black, as the host draws them

struct Camera {
    Vec3 eye, right, up, fwd;
    bool persp = true;
    double invTan = 1.0;
};

double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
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
        if (!(q.viewCone > 0.0 && q.viewCone < M_PI)) return false;
        c->invTan = 1.0 / std::tan(q.viewCone / 2.0);
    }
    return true;
}

}  // namespace

bool CameraFrameOf(const Projection& p, CameraFrame* c) {
    const API_PerspPars& q = p.persp;
    c->eye = {q.pos.x, q.pos.y, q.cameraZ};
    const Vec3 d{q.target.x - q.pos.x, q.target.y - q.pos.y, q.targetZ - q.cameraZ};
    c->fwd = Normalised(d);
    if (Dot(c->fwd, c->fwd) == 0.0 || !std::isfinite(c->fwd[0])) return false;
    Vec3 r = Cross(c->fwd, {0.0, 0.0, 1.0});
    if (Dot(r, r) < 1e-18) r = {std::sin(q.azimuth), -std::cos(q.azimuth), 0.0};
    r = Normalised(r);
    const Vec3 u = Cross(r, c->fwd);
    const double cr = std::cos(q.rollAngle), sr = std::sin(q.rollAngle);
    c->right = {r[0] * cr + u[0] * sr, r[1] * cr + u[1] * sr, r[2] * cr + u[2] * sr};
    c->up = {u[0] * cr - r[0] * sr, u[1] * cr - r[1] * sr, u[2] * cr - r[2] * sr};
    return true;
}

namespace {

Int64 FloorDiv(Int64 a, Int64 b) {
    Int64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// A triangle ready for the rasterizer, in buffer fixed-point coordinates.
struct Tri {
    Int32 x[3], y[3];
    Int32 row0, row1;  // buffer rows it may cover, inclusive
    float c[3];        // closeness: 1/z (perspective) or -z (parallel); larger is nearer
    float tu[3], tv[3];
    UInt32 item;
    UInt32 poly;
    float shade;
    UInt32 material;  // 1-based model material
    UInt32 texture;   // 1-based texture; 0 none
    bool wire;
    bool cutout;
};

struct ScreenVert {
    double u, v, c, tu, tv;
};
struct CamVert {
    double x, y, z, tu, tv;
};

struct ItemMode {
    bool highlighted = false;
    bool wire = false;
    float r = 0, g = 0, b = 0, a = 0;
};

// Everything the stages share.
struct Frame {
    const RenderInput* in = nullptr;
    Camera cam;
    Vec3 light;
    int ss = 1;      // samples per pixel per axis
    int S = 1;       // internal pixels per window unit
    Int32 bufW = 0;  // internal pixels with the one-pixel margin on the left and top
    Int32 bufH = 0;
    double sx = 0, sy = 0;  // view plane to fixed point
    Int64 offX = 0, offY = 0;
    int bands = 1;
    Int32 bandRows = 1;
    std::vector<ItemMode> modes;
    std::vector<UInt32> polyBase;
    bool anyWire = false;
};

struct Chunk {
    std::vector<Tri> tris;
    std::vector<std::vector<UInt32>> bins;  // per band, indices into tris
    UInt64 triangles = 0;
};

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
    s.v = -vy * f.sy;
    const double k = f.cam.persp ? s.c : 1.0;
    s.tu = p.tu * k;
    s.tv = p.tv * k;
    return s;
}

template <class V, class In, class Lerp>
size_t ClipPlane(const V* in, size_t n, V* out, In inside, Lerp lerp) {
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        const V& a = in[i];
        const V& b = in[(i + 1) % n];
        const double da = inside(a), db = inside(b);
        if (da >= 0) out[m++] = a;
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

void Emit(const Frame& f, const ScreenVert* s, Tri proto, Chunk& out) {
    const Int64 limX = static_cast<Int64>(f.bufW) * 256, limY = static_cast<Int64>(f.bufH) * 256;
    Int64 x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = std::llround(s[i].u) + f.offX;
        y[i] = std::llround(s[i].v) + f.offY;
    }
    Int64 area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area == 0) return;
    int order[3] = {0, 1, 2};
    if (area < 0) std::swap(order[1], order[2]);
    const Int64 minX = std::min({x[0], x[1], x[2]}), maxX = std::max({x[0], x[1], x[2]});
    const Int64 minY = std::min({y[0], y[1], y[2]}), maxY = std::max({y[0], y[1], y[2]});
    if (maxX < 128 || maxY < 128 || minX >= limX || minY >= limY) return;
    const Int64 r0 = std::max<Int64>(0, FloorDiv(minY - 128 + 255, 256));
    const Int64 r1 = std::min<Int64>(f.bufH - 1, FloorDiv(maxY - 128, 256));
    if (r0 > r1) return;
    for (int k = 0; k < 3; ++k) {
        const int i = order[k];
        proto.x[k] = static_cast<Int32>(x[i]);
        proto.y[k] = static_cast<Int32>(y[i]);
        proto.c[k] = static_cast<float>(s[i].c);
        proto.tu[k] = static_cast<float>(s[i].tu);
        proto.tv[k] = static_cast<float>(s[i].tv);
    }
    proto.row0 = static_cast<Int32>(r0);
    proto.row1 = static_cast<Int32>(r1);
    const UInt32 index = static_cast<UInt32>(out.tris.size());
    out.tris.push_back(proto);
    for (Int64 b = r0 / f.bandRows; b <= r1 / f.bandRows; ++b) out.bins[b].push_back(index);
}

// One triangle of camera-space corners: clipped to the near plane and the guard box, then split
// into rasterizer triangles.
void SetupTriangle(const Frame& f, const CamVert* cv, const Tri& proto, Chunk& out) {
    CamVert near[4];
    size_t n = 3;
    const CamVert* src = cv;
    if (f.cam.persp && (cv[0].z < kNear || cv[1].z < kNear || cv[2].z < kNear)) {
        if (cv[0].z < kNear && cv[1].z < kNear && cv[2].z < kNear) return;
        n = ClipPlane(
            cv, 3, near, [](const CamVert& v) { return v.z - kNear; }, LerpC);
        src = near;
    }
    ScreenVert s[8], t[8];
    bool inGuard = true;
    for (size_t i = 0; i < n; ++i) {
        s[i] = ToScreen(f, src[i]);
        if (!(std::fabs(s[i].u) <= kGuard && std::fabs(s[i].v) <= kGuard)) inGuard = false;
    }
    if (!inGuard) {
        for (int axis = 0; axis < 4 && n >= 3; ++axis) {
            auto in = [axis](const ScreenVert& v) {
                const double q = axis < 2 ? v.u : v.v;
                return (axis % 2 == 0) ? kGuard - q : q + kGuard;
            };
            n = ClipPlane(s, n, t, in, LerpS);
            std::copy(t, t + n, s);
        }
        for (size_t i = 0; i < n; ++i)
            if (!std::isfinite(s[i].u) || !std::isfinite(s[i].v)) return;
    }
    for (size_t i = 1; i + 1 < n; ++i) {
        const ScreenVert tri[3] = {s[0], s[i], s[i + 1]};
        Emit(f, tri, proto, out);
    }
}

float Shade(const Frame& f, const Vec3& normal, const Vec3& at) {
    Vec3 n = Normalised(normal);
    const Vec3 toEye = f.cam.persp
                           ? Vec3{f.cam.eye[0] - at[0], f.cam.eye[1] - at[1], f.cam.eye[2] - at[2]}
                           : Vec3{-f.cam.fwd[0], -f.cam.fwd[1], -f.cam.fwd[2]};
    if (Dot(n, toEye) < 0.0) n = {-n[0], -n[1], -n[2]};
    return static_cast<float>(kAmbient + kDiffuse * std::max(0.0, Dot(n, f.light)));
}

void SetupBody(const Frame& f, const Body& b, UInt32 item, UInt32 polyBase, bool wire,
               std::vector<double>& cam, Chunk& out) {
    const Camera& c = f.cam;
    const UInt32 nv = b.VertexCount();
    cam.resize(3 * static_cast<size_t>(nv));
    for (UInt32 v = 0; v < nv; ++v) {
        const Vec3 d{b.positions[3 * v] - c.eye[0], b.positions[3 * v + 1] - c.eye[1],
                     b.positions[3 * v + 2] - c.eye[2]};
        cam[3 * v] = Dot(d, c.right);
        cam[3 * v + 1] = Dot(d, c.up);
        cam[3 * v + 2] = Dot(d, c.fwd);
    }
    const TextureSet* texs = f.in->textures;
    const bool hasUv = !b.uvs.empty();
    for (UInt32 p = 0; p < b.PolygonCount(); ++p) {
        Tri proto{};
        proto.item = item;
        proto.poly = polyBase + p;
        proto.material = b.polygons[p].material;
        proto.texture = b.polygons[p].texture;
        const bool textured = proto.texture != 0 && hasUv && texs &&
                              proto.texture <= texs->images.size() &&
                              !texs->images[proto.texture - 1].rgba.empty();
        if (!textured) proto.texture = 0;
        proto.cutout = textured && texs->images[proto.texture - 1].hasAlpha;
        proto.wire = wire;
        for (UInt32 k = b.polygons[p].firstConvex; k < b.polygons[p + 1].firstConvex; ++k) {
            const UInt32 first = b.convexStart[k], end = b.convexStart[k + 1];
            if (end - first < 3) continue;
            Vec3 normal{0, 0, 0};
            Vec3 prev = b.Position(b.corners[end - 1].vertex);
            for (UInt32 i = first; i < end; ++i) {
                const Vec3 cur = b.Position(b.corners[i].vertex);
                normal[0] += (prev[1] - cur[1]) * (prev[2] + cur[2]);
                normal[1] += (prev[2] - cur[2]) * (prev[0] + cur[0]);
                normal[2] += (prev[0] - cur[0]) * (prev[1] + cur[1]);
                prev = cur;
            }
            proto.shade = Shade(f, normal, b.Position(b.corners[first].vertex));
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
            for (UInt32 i = first + 1; i + 1 < end; ++i) {
                const CamVert tri[3] = {v0, corner(i), corner(i + 1)};
                ++out.triangles;
                SetupTriangle(f, tri, proto, out);
            }
        }
    }
}

void SetupItems(const Frame& f, size_t from, size_t to, Chunk& out) {
    out.bins.assign(static_cast<size_t>(f.bands), {});
    std::vector<double> cam;
    const auto& items = f.in->model->items;
    for (size_t i = from; i < to; ++i) {
        UInt32 base = f.polyBase[i];
        const bool wire = f.modes[i].wire;
        for (const Body& b : items[i].component->bodies) {
            SetupBody(f, b, static_cast<UInt32>(i), base, wire, cam, out);
            base += b.PolygonCount();
        }
    }
}

// Texture colour at a pixel, from the triangle's perspective-correct coordinates.
// The fractional part without a library call (texture coordinates stay far below 2^63).
double Fraction(double x) {
    double whole = static_cast<double>(static_cast<Int64>(x));
    if (whole > x) whole -= 1.0;
    return x - whole;
}

const UChar* Texel(const TextureSet::Image& img, double u, double v) {
    if (!(std::fabs(u) < 1e15 && std::fabs(v) < 1e15)) return img.rgba.data();
    u = Fraction(u);
    v = Fraction(v);
    Int32 tx = static_cast<Int32>(u * img.width), ty = static_cast<Int32>((1.0 - v) * img.height);
    tx = std::clamp(tx, 0, img.width - 1);
    ty = std::clamp(ty, 0, img.height - 1);
    return &img.rgba[(static_cast<size_t>(ty) * img.width + tx) * 4];
}

struct Edges {
    Int64 A[3], B[3], C[3];
    bool tl[3];
    double invArea;
};

Edges SetupEdges(const Tri& t) {
    Edges e;
    for (int i = 0; i < 3; ++i) {
        const int a = (i + 1) % 3, b = (i + 2) % 3;
        e.A[i] = static_cast<Int64>(t.y[a]) - t.y[b];
        e.B[i] = static_cast<Int64>(t.x[b]) - t.x[a];
        e.C[i] = -(e.A[i] * t.x[a] + e.B[i] * t.y[a]);
        e.tl[i] = e.A[i] > 0 || (e.A[i] == 0 && e.B[i] > 0);
    }
    const Int64 area = e.A[0] * t.x[0] + e.B[0] * t.y[0] + e.C[0];
    e.invArea = 1.0 / static_cast<double>(area);
    return e;
}

// The texture coordinates of triangle t at the pixel whose edge values are w: perspective-correct
// in perspective views, affine in parallel ones.
void TexCoord(const Tri& t, const Int64* w, bool persp, double invArea, double* u, double* v) {
    const double w0 = static_cast<double>(w[0]), w1 = static_cast<double>(w[1]),
                 w2 = static_cast<double>(w[2]);
    const double cu = w0 * t.tu[0] + w1 * t.tu[1] + w2 * t.tu[2];
    const double cv = w0 * t.tv[0] + w1 * t.tv[1] + w2 * t.tv[2];
    if (!persp) {
        *u = cu * invArea;
        *v = cv * invArea;
        return;
    }
    const double cc = w0 * t.c[0] + w1 * t.c[1] + w2 * t.c[2];
    *u = cc != 0.0 ? cu / cc : 0.0;
    *v = cc != 0.0 ? cv / cc : 0.0;
}

struct Buffers {
    std::vector<float> depth, depthW;
    std::vector<UInt32> tri, triW;  // global triangle numbers
};

void RasterTri(const Frame& f, const Tri& t, UInt32 id, Int32 rowA, Int32 rowB, Buffers& buf) {
    const Edges e = SetupEdges(t);
    const Int64 minX = std::min({t.x[0], t.x[1], t.x[2]}),
                maxX = std::max({t.x[0], t.x[1], t.x[2]});
    const Int32 c0 = static_cast<Int32>(std::max<Int64>(0, FloorDiv(minX - 128 + 255, 256)));
    const Int32 c1 = static_cast<Int32>(std::min<Int64>(f.bufW - 1, FloorDiv(maxX - 128, 256)));
    if (c0 > c1) return;
    const Int32 r0 = std::max(rowA, t.row0), r1 = std::min(rowB - 1, t.row1);
    std::vector<float>& depth = t.wire ? buf.depthW : buf.depth;
    std::vector<UInt32>& triBuf = t.wire ? buf.triW : buf.tri;
    const TextureSet::Image* img = t.cutout ? &f.in->textures->images[t.texture - 1] : nullptr;
    const Int64 bias[3] = {e.tl[0] ? 0 : 1, e.tl[1] ? 0 : 1, e.tl[2] ? 0 : 1};
    const Int64 step[3] = {e.A[0] * 256, e.A[1] * 256, e.A[2] * 256};
    for (Int32 r = r0; r <= r1; ++r) {
        const Int64 py = static_cast<Int64>(r) * 256 + 128, px = static_cast<Int64>(c0) * 256 + 128;
        Int64 w0[3];
        for (int i = 0; i < 3; ++i) w0[i] = e.A[i] * px + e.B[i] * py + e.C[i];
        // The covered span of the row, solved exactly from the three edges.
        Int64 lo = 0, hi = c1 - c0;
        for (int i = 0; i < 3 && lo <= hi; ++i) {
            if (step[i] > 0)
                lo = std::max(lo, -FloorDiv(w0[i] - bias[i], step[i]));
            else if (step[i] < 0)
                hi = std::min(hi, FloorDiv(w0[i] - bias[i], -step[i]));
            else if (w0[i] < bias[i])
                hi = -1;
        }
        if (lo > hi) continue;
        Int64 w[3] = {w0[0] + step[0] * lo, w0[1] + step[1] * lo, w0[2] + step[2] * lo};
        const size_t row = static_cast<size_t>(r) * f.bufW;
        for (Int32 c = static_cast<Int32>(c0 + lo); c <= c0 + hi; ++c) {
            const double d =
                (static_cast<double>(w[0]) * t.c[0] + static_cast<double>(w[1]) * t.c[1] +
                 static_cast<double>(w[2]) * t.c[2]) *
                e.invArea;
            const float df = static_cast<float>(d);
            if (df > depth[row + c]) {
                bool keep = true;
                if (img) {
                    double u, v;
                    TexCoord(t, w, f.cam.persp, e.invArea, &u, &v);
                    keep = Texel(*img, u, v)[3] >= 128;
                }
                if (keep) {
                    depth[row + c] = df;
                    triBuf[row + c] = id;
                }
            }
            w[0] += step[0];
            w[1] += step[1];
            w[2] += step[2];
        }
    }
}

}  // namespace

namespace {

constexpr int kChunkShift = 26;

template <class F>
void ParallelFor(int n, int threads, F&& fn) {
    if (threads <= 1 || n <= 1) {
        for (int i = 0; i < n; ++i) fn(i);
        return;
    }
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i = next++; i < n; i = next++) fn(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::min(threads, n); ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
}

struct Resolver {
    const Frame& f;
    const std::vector<Chunk>& chunks;
    const Buffers& buf;

    const Tri* At(UInt32 id) const {
        return &chunks[id >> kChunkShift].tris[id & ((1u << kChunkShift) - 1)];
    }
    UInt32 Poly(const std::vector<UInt32>& ids, size_t q) const {
        return ids[q] == kNone ? 0 : At(ids[q])->poly + 1;
    }
    bool WireFront(size_t q) const {
        return buf.triW[q] != kNone && (buf.tri[q] == kNone || buf.depthW[q] > buf.depth[q]);
    }
    void Background(Int32 bx, Int32 by, UChar* out) const {
        const API_RGBColor* col = &f.in->sky;
        if (f.cam.persp) {
            const double vx = (static_cast<double>(static_cast<Int64>(bx) * 256 + 128 - f.offX)) /
                              f.sx / f.cam.invTan;
            const double vy = -(static_cast<double>(static_cast<Int64>(by) * 256 + 128 - f.offY)) /
                              f.sy / f.cam.invTan;
            const double z = f.cam.fwd[2] + f.cam.right[2] * vx + f.cam.up[2] * vy;
            if (z < 0.0) col = &f.in->earth;
        }
        out[0] = static_cast<UChar>(std::lround(col->f_red * 255.0));
        out[1] = static_cast<UChar>(std::lround(col->f_green * 255.0));
        out[2] = static_cast<UChar>(std::lround(col->f_blue * 255.0));
    }
    // A row's triangle edges are set up once per triangle run, not per pixel.
    struct EdgeCache {
        UInt32 id = kNone;
        Edges e;
    };
    static UChar Byte(double v) {
        return static_cast<UChar>(v <= 0.0 ? 0 : v >= 255.0 ? 255 : static_cast<int>(v + 0.5));
    }
    void Surface(UInt32 id, const Tri& t, Int32 bx, Int32 by, EdgeCache& cache, UChar* out) const {
        const ItemMode& m = f.modes[t.item];
        double r = 0.5, g = 0.5, b = 0.5;
        const auto& mats = f.in->project->ModelMaterials();
        if (t.material >= 1 && t.material <= mats.size()) {
            const Rgb& s = mats[t.material - 1].surface;
            r = s.r, g = s.g, b = s.b;
        }
        if (t.texture != 0 && !(m.highlighted && m.a >= 1.0f)) {
            if (cache.id != id) {
                cache.e = SetupEdges(t);
                cache.id = id;
            }
            const Edges& e = cache.e;
            const Int64 px = static_cast<Int64>(bx) * 256 + 128,
                        py = static_cast<Int64>(by) * 256 + 128;
            Int64 w[3];
            for (int i = 0; i < 3; ++i) w[i] = e.A[i] * px + e.B[i] * py + e.C[i];
            double u, v;
            TexCoord(t, w, f.cam.persp, e.invArea, &u, &v);
            const UChar* tx = Texel(f.in->textures->images[t.texture - 1], u, v);
            r = tx[0] / 255.0, g = tx[1] / 255.0, b = tx[2] / 255.0;
        }
        if (m.highlighted) {
            r = m.a * m.r + (1.0 - m.a) * r;
            g = m.a * m.g + (1.0 - m.a) * g;
            b = m.a * m.b + (1.0 - m.a) * b;
        }
        const double k = t.shade * 255.0;
        out[0] = Byte(r * k);
        out[1] = Byte(g * k);
        out[2] = Byte(b * k);
    }
    void Polys(const std::vector<UInt32>& ids, Int32 by, std::vector<UInt32>& out) const {
        out.resize(static_cast<size_t>(f.bufW));
        const size_t row = static_cast<size_t>(by) * f.bufW;
        for (Int32 bx = 0; bx < f.bufW; ++bx) out[bx] = Poly(ids, row + bx);
    }
    // The polygon numbers of the row above and of the current row, carried down a band.
    struct Rows {
        Int32 row = -1;  // buffer row that `cur` holds
        std::vector<UInt32> up, cur, upW, curW;
    };
    void Advance(Int32 by, Rows& r) const {
        if (r.row == by - 1) {
            std::swap(r.up, r.cur);
            std::swap(r.upW, r.curW);
        } else {
            if (f.in->contours) Polys(buf.tri, by - 1, r.up);
            if (f.anyWire) Polys(buf.triW, by - 1, r.upW);
        }
        if (f.in->contours) Polys(buf.tri, by, r.cur);
        if (f.anyWire) Polys(buf.triW, by, r.curW);
        r.row = by;
    }
    // Internal row y (without the margin) into `out` (internal width x 3 bytes).
    void Row(Int32 y, UChar* out, UInt32* items, Rows& rows) const {
        const Int32 by = y + 1;
        Advance(by, rows);
        const std::vector<UInt32>&up = rows.up, &cur = rows.cur, &upW = rows.upW, &curW = rows.curW;
        EdgeCache cache;
        for (Int32 bx = 1; bx < f.bufW; ++bx, out += 3) {
            const size_t q = static_cast<size_t>(by) * f.bufW + bx;
            const UInt32 id = buf.tri[q];
            const Tri* t = id == kNone ? nullptr : At(id);
            if (items) items[bx - 1] = t ? t->item + 1 : 0;
            if (f.in->contours && (cur[bx] != cur[bx - 1] || cur[bx] != up[bx])) {
                out[0] = out[1] = out[2] = kContour;
                continue;
            }
            if (f.anyWire && (curW[bx] != curW[bx - 1] || curW[bx] != upW[bx]) &&
                (WireFront(q) || WireFront(q - 1) || WireFront(q - f.bufW))) {
                out[0] = out[1] = out[2] = kContour;
                continue;
            }
            if (!t)
                Background(bx, by, out);
            else
                Surface(id, *t, bx, by, cache, out);
        }
    }
};

void ItemModes(const RenderInput& in, Frame& f) {
    const auto& items = in.model->items;
    f.modes.assign(items.size(), {});
    f.polyBase.assign(items.size(), 0);
    UInt32 poly = 0;
    for (size_t i = 0; i < items.size(); ++i) {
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
    f.bufW = in.hSize * f.S + 1;
    f.bufH = in.vSize * f.S + 1;
    f.sx = z.scaleH * f.S * kSub;
    f.sy = z.scaleV * f.S * kSub;
    const double ox = std::round(z.offsetH * f.S * kSub), oy = std::round(-z.offsetV * f.S * kSub);
    if (std::fabs(ox) > 1e15 || std::fabs(oy) > 1e15)
        return *error = "the zoom offsets are out of range", false;
    f.offX = static_cast<Int64>(ox) + 256;
    f.offY = static_cast<Int64>(oy) + 256;
    const int threads =
        in.threads > 0 ? in.threads
                       : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    f.bands = std::min<int>(f.bufH, threads * 4);
    f.bandRows = (f.bufH + f.bands - 1) / f.bands;
    f.bands = (f.bufH + f.bandRows - 1) / f.bandRows;
    ItemModes(in, f);
    return true;
}

}  // namespace

bool RenderView(const RenderInput& in, RenderOutput* out, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    Frame f;
    if (!MakeFrame(in, f, error)) return false;
    const int threads =
        in.threads > 0 ? in.threads
                       : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    // Setup: contiguous runs of items, balanced by triangle count.
    const auto& items = in.model->items;
    std::vector<UInt64> cum(items.size() + 1, 0);
    for (size_t i = 0; i < items.size(); ++i) {
        UInt64 n = 0;
        for (const Body& b : items[i].component->bodies) n += b.convexStart.size();
        cum[i + 1] = cum[i] + n;
    }
    const int nChunks = static_cast<int>(std::clamp<size_t>(items.size(), 1, threads * 2));
    std::vector<size_t> cut(nChunks + 1, items.size());
    cut[0] = 0;
    for (int k = 1; k < nChunks; ++k)
        cut[k] = static_cast<size_t>(
            std::lower_bound(cum.begin(), cum.end(), cum.back() * k / nChunks) - cum.begin());
    for (int k = 1; k <= nChunks; ++k) cut[k] = std::max(cut[k], cut[k - 1]);
    std::vector<Chunk> chunks(nChunks);
    ParallelFor(nChunks, threads, [&](int k) {
        SetupItems(f, cut[k], std::min(cut[k + 1], items.size()), chunks[k]);
    });
    for (const Chunk& c : chunks)
        if (c.tris.size() >= (1u << kChunkShift)) return *error = "too many triangles", false;

    Buffers buf;
    const size_t npx = static_cast<size_t>(f.bufW) * f.bufH;
    buf.depth.assign(npx, -FLT_MAX);
    buf.tri.assign(npx, kNone);
    if (f.anyWire) {
        buf.depthW.assign(npx, -FLT_MAX);
        buf.triW.assign(npx, kNone);
    }
    ParallelFor(f.bands, threads, [&](int band) {
        const Int32 rowA = band * f.bandRows, rowB = std::min(f.bufH, rowA + f.bandRows);
        for (size_t k = 0; k < chunks.size(); ++k)
            for (UInt32 i : chunks[k].bins[band])
                RasterTri(f, chunks[k].tris[i], static_cast<UInt32>(k << kChunkShift) | i, rowA,
                          rowB, buf);
    });

    const Int32 iw = f.bufW - 1, ih = f.bufH - 1;
    std::vector<UChar> internal(static_cast<size_t>(iw) * ih * 3);
    std::vector<UInt32> itemsBuf;
    const bool wantItems = in.wantItems;
    if (wantItems) itemsBuf.assign(static_cast<size_t>(iw) * ih, 0);
    Resolver res{f, chunks, buf};
    ParallelFor(f.bands, threads, [&](int band) {
        Resolver::Rows rows;
        for (Int32 y = band * f.bandRows; y < std::min(ih, (band + 1) * f.bandRows); ++y)
            res.Row(y, &internal[static_cast<size_t>(y) * iw * 3],
                    wantItems ? &itemsBuf[static_cast<size_t>(y) * iw] : nullptr, rows);
    });

    out->width = in.hSize * in.displayScale;
    out->height = in.vSize * in.displayScale;
    out->stats = {};
    for (const Chunk& c : chunks) {
        out->stats.triangles += c.triangles;
        out->stats.drawn += c.tris.size();
    }
    out->sampleItems.clear();
    if (f.ss == 1) {
        out->rgb = std::move(internal);
        out->items = std::move(itemsBuf);
        return true;
    }
    const Int32 w = out->width, h = out->height;
    out->rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    out->items.assign(wantItems ? static_cast<size_t>(w) * h : 0, 0);
    for (Int32 y = 0; y < h; ++y)
        for (Int32 x = 0; x < w; ++x) {
            const size_t a = (static_cast<size_t>(2 * y) * iw + 2 * x) * 3, b = a + 3,
                         c = a + static_cast<size_t>(iw) * 3, d = c + 3;
            for (int ch = 0; ch < 3; ++ch)
                out->rgb[(static_cast<size_t>(y) * w + x) * 3 + ch] =
                    static_cast<UChar>((internal[a + ch] + internal[b + ch] + internal[c + ch] +
                                        internal[d + ch] + 2) /
                                       4);
            if (wantItems)
                out->items[static_cast<size_t>(y) * w + x] =
                    itemsBuf[static_cast<size_t>(2 * y) * iw + 2 * x];
        }
    out->sampleItems = std::move(itemsBuf);
    return true;
}

UInt64 PictureDigest(const RenderOutput& out) {
    UInt64 h = 1469598103934665603ull;
    const auto add = [&h](UChar byte) { h = (h ^ byte) * 1099511628211ull; };
    for (UChar c : out.rgb) add(c);
    for (UInt32 item : out.items)
        for (int s = 0; s < 32; s += 8) add(static_cast<UChar>(item >> s));
    return h;
}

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
                for (size_t i = 0; i < argb.size(); i += 4) {
                    img.rgba[i] = argb[i + 1];
                    img.rgba[i + 1] = argb[i + 2];
                    img.rgba[i + 2] = argb[i + 3];
                    img.rgba[i + 3] = argb[i];
                }
            }
        }
        set.images.push_back(std::move(img));
    }
    return set;
}

}  // namespace vfsim
