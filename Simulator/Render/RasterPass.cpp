// The renderer's depth pass (coverage and nearest triangle per pixel) and colour pass (surface,
// background and contour colours), band by band.
//
// Every pixel's result is a pure function of the triangles and the pixel's position: coverage is
// decided on exact integer edge values, depth is the same double expression of them wherever it
// is evaluated, and a depth tie keeps the earlier triangle. The fast paths below compute exactly
// what the plain formulas do, only with fewer operations per pixel.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Render/RasterInternal.h"

namespace vfsim::raster {

namespace {

Int64 FloorDiv(Int64 a, Int64 b) {
    Int64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct Edges {
    Int64 A[3], B[3], C[3];
    bool tl[3];
    Int64 area;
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
    e.area = e.A[0] * t.x[0] + e.B[0] * t.y[0] + e.C[0];
    e.invArea = 1.0 / static_cast<double>(e.area);
    return e;
}

// The fractional part without a library call (texture coordinates stay far below 2^63).
double Fraction(double x) {
    double whole = static_cast<double>(static_cast<Int64>(x));
    if (whole > x) whole -= 1.0;
    return x - whole;
}

inline __attribute__((always_inline)) const UChar* Texel(const TextureSet::Image& img, double u,
                                                         double v) {
    if (!(std::fabs(u) < 1e15 && std::fabs(v) < 1e15)) return img.rgba.data();
    u = Fraction(u);
    v = Fraction(v);
    Int32 tx = static_cast<Int32>(u * img.width), ty = static_cast<Int32>((1.0 - v) * img.height);
    tx = std::clamp(tx, 0, img.width - 1);
    ty = std::clamp(ty, 0, img.height - 1);
    return &img.rgba[(static_cast<size_t>(ty) * img.width + tx) * 4];
}

inline __attribute__((always_inline)) UChar Byte(double v) {
    return static_cast<UChar>(v <= 0.0 ? 0 : v >= 255.0 ? 255 : static_cast<int>(v + 0.5));
}

inline __attribute__((always_inline)) void Shaded(const ItemMode& m, float shade, double r,
                                                  double g, double b, UChar* out) {
    if (m.highlighted) {
        r = m.a * m.r + (1.0 - m.a) * r;
        g = m.a * m.g + (1.0 - m.a) * g;
        b = m.a * m.b + (1.0 - m.a) * b;
    }
    const double k = shade * 255.0;
    out[0] = Byte(r * k);
    out[1] = Byte(g * k);
    out[2] = Byte(b * k);
}

}  // namespace

void Paint(const ItemMode& m, float shade, double r, double g, double b, UChar* out) {
    Shaded(m, shade, r, g, b, out);
}

namespace {

using V4d = double __attribute__((vector_size(32)));
using V4f = float __attribute__((vector_size(16)));
using V4i = Int32 __attribute__((vector_size(16)));
using V4l = long long __attribute__((vector_size(32)));

const double* UnitBytes() {
    static const auto table = [] {
        std::array<double, 256> t;
        for (int i = 0; i < 256; ++i) t[i] = i / 255.0;
        return t;
    }();
    return table.data();
}

// Byte of four channel values (Byte's steps lane by lane).
inline __attribute__((always_inline)) V4i Bytes4(const V4d& p) {
    const V4i q = __builtin_convertvector(p + 0.5, V4i);
    const V4i low = __builtin_convertvector(p <= 0.0, V4i),
              high = __builtin_convertvector(p >= 255.0, V4i);
    return (q & ~low & ~high) | (255 & high);
}

// What a textured run's pixels share, copied out of the records: the byte stores of the pixels
// could otherwise alias them, and every value would be loaded again for each pixel.
struct TexConsts {
    const TextureSet::Image* img;
    const ItemMode* m;
    float shade;
    double tu[3], tv[3], c[3];
    double invArea;
    bool persp;
    const UChar* rgba;
    size_t width;
    V4i maxX, maxY;
    double widthD, heightD;
    bool highlighted;
    double hr, hg, hb, keep, k;  // Shaded's highlight blend and shading factor
};

inline __attribute__((always_inline)) TexConsts ConstsOf(const Tri& t, const TexTri& x,
                                                         const TextureSet::Image& img,
                                                         const ItemMode& m, double invArea,
                                                         bool persp) {
    TexConsts c;
    c.img = &img;
    c.m = &m;
    c.shade = x.shade;
    for (int i = 0; i < 3; ++i) {
        c.tu[i] = x.tu[i];
        c.tv[i] = x.tv[i];
        c.c[i] = t.c[i];
    }
    c.invArea = invArea;
    c.persp = persp;
    c.rgba = img.rgba.data();
    c.width = static_cast<size_t>(img.width);
    c.maxX = V4i{} + (img.width - 1);
    c.maxY = V4i{} + (img.height - 1);
    c.widthD = img.width;
    c.heightD = img.height;
    c.highlighted = m.highlighted;
    c.hr = m.a * m.r, c.hg = m.a * m.g, c.hb = m.a * m.b;  // float products, as Shaded's
    c.keep = 1.0 - m.a;
    c.k = x.shade * 255.0;
    return c;
}

// Texel's look-up for four pixels, lane by lane the same steps: the texels' addresses.
inline __attribute__((always_inline)) void TexelsAt4(const TexConsts& c, const V4d& uIn,
                                                     const V4d& vIn, const UChar** p) {
    V4d u = uIn, v = vIn;
    const V4l magnitude = ~(V4l{1, 1, 1, 1} << 63);
    const V4l near = ((V4d)((V4l)u & magnitude) < 1e15) & ((V4d)((V4l)v & magnitude) < 1e15);
    u = (V4d)((V4l)u & near);  // the others take the first texel
    v = (V4d)((V4l)v & near);
    // Fraction: x less its floor. Below 2^51, adding and taking away 1.5 * 2^52 rounds to the
    // nearest whole number, one more than the floor where that is above x; Fraction's truncation
    // gives the same floor.
    const double magic = 6755399441055744.0;
    const V4d one = {1.0, 1.0, 1.0, 1.0};
    V4d wu = (u + magic) - magic, wv = (v + magic) - magic;
    wu -= (V4d)((V4l)one & (wu > u));
    wv -= (V4d)((V4l)one & (wv > v));
    u -= wu;
    v -= wv;
    V4i tx = __builtin_convertvector(u * c.widthD, V4i);
    V4i ty = __builtin_convertvector((1.0 - v) * c.heightD, V4i);
    tx &= ~(tx < 0);
    ty &= ~(ty < 0);
    tx = (tx & ~(tx > c.maxX)) | (c.maxX & (tx > c.maxX));
    ty = (ty & ~(ty > c.maxY)) | (c.maxY & (ty > c.maxY));
    const V4i nearI = __builtin_convertvector(near, V4i);
    tx &= nearI;
    ty &= nearI;
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) p[l] = c.rgba + (static_cast<size_t>(ty[l]) * c.width + tx[l]) * 4;
}

// UvOf for four pixels whose edge values are w0, w1, w2.
inline __attribute__((always_inline)) void UvAt4(const TexConsts& c, const V4d& w0, const V4d& w1,
                                                 const V4d& w2, V4d* u, V4d* v) {
    const V4d cu = w0 * c.tu[0] + w1 * c.tu[1] + w2 * c.tu[2];
    const V4d cv = w0 * c.tv[0] + w1 * c.tv[1] + w2 * c.tv[2];
    if (!c.persp) {
        *u = cu * c.invArea;
        *v = cv * c.invArea;
        return;
    }
    const V4d cc = w0 * c.c[0] + w1 * c.c[1] + w2 * c.c[2];
    const V4l some = cc != 0.0;  // lanes whose division stands; the others are 0
    *u = (V4d)((V4l)(cu / cc) & some);
    *v = (V4d)((V4l)(cv / cc) & some);
}

// Texel and Shaded for four pixels, lane by lane the same steps; the first `count` are stored.
inline __attribute__((always_inline)) void Texels4(const TexConsts& c, const V4d& u, const V4d& v,
                                                   UChar* out, int count) {
    const UChar* p[4];
    TexelsAt4(c, u, v, p);
    // Each channel byte over 255.0, as the single-pixel path's table holds it.
    V4i texel;
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
        UInt32 word;
        std::memcpy(&word, p[l], 4);
        texel[l] = static_cast<Int32>(word);
    }
    V4d r = __builtin_convertvector(texel & 255, V4d) / 255.0;
    V4d g = __builtin_convertvector((texel >> 8) & 255, V4d) / 255.0;
    V4d b = __builtin_convertvector((texel >> 16) & 255, V4d) / 255.0;
    if (c.highlighted) {
        r = c.hr + c.keep * r;
        g = c.hg + c.keep * g;
        b = c.hb + c.keep * b;
    }
    const V4d rk = r * c.k, gk = g * c.k, bk = b * c.k;
    const V4i R = Bytes4(rk), G = Bytes4(gk), B = Bytes4(bk);
#pragma GCC unroll 4
    for (int l = 0; l < count; ++l) {
        out[3 * l] = static_cast<UChar>(R[l]);
        out[3 * l + 1] = static_cast<UChar>(G[l]);
        out[3 * l + 2] = static_cast<UChar>(B[l]);
    }
}

// The texture coordinates at the pixel whose edge values are w: perspective-correct in
// perspective views, affine in parallel ones.
void UvOf(const TexConsts& c, const double* w, double* u, double* v) {
    const double cu = w[0] * c.tu[0] + w[1] * c.tu[1] + w[2] * c.tu[2];
    const double cv = w[0] * c.tv[0] + w[1] * c.tv[1] + w[2] * c.tv[2];
    if (!c.persp) {
        *u = cu * c.invArea;
        *v = cv * c.invArea;
        return;
    }
    const double cc = w[0] * c.c[0] + w[1] * c.c[1] + w[2] * c.c[2];
    *u = cc != 0.0 ? cu / cc : 0.0;
    *v = cc != 0.0 ? cv / cc : 0.0;
}

// The shaded texel at the pixel whose edge values are w, one pixel at a time.
void TexelPainted(const TexConsts& c, const double* w, UChar* out) {
    double u, v;
    UvOf(c, w, &u, &v);
    const UChar* tx = Texel(*c.img, u, v);
    const double* unit = UnitBytes();
    Shaded(*c.m, c.shade, unit[tx[0]], unit[tx[1]], unit[tx[2]], out);
}

// A run of n pixels of one textured triangle along a row from `out`, whose edge values start at
// w and step by s: exact doubles (each in [0, area], area at most 2^53), so four pixels' texture
// coordinates are computed at a time with UvOf's expressions, and their texels and shading too.
struct TexRun {
    const TexConsts* consts;
    double w[3], s[3];
    Int32 n;
    UChar* out;
};

inline __attribute__((always_inline)) void TexRunBody(const TexRun& a) {
    const TexConsts c = *a.consts;  // out of the pixel stores' reach
    const V4d lane = {0.0, 1.0, 2.0, 3.0};
    V4d w0 = a.w[0] + lane * a.s[0], w1 = a.w[1] + lane * a.s[1], w2 = a.w[2] + lane * a.s[2];
    const double s0 = 4 * a.s[0], s1 = 4 * a.s[1], s2 = 4 * a.s[2];
    UChar* out = a.out;
    Int32 k = 0;
    for (; k + 4 <= a.n; k += 4, w0 += s0, w1 += s1, w2 += s2) {
        V4d u, v;
        UvAt4(c, w0, w1, w2, &u, &v);
        Texels4(c, u, v, out + 3 * k, 4);
    }
    if (k < a.n) {  // the last pixels; the lanes past the run are computed but not stored
        V4d u, v;
        UvAt4(c, w0, w1, w2, &u, &v);
        Texels4(c, u, v, out + 3 * k, a.n - k);
    }
}
void TexRunBase(const TexRun& a) {
    TexRunBody(a);
}
__attribute__((target("avx2"))) void TexRunAvx2(const TexRun& a) {
    TexRunBody(a);
}

// The depth test over a run of n pixels whose first edge values are w and whose steps are s, all
// in doubles: exact, since every value is an integer in [0, area] with area at most 2^53, so a
// pixel's depth is the same expression as on the exact path. Four pixels a step; compiled twice,
// for the base instruction set and for AVX2 (without FMA, which would round differently).
struct SpanArgs {
    const double* w;
    const double* s;
    double c[3];
    double invArea;
    Int32 n;
    float* depth;
    UInt32* tri;
    UInt32 id;
    const TexConsts* cut;  // cut-out triangles: what the texture's alpha is read from
};

// Whether the cut-out texture keeps the pixel whose edge values are w (Texel's alpha).
bool Kept(const TexConsts& c, const double* w) {
    double u, v;
    UvOf(c, w, &u, &v);
    return Texel(*c.img, u, v)[3] >= 128;
}

template <bool kCutout>
inline __attribute__((always_inline)) void SpanBody(const SpanArgs& a) {
    const V4d lane = {0.0, 1.0, 2.0, 3.0};
    V4d w0 = a.w[0] + lane * a.s[0], w1 = a.w[1] + lane * a.s[1], w2 = a.w[2] + lane * a.s[2];
    const double s0 = 4 * a.s[0], s1 = 4 * a.s[1], s2 = 4 * a.s[2];
    const Int32 id = static_cast<Int32>(a.id);
    const V4i ids = {id, id, id, id};
    Int32 k = 0;
    for (; k + 4 <= a.n; k += 4, w0 += s0, w1 += s1, w2 += s2) {
        const V4d d = (w0 * a.c[0] + w1 * a.c[1] + w2 * a.c[2]) * a.invArea;
        const V4f df = __builtin_convertvector(d, V4f);
        V4f old;
        V4i oldId;
        std::memcpy(&old, a.depth + k, sizeof old);
        std::memcpy(&oldId, a.tri + k, sizeof oldId);
        V4i nearer = df > old;
        if (kCutout && (nearer[0] | nearer[1] | nearer[2] | nearer[3])) {
            V4d u, v;
            UvAt4(*a.cut, w0, w1, w2, &u, &v);
            const UChar* p[4];
            TexelsAt4(*a.cut, u, v, p);
#pragma GCC unroll 4
            for (int l = 0; l < 4; ++l)
                if (p[l][3] < 128) nearer[l] = 0;
        }
        // Casts between vectors of one size reinterpret the bits.
        const V4i nd = ((V4i)df & nearer) | ((V4i)old & ~nearer);
        const V4i ni = (ids & nearer) | (oldId & ~nearer);
        std::memcpy(a.depth + k, &nd, sizeof nd);
        std::memcpy(a.tri + k, &ni, sizeof ni);
    }
    for (; k < a.n; ++k) {
        const double kk = k;
        const float df =
            static_cast<float>(((a.w[0] + kk * a.s[0]) * a.c[0] + (a.w[1] + kk * a.s[1]) * a.c[1] +
                                (a.w[2] + kk * a.s[2]) * a.c[2]) *
                               a.invArea);
        const double w[3] = {a.w[0] + kk * a.s[0], a.w[1] + kk * a.s[1], a.w[2] + kk * a.s[2]};
        if (df > a.depth[k] && (!kCutout || Kept(*a.cut, w))) {
            a.depth[k] = df;
            a.tri[k] = a.id;
        }
    }
}

bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// The same test on 64-bit edge values (triangles too large for the fast path) and with the
// texture's alpha cutting out pixels.
void SpanExact(const Tri& t, const TexConsts* cut, const Int64* w0, const Int64* s, double invArea,
               Int32 n, float* depth, UInt32* tri, UInt32 id) {
    Int64 w[3] = {w0[0], w0[1], w0[2]};
    for (Int32 k = 0; k < n; ++k, w[0] += s[0], w[1] += s[1], w[2] += s[2]) {
        const double wd[3] = {static_cast<double>(w[0]), static_cast<double>(w[1]),
                              static_cast<double>(w[2])};
        const double d = (wd[0] * t.c[0] + wd[1] * t.c[1] + wd[2] * t.c[2]) * invArea;
        const float df = static_cast<float>(d);
        if (!(df > depth[k]) || (cut && !Kept(*cut, wd))) continue;
        depth[k] = df;
        tri[k] = id;
    }
}

// One edge walked down the rows: the first (edges bounding the span from below) or last (from
// above) covered column, kept with a quotient and remainder instead of a division per row.
struct EdgeWalk {
    int kind;     // 1: bounds from below, -1: from above, 0: covers whole rows or none
    Int64 bound;  // the bound's column, from the triangle's first column
    Int64 rem;    // bound's remainder, in [0, den)
    Int64 den;    // |column step|
    Int64 q, r;   // per row: the bound moves by q columns and r / den
};

// From below the bound is the first column with w0 + step * col >= bias, ceil((bias - w0) / step),
// and rem = bound * step - (bias - w0); from above the last, floor((w0 - bias) / -step), and
// rem = (w0 - bias) - bound * -step. A row adds rowStep to w0: with rowStep = q * den + r, the
// bound moves by -q (below) or q (above) and the remainder by r, carrying one column.
EdgeWalk StartWalk(Int64 w0, Int64 bias, Int64 step, Int64 rowStep) {
    EdgeWalk k{};
    if (step == 0) return k;
    k.kind = step > 0 ? 1 : -1;
    k.den = step > 0 ? step : -step;
    const Int64 num = step > 0 ? bias - w0 : w0 - bias;
    k.bound = step > 0 ? -FloorDiv(-num, k.den) : FloorDiv(num, k.den);
    k.rem = step > 0 ? k.bound * k.den - num : num - k.bound * k.den;
    k.q = FloorDiv(rowStep, k.den);
    k.r = rowStep - k.q * k.den;
    if (step > 0) k.q = -k.q;
    return k;
}

void StepWalk(EdgeWalk& k) {
    if (k.kind == 0) return;
    k.rem += k.r;
    k.bound += k.q;
    if (k.rem >= k.den) {
        k.rem -= k.den;
        k.bound += k.kind > 0 ? -1 : 1;
    }
}

// A triangle whose box in the band is a few pixels: each is tested on its edge values, which
// costs less than setting up the edge walks. The same coverage and depth as on the spans.
struct SmallBox {
    Int64 w[3];  // at the box's first pixel
    const Int64 *bias, *step, *rowStep;
    Int32 rows, cols;
    size_t at;  // the first pixel in the buffers
};

void SmallTri(const Frame& f, const Tri& t, const Edges& e, const SmallBox& b, const TexConsts* cut,
              float* depth, UInt32* tri, UInt32 id) {
    Int64 row[3] = {b.w[0], b.w[1], b.w[2]};
    for (Int32 r = 0; r < b.rows; ++r) {
        Int64 w[3] = {row[0], row[1], row[2]};
        const size_t at = b.at + static_cast<size_t>(r) * f.bufW;
        for (Int32 c = 0; c < b.cols; ++c) {
            if (w[0] >= b.bias[0] && w[1] >= b.bias[1] && w[2] >= b.bias[2]) {
                const double wd[3] = {static_cast<double>(w[0]), static_cast<double>(w[1]),
                                      static_cast<double>(w[2])};
                const float df = static_cast<float>(
                    (wd[0] * t.c[0] + wd[1] * t.c[1] + wd[2] * t.c[2]) * e.invArea);
                if (df > depth[at + c] && (!cut || Kept(*cut, wd))) {
                    depth[at + c] = df;
                    tri[at + c] = id;
                }
            }
            for (int i = 0; i < 3; ++i) w[i] += b.step[i];
        }
        for (int i = 0; i < 3; ++i) row[i] += b.rowStep[i];
    }
}

// The covered span of every row of the band the triangle touches, then the depth test on it.
// Kept whole: the rows' loop is the renderer's innermost but one.
inline __attribute__((always_inline)) void RasterTri(const Frame& f, const Chunk& chunk,
                                                     const Tri& t, UInt32 id, Int32 rowA,
                                                     Int32 rowB, Buffers& buf) {
    const Edges e = SetupEdges(t);
    const Int64 minX = std::min({t.x[0], t.x[1], t.x[2]}),
                maxX = std::max({t.x[0], t.x[1], t.x[2]});
    const Int32 c0 = static_cast<Int32>(std::max<Int64>(0, FloorDiv(minX - 128 + 255, 256)));
    const Int32 c1 = static_cast<Int32>(std::min<Int64>(f.bufW - 1, FloorDiv(maxX - 128, 256)));
    if (c0 > c1) return;
    const Int32 r0 = std::max(rowA, t.row0), r1 = std::min(rowB - 1, t.row1);
    if (r0 > r1) return;
    const bool wire = t.tex & kWireBit;
    float* depth = (wire ? buf.depthW : buf.depth).data();
    UInt32* triBuf = (wire ? buf.triW : buf.tri).data();
    const bool fast = e.area <= (Int64{1} << 53);
    const TexTri* cut = (t.tex & kCutoutBit) ? &chunk.texTris[t.tex & kTexIndex] : nullptr;
    TexConsts cutC;
    if (cut)
        cutC = ConstsOf(t, *cut, f.in->textures->images[cut->texture - 1], f.modes[cut->item],
                        e.invArea, f.cam.persp);
    const Int64 bias[3] = {e.tl[0] ? 0 : 1, e.tl[1] ? 0 : 1, e.tl[2] ? 0 : 1};
    const Int64 step[3] = {e.A[0] * 256, e.A[1] * 256, e.A[2] * 256};
    const Int64 rowStep[3] = {e.B[0] * 256, e.B[1] * 256, e.B[2] * 256};
    const double stepD[3] = {static_cast<double>(step[0]), static_cast<double>(step[1]),
                             static_cast<double>(step[2])};
    const Int64 py = static_cast<Int64>(r0) * 256 + 128, px = static_cast<Int64>(c0) * 256 + 128;
    Int64 w0[3];
    for (int i = 0; i < 3; ++i) w0[i] = e.A[i] * px + e.B[i] * py + e.C[i];
    if (c1 - c0 < 8 && r1 - r0 < 4) {
        const SmallBox box{{w0[0], w0[1], w0[2]},
                           bias,
                           step,
                           rowStep,
                           r1 - r0 + 1,
                           c1 - c0 + 1,
                           static_cast<size_t>(r0) * f.bufW + c0};
        SmallTri(f, t, e, box, cut ? &cutC : nullptr, depth, triBuf, id);
        return;
    }
    EdgeWalk walk[3];
    for (int i = 0; i < 3; ++i) walk[i] = StartWalk(w0[i], bias[i], step[i], rowStep[i]);
    for (Int32 r = r0; r <= r1; ++r) {
        Int64 lo = 0, hi = c1 - c0;
        for (int i = 0; i < 3; ++i) {
            if (walk[i].kind > 0) lo = std::max(lo, walk[i].bound);
            if (walk[i].kind < 0) hi = std::min(hi, walk[i].bound);
            if (walk[i].kind == 0 && w0[i] < bias[i]) hi = -1;
        }
        if (lo <= hi) {
            const Int64 w[3] = {w0[0] + step[0] * lo, w0[1] + step[1] * lo, w0[2] + step[2] * lo};
            const size_t at = static_cast<size_t>(r) * f.bufW + c0 + lo;
            const Int32 n = static_cast<Int32>(hi - lo + 1);
            if (fast) {
                const double wd[3] = {static_cast<double>(w[0]), static_cast<double>(w[1]),
                                      static_cast<double>(w[2])};
                const SpanArgs args{wd,          stepD, {t.c[0], t.c[1], t.c[2]},
                                    e.invArea,   n,     depth + at,
                                    triBuf + at, id,    cut ? &cutC : nullptr};
                if (cut)
                    SpanBody<true>(args);
                else
                    SpanBody<false>(args);
            } else {
                SpanExact(t, cut ? &cutC : nullptr, w, step, e.invArea, n, depth + at, triBuf + at,
                          id);
            }
        }
        for (int i = 0; i < 3; ++i) {
            w0[i] += rowStep[i];
            StepWalk(walk[i]);
        }
    }
}

// The band's triangles in order, compiled for the base instruction set and for AVX2.
inline __attribute__((always_inline)) void DrawTris(const Frame& f,
                                                    const std::vector<Chunk>& chunks, int band,
                                                    Int32 rowA, Int32 rowB, Buffers& buf) {
    for (size_t k = 0; k < chunks.size(); ++k)
        for (UInt32 i : chunks[k].bins[band])
            RasterTri(f, chunks[k], chunks[k].tris[i], static_cast<UInt32>(k << kChunkShift) | i,
                      rowA, rowB, buf);
}
void DrawTrisBase(const Frame& f, const std::vector<Chunk>& chunks, int band, Int32 rowA,
                  Int32 rowB, Buffers& buf) {
    DrawTris(f, chunks, band, rowA, rowB, buf);
}
__attribute__((target("avx2"))) void DrawTrisAvx2(const Frame& f, const std::vector<Chunk>& chunks,
                                                  int band, Int32 rowA, Int32 rowB, Buffers& buf) {
    DrawTris(f, chunks, band, rowA, rowB, buf);
}

}  // namespace

void DrawBand(const Frame& f, const std::vector<Chunk>& chunks, int band, Buffers& buf) {
    const Int32 rowA = band * f.bandRows, rowB = std::min(f.bufH, rowA + f.bandRows);
    const size_t from = static_cast<size_t>(rowA) * f.bufW, to = static_cast<size_t>(rowB) * f.bufW;
    std::fill(buf.depth.begin() + from, buf.depth.begin() + to, -FLT_MAX);
    std::fill(buf.tri.begin() + from, buf.tri.begin() + to, kNone);
    if (f.anyWire) {
        std::fill(buf.depthW.begin() + from, buf.depthW.begin() + to, -FLT_MAX);
        std::fill(buf.triW.begin() + from, buf.triW.begin() + to, kNone);
    }
    (HasAvx2() ? DrawTrisAvx2 : DrawTrisBase)(f, chunks, band, rowA, rowB, buf);
}

namespace {

struct Resolver {
    const Frame& f;
    const std::vector<Chunk>& chunks;
    const Buffers& buf;
    std::vector<const Look*> looks;  // per chunk

    const Look& LookOf(UInt32 id) const { return looks[id >> kChunkShift][id & kIndexMask]; }
    UInt32 Poly(const UInt32* ids, size_t q) const {
        return ids[q] == kNone ? 0 : LookOf(ids[q]).poly;
    }
    bool WireFront(size_t q) const {
        return buf.triW[q] != kNone && (buf.tri[q] == kNone || buf.depthW[q] > buf.depth[q]);
    }
    bool Earth(Int32 bx, Int32 by) const {
        const double vx = (static_cast<double>(static_cast<Int64>(bx) * 256 + 128 - f.offX)) /
                          f.sx / f.cam.invTan;
        const double vy = -(static_cast<double>(static_cast<Int64>(by) * 256 + 128 - f.offY)) /
                          f.sy / f.cam.invTan;
        const double z = f.cam.fwd[2] + f.cam.right[2] * vx + f.cam.up[2] * vy;
        return z < 0.0;
    }
    // Background pixels of row by from column 1 to `split` - 1 show `first`, the others the
    // other colour: the horizon's height on the view plane is monotonic along a row (each step of
    // Earth's arithmetic is), so one binary search per row finds where it is crossed.
    struct Horizon {
        Int32 split;
        const UChar* first;
        const UChar* rest;
    };
    Horizon HorizonOf(Int32 by) const {
        if (!f.cam.persp) return {f.bufW, f.sky, f.sky};
        const bool a = Earth(1, by), z = Earth(f.bufW - 1, by);
        const UChar* first = a ? f.earth : f.sky;
        if (a == z) return {f.bufW, first, first};
        Int32 lo = 1, hi = f.bufW - 1;  // Earth(lo) == a, Earth(hi) != a
        while (hi - lo > 1) {
            const Int32 mid = lo + (hi - lo) / 2;
            (Earth(mid, by) == a ? lo : hi) = mid;
        }
        return {hi, first, z ? f.earth : f.sky};
    }
    // The textured triangle whose pixels were drawn last: its edges and constants.
    struct TexCache {
        UInt32 id = kNone;
        Edges e;
        TexConsts c;
    };
    // Pixels bx .. bx + n - 1 of row by, all of textured triangle id.
    void Textured(UInt32 id, Int32 bx, Int32 n, Int32 by, TexCache& cache, UChar* out) const {
        if (cache.id != id) {
            const Chunk& chunk = chunks[id >> kChunkShift];
            const Tri& t = chunk.tris[id & kIndexMask];
            const TexTri& x = chunk.texTris[t.tex & kTexIndex];
            cache.e = SetupEdges(t);
            cache.c = ConstsOf(t, x, f.in->textures->images[x.texture - 1], f.modes[x.item],
                               cache.e.invArea, f.cam.persp);
            cache.id = id;
        }
        const Edges& e = cache.e;
        const Int64 px = static_cast<Int64>(bx) * 256 + 128,
                    py = static_cast<Int64>(by) * 256 + 128;
        Int64 w[3];
        for (int i = 0; i < 3; ++i) w[i] = e.A[i] * px + e.B[i] * py + e.C[i];
        if (e.area <= (Int64{1} << 53)) {
            TexRun run{&cache.c, {}, {}, n, out};
            for (int i = 0; i < 3; ++i) {
                run.w[i] = static_cast<double>(w[i]);
                run.s[i] = static_cast<double>(e.A[i] * 256);
            }
            (HasAvx2() ? TexRunAvx2 : TexRunBase)(run);
            return;
        }
        for (Int32 k = 0; k < n; ++k, out += 3) {  // beyond the exact doubles' range
            const double wd[3] = {static_cast<double>(w[0] + e.A[0] * 256 * k),
                                  static_cast<double>(w[1] + e.A[1] * 256 * k),
                                  static_cast<double>(w[2] + e.A[2] * 256 * k)};
            TexelPainted(cache.c, wd, out);
        }
    }
    void Polys(const UInt32* ids, Int32 by, std::vector<UInt32>& out) const {
        out.resize(static_cast<size_t>(f.bufW));
        const size_t row = static_cast<size_t>(by) * f.bufW;
        for (Int32 bx = 0; bx < f.bufW; ++bx) out[bx] = Poly(ids, row + bx);
    }
    // The polygon numbers of the row above and of the current row, carried down a band.
    struct Rows {
        Int32 row = -1;  // buffer row that `cur` holds
        std::vector<UInt32> up, cur, upW, curW;
        std::vector<UChar> edge;  // OutlinesOf the current row
    };
    void Advance(Int32 by, Rows& r) const {
        if (r.row == by - 1) {
            std::swap(r.up, r.cur);
            std::swap(r.upW, r.curW);
        } else {
            if (f.in->contours) Polys(buf.tri.data(), by - 1, r.up);
            if (f.anyWire) Polys(buf.triW.data(), by - 1, r.upW);
        }
        if (f.in->contours) Polys(buf.tri.data(), by, r.cur);
        if (f.anyWire) Polys(buf.triW.data(), by, r.curW);
        r.row = by;
    }
    // Where row by draws a line (1): a contour where the polygon changes from the left or upper
    // neighbour, a wire where a wire polygon does and a wire is in front there.
    void OutlinesOf(Int32 by, Rows& rows) const {
        rows.edge.assign(static_cast<size_t>(f.bufW), 0);
        UChar* edge = rows.edge.data();
        if (f.in->contours) {
            const UInt32 *cur = rows.cur.data(), *up = rows.up.data();
            for (Int32 bx = 1; bx < f.bufW; ++bx)
                edge[bx] = (cur[bx] != cur[bx - 1]) | (cur[bx] != up[bx]);
        }
        if (!f.anyWire) return;
        const UInt32 *cur = rows.curW.data(), *up = rows.upW.data();
        for (Int32 bx = 1; bx < f.bufW; ++bx) {
            const size_t q = static_cast<size_t>(by) * f.bufW + bx;
            if (!edge[bx] && (cur[bx] != cur[bx - 1] || cur[bx] != up[bx]) &&
                (WireFront(q) || WireFront(q - 1) || WireFront(q - f.bufW)))
                edge[bx] = 1;
        }
    }
    // Internal row y (without the margin) into `out` (internal width x 3 bytes).
    void Row(Int32 y, UChar* out, UInt32* items, Rows& rows, TexCache& cache) const {
        const Int32 by = y + 1;
        Advance(by, rows);
        const bool outlines = f.in->contours || f.anyWire;
        if (outlines) OutlinesOf(by, rows);
        const UChar* edge = outlines ? rows.edge.data() : nullptr;
        const Horizon sky = HorizonOf(by);
        const UInt32* ids = buf.tri.data() + static_cast<size_t>(by) * f.bufW;
        for (Int32 bx = 1; bx < f.bufW; ++bx, out += 3) {
            const UInt32 id = ids[bx];
            const Look* l = id == kNone ? nullptr : &LookOf(id);
            if (items) items[bx - 1] = l ? l->item : 0;
            if (edge && edge[bx]) {
                out[0] = out[1] = out[2] = 0;  // outlines are black, as the host draws them
                continue;
            }
            if (!l) {
                std::memcpy(out, bx < sky.split ? sky.first : sky.rest, 3);
            } else if (l->colour != kTextured) {
                out[0] = static_cast<UChar>(l->colour);
                out[1] = static_cast<UChar>(l->colour >> 8);
                out[2] = static_cast<UChar>(l->colour >> 16);
            } else {
                // The run of this triangle's pixels up to the next outline.
                Int32 n = 1;
                while (bx + n < f.bufW && ids[bx + n] == id && !(edge && edge[bx + n])) ++n;
                if (items) std::fill(items + bx, items + bx + n - 1, l->item);
                Textured(id, bx, n, by, cache, out);
                bx += n - 1;
                out += 3 * (n - 1);
            }
        }
    }
};

}  // namespace

void ResolveRows(const Frame& f, const std::vector<Chunk>& chunks, const Buffers& buf, Int32 y0,
                 Int32 y1, UChar* rgb, UInt32* items) {
    Resolver res{f, chunks, buf, {}};
    for (const Chunk& c : chunks) res.looks.push_back(c.looks.data());
    const Int32 iw = f.bufW - 1;
    Resolver::Rows rows;
    Resolver::TexCache cache;
    for (Int32 y = y0; y < y1; ++y)
        res.Row(y, rgb + static_cast<size_t>(y) * iw * 3,
                items ? items + static_cast<size_t>(y) * iw : nullptr, rows, cache);
}

}  // namespace vfsim::raster
