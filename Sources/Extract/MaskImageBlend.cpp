// The blended edges of the window's anti-aliasing. A blended pixel shows its elements in
// proportion to how much of it each covers, times each one's shading, in both captures alike, so
// its ratio lies on the line between their flat colours, nearer the one that gives more light.
// The mask wants the element drawn in most of the pixel: the share along that line, corrected by
// the shading of each side (the white capture beside a pixel inside that side's region), tells
// it. The sides are the snapped colours around the pixel; a thin element seen only in blends is
// found where the line from a side's colour through the pixel's reaches a used colour.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "Extract/MaskImageCodec.h"
#include "Extract/MaskImageSnap.h"
#include "Parallel/ParallelFor.h"

namespace Vantagefield::mask_detail {

namespace {

constexpr uint8_t kPendingPixel = 0;  // no snapped colour
constexpr uint8_t kEdgePixel = 1;     // snapped, with another colour in its 3 x 3
constexpr uint8_t kCorePixel = 2;     // inside a 3 x 3 block of its snapped colour

// The squared distance from a blend's line (in ratio colours) within which a pixel is taken for
// that blend: the ratio of a blended pixel strays a few steps from the line through rounding in
// both captures and the background's own tint.
constexpr float kBlendDistanceSq = 150.0F;
// How far a colour counts as seen around a pixel: a thin element drawn in blends shows its own
// colour now and then along its length.
constexpr int32_t kWideReach = 7;
// Rasters from this many pixels on are told on several threads.
constexpr size_t kThreadedFrom = size_t{1} << 18;
// Used colours are few while they fill at most one lattice point in this many.
constexpr int32_t kFewColours = 20;
// What a side without a region of its own within two pixels costs a blend, in the same measure.
constexpr float kUnseenRegion = 100.0F;

// Four pixels' packed colours at a time, through the compilers' generic vector extension.
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef uint8_t U8x4 __attribute__((vector_size(4)));

U32x4 Load4(const uint32_t* p) {
    U32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Per pixel: pending (those listed), an edge pixel, or a core pixel: one whose eight neighbours
// (those inside the raster) all show its colour. Rows are packed colours with the end pixels
// repeated one step beyond either end, three rows at a time, compared four pixels a step.
std::vector<uint8_t> PixelStates(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                                 const std::vector<size_t>& pending) {
    const auto w = static_cast<size_t>(width);
    std::vector<uint8_t> state(w * static_cast<size_t>(height) + 3);
    const size_t padded = w + 2 + 3;  // an end pixel each side, and room to read four at a time
    std::vector<uint32_t> rows[3] = {std::vector<uint32_t>(padded), std::vector<uint32_t>(padded),
                                     std::vector<uint32_t>(padded)};
    // Any packing serves that keeps colours apart: the three bytes as they lie in memory, read
    // four at a time but for the raster's very last pixel.
    const auto make = [&](int32_t y, std::vector<uint32_t>& out) {
        const uint8_t* p = &rgb[static_cast<size_t>(y) * w * 3];
        uint32_t* c = out.data() + 1;
        const size_t four = y + 1 < height ? w : w - 1;
        for (size_t x = 0; x < four; ++x, p += 3) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            c[x] = v & 0xFFFFFF;
        }
        if (four < w) c[w - 1] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
        c[w] = c[w - 1];
    };
    int32_t up = 0, cur = 1, down = 2;
    make(0, rows[cur]);
    if (height > 1) make(1, rows[down]);
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* c = rows[cur].data() + 1;
        const uint32_t* a = (y == 0 ? rows[cur] : rows[up]).data() + 1;
        const uint32_t* b = (y + 1 == height ? rows[cur] : rows[down]).data() + 1;
        uint8_t* s = &state[static_cast<size_t>(y) * w];
        for (size_t x = 0; x < w; x += 4) {
            const U32x4 v = Load4(c + x);
            const U32x4 any = (v ^ Load4(c + x - 1)) | (v ^ Load4(c + x + 1)) |
                              (v ^ Load4(a + x - 1)) | (v ^ Load4(a + x)) | (v ^ Load4(a + x + 1)) |
                              (v ^ Load4(b + x - 1)) | (v ^ Load4(b + x)) | (v ^ Load4(b + x + 1));
            // Lanes of (any == 0) are all ones for a core pixel: 1 + 1 there, 1 + 0 elsewhere.
            const U32x4 edge = {kEdgePixel, kEdgePixel, kEdgePixel, kEdgePixel};
            const U8x4 four = __builtin_convertvector(edge - (any == 0), U8x4);
            std::memcpy(s + x, &four, sizeof four);  // the state has room past the last row
        }
        std::swap(up, cur);
        std::swap(cur, down);
        if (y + 2 < height) make(y + 2, rows[down]);
    }
    for (size_t i : pending) state[i] = kPendingPixel;
    return state;
}

struct Colour {
    float c[3];
};

Colour Unpack(uint32_t packed) {
    return {{static_cast<float>(packed >> 16), static_cast<float>((packed >> 8) & 0xFF),
             static_cast<float>(packed & 0xFF)}};
}

// The weight of a in a blend of a and b nearest to p (within [0, 1]), and p's squared distance
// from that point.
struct Fit {
    float share = 0;
    float distanceSq = 0;
};

Fit FitBlend(const Colour& a, const Colour& b, const Colour& p) {
    float ab[3], pb[3], len = 0, dot = 0;
    for (int k = 0; k < 3; ++k) {
        ab[k] = a.c[k] - b.c[k];
        pb[k] = p.c[k] - b.c[k];
        len += ab[k] * ab[k];
        dot += ab[k] * pb[k];
    }
    Fit f;
    f.share = len > 0 ? std::clamp(dot / len, 0.0F, 1.0F) : 0.0F;
    for (int k = 0; k < 3; ++k) {
        const float d = pb[k] - f.share * ab[k];
        f.distanceSq += d * d;
    }
    return f;
}

// A snapped colour around a pixel: where its nearest core pixel and its nearest pixel of any kind
// are, and the white capture's brightness there once asked for.
struct Side {
    static constexpr uint32_t kNotRead = UINT32_MAX;
    uint32_t colour;
    int32_t coreDistance;  // Chebyshev distance of the nearest core pixel; 3 for none
    int32_t seenDistance;
    int32_t coreX, coreY, seenX, seenY;
    uint32_t coreBrightness = kNotRead, seenBrightness = kNotRead;
};

class Resolver {
public:
    Resolver(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, const SnapTables& t,
             const BmpRowReader* reference, const std::vector<uint8_t>& state)
        : rgb_(rgb), width_(width), height_(height), t_(t), ref_(reference), state_(state) {}

    // The colour of an edge or pending pixel; false to leave it to the fill.
    bool Decide(int32_t x, int32_t y, uint32_t& chosen) {
        const size_t i = static_cast<size_t>(y) * width_ + x;
        const uint32_t own = Pack(&rgb_[i * 3]);
        const bool settled = state_[i] != kPendingPixel;
        if (!settled && own == 0) return false;  // no colour: the fill's
        if (settled && BesideOwnCore(x, y, own)) return false;
        Gather(x, y);
        const Colour p = Unpack(own);
        const uint32_t bp = Brightness(x, y);
        const Pick pick = BestBlend(p, own, settled, bp);
        if (pick.a >= 0) {
            Side& a = sides_[pick.a];
            if (pick.b < 0) {
                chosen = a.colour;
            } else {
                Side& b = sides_[pick.b];
                chosen = Majority(a.colour, Beside(a), b.colour, Beside(b), pick.share, bp);
            }
            return true;
        }
        if (settled) {
            // A colour with no region of its own near: perhaps a blend whose far side lies a
            // little further off.
            for (int32_t s = 0; s < n_; ++s)
                if (sides_[s].colour == own && sides_[s].coreDistance <= 2) return false;
        }
        GatherWide(x, y);
        return Extend(x, y, p, bp, own, settled, chosen);
    }

private:
    // Sides a and b (b -1: a alone) and a's share of the light.
    struct Pick {
        int32_t a = -1, b = -1;
        float share = 0;
    };

    // The blend of two sides nearest to the pixel's colour p; for a pending pixel a side alone
    // too. A snapped pixel (own, `settled`) is taken for a blend only well inside it. A side seen
    // only in edge pixels may be a blend itself (the regular lattice puts the mean of two colours
    // on a third), so sides with a region of their own go first; among a dense palette's colours
    // such a side alone is no answer.
    Pick BestBlend(const Colour& p, uint32_t own, bool settled, uint32_t bp) {
        Pick pick;
        float best = 2 * kUnseenRegion + kBlendDistanceSq, bestSpan = 0;
        const auto weak = [&](int32_t s) {
            return sides_[s].coreDistance > 2 ? kUnseenRegion : 0.0F;
        };
        const bool few = t_.usedCount <= kPaletteSize / kFewColours;
        for (int32_t s = 0; s < n_; ++s) {
            if (settled && sides_[s].colour == own) continue;
            if (!settled && (weak(s) == 0 || few)) {
                const float d = ColourDistance(sides_[s].colour, p);
                if (d <= kBlendDistanceSq && d + 2 * weak(s) < best)
                    best = d + 2 * weak(s), pick = {s, -1, 1};
            }
            for (int32_t o = s + 1; o < n_; ++o) {
                if (settled && sides_[o].colour == own) continue;
                if (!Consistent(sides_[s], sides_[o], bp)) continue;
                const Fit f = FitBlend(Unpack(sides_[s].colour), Unpack(sides_[o].colour), p);
                if (f.distanceSq > kBlendDistanceSq) continue;
                if (settled && (f.share < 0.1F || f.share > 0.9F)) continue;
                // Of blends that fit alike, the widest: a side in the middle of another pair's
                // line may be a blend of them itself.
                const float score = f.distanceSq + weak(s) + weak(o);
                const float span = ColourDistance(sides_[s].colour, Unpack(sides_[o].colour));
                if (score < best - 1 || (score < best + 1 && span > bestSpan)) {
                    best = std::min(best, score), bestSpan = span;
                    pick = {s, o, f.share};
                }
            }
        }
        return pick;
    }

    static float ColourDistance(uint32_t c, const Colour& p) {
        const Colour q = Unpack(c);
        float d = 0;
        for (int k = 0; k < 3; ++k) d += (q.c[k] - p.c[k]) * (q.c[k] - p.c[k]);
        return d;
    }

    uint32_t Brightness(int32_t x, int32_t y) const {
        if (!ref_) return 0;
        const uint8_t* q = ref_->Pixel(x, y);
        return uint32_t{q[0]} + q[1] + q[2];
    }

    // A side's brightness at its nearest pixel, and at its nearest core pixel where that touches
    // the pixel decided (further off it may be another face's, shaded otherwise); 0 where not
    // known.
    uint32_t SeenBrightness(Side& s) const {
        if (s.seenBrightness == Side::kNotRead) s.seenBrightness = Brightness(s.seenX, s.seenY);
        return s.seenBrightness;
    }
    uint32_t Beside(Side& s) const {
        if (s.coreDistance > 1) return 0;
        if (s.coreBrightness == Side::kNotRead) s.coreBrightness = Brightness(s.coreX, s.coreY);
        return s.coreBrightness;
    }

    // A blend of two sides is as bright in the white capture as something between them: a pixel
    // darker or brighter than both holds a third element too.
    bool Consistent(Side& a, Side& b, uint32_t pixel) const {
        constexpr uint32_t kSlack = 9;  // rounding in three channels
        if (pixel == 0) return true;
        const uint32_t ba = SeenBrightness(a), bb = SeenBrightness(b);
        if (ba == 0 || bb == 0) return true;
        const uint32_t lo = std::min(ba, bb), hi = std::max(ba, bb);
        return pixel + kSlack >= lo && pixel <= hi + kSlack;
    }

    // Whether a core pixel of `own` touches (x, y): the edge of its own region.
    bool BesideOwnCore(int32_t x, int32_t y, uint32_t own) const {
        for (int32_t ny = std::max(0, y - 1); ny <= std::min(height_ - 1, y + 1); ++ny)
            for (int32_t nx = std::max(0, x - 1); nx <= std::min(width_ - 1, x + 1); ++nx) {
                const size_t j = static_cast<size_t>(ny) * width_ + nx;
                if (state_[j] == kCorePixel && Pack(&rgb_[j * 3]) == own) return true;
            }
        return false;
    }

    // The snapped colours of the 5 x 5 pixels around (x, y).
    void Gather(int32_t x, int32_t y) {
        n_ = 0;
        for (int32_t ny = std::max(0, y - 2); ny <= std::min(height_ - 1, y + 2); ++ny)
            for (int32_t nx = std::max(0, x - 2); nx <= std::min(width_ - 1, x + 2); ++nx) {
                const size_t j = static_cast<size_t>(ny) * width_ + nx;
                if ((nx == x && ny == y) || state_[j] == kPendingPixel) continue;
                const uint32_t c = Pack(&rgb_[j * 3]);
                int32_t s = 0;
                while (s < n_ && sides_[s].colour != c) ++s;
                if (s == n_) sides_[n_++] = {c, 3, 3, 0, 0, 0, 0};
                Side& side = sides_[s];
                const int32_t d = std::max(std::abs(nx - x), std::abs(ny - y));
                if (d < side.seenDistance) side.seenDistance = d, side.seenX = nx, side.seenY = ny;
                if (state_[j] == kCorePixel && d < side.coreDistance)
                    side.coreDistance = d, side.coreX = nx, side.coreY = ny;
            }
    }

    // Of a blend with `share` of a's colour, the element drawn in more of the pixel: each side's
    // share of the light over its own brightness, where that is known; with one side's known, the
    // other side covers the rest; with neither, equal shading. Of a tie either is right: the
    // lower colour value, so that the choice is the same from either side.
    // A brightness of 0 is unknown.
    static uint32_t Majority(uint32_t aColour, uint32_t aBrightness, uint32_t bColour,
                             uint32_t bBrightness, float share, uint32_t pixelBrightness) {
        float coverA = share, coverB = 1 - share;
        const auto f = [](uint32_t v) { return static_cast<float>(v); };
        if (pixelBrightness > 0 && aBrightness > 0 && bBrightness > 0) {
            coverA = share / f(aBrightness);
            coverB = (1 - share) / f(bBrightness);
        } else if (pixelBrightness > 0 && aBrightness > 0) {
            coverA = share * f(pixelBrightness) / f(aBrightness);
            coverB = 1 - coverA;
        } else if (pixelBrightness > 0 && bBrightness > 0) {
            coverB = (1 - share) * f(pixelBrightness) / f(bBrightness);
            coverA = 1 - coverB;
        }
        if (coverA != coverB) return coverA > coverB ? aColour : bColour;
        return std::min(aColour, bColour);
    }

    // The snapped colours of the pixels within kWideReach of (x, y).
    void GatherWide(int32_t x, int32_t y) {
        wide_.clear();
        const int32_t r = kWideReach;
        for (int32_t ny = std::max(0, y - r); ny <= std::min(height_ - 1, y + r); ++ny)
            for (int32_t nx = std::max(0, x - r); nx <= std::min(width_ - 1, x + r); ++nx) {
                const size_t j = static_cast<size_t>(ny) * width_ + nx;
                if (state_[j] == kPendingPixel) continue;
                const uint32_t c = Pack(&rgb_[j * 3]);
                if (std::find(wide_.begin(), wide_.end(), c) == wide_.end()) wide_.push_back(c);
            }
    }

    // Whether a pixel around (x, y) lies further along the blend from `from` to `to` than `share`
    // of `to`: the far side shows beside a pixel taken for a blend of it.
    bool FurtherAlong(int32_t x, int32_t y, const Colour& from, const Colour& to,
                      float share) const {
        for (int32_t ny = std::max(0, y - 2); ny <= std::min(height_ - 1, y + 2); ++ny)
            for (int32_t nx = std::max(0, x - 2); nx <= std::min(width_ - 1, x + 2); ++nx) {
                const size_t j = static_cast<size_t>(ny) * width_ + nx;
                const uint32_t q = Pack(&rgb_[j * 3]);
                if ((nx == x && ny == y) || q == 0) continue;
                const Fit f = FitBlend(to, from, Unpack(q));
                if (f.distanceSq <= kBlendDistanceSq && f.share > share + 0.1F) return true;
            }
        return false;
    }

    // A pixel no two sides explain: a blend of one side and another used colour, where the line
    // from the side through the pixel, continued until the pixel is 1/4 to 15/16 of the way,
    // reaches that colour. Colours seen within kWideReach go first. A snapped pixel takes only a
    // colour that shows further along its blend beside it (else it may be a thin element of its
    // own between two others); a pending one may take one seen nowhere (a thin element seen only
    // in blends) while the mask uses few colours: among many, such a line meets one by chance.
    bool Extend(int32_t x0, int32_t y0, const Colour& p, uint32_t bp, uint32_t own, bool seenOnly,
                uint32_t& chosen) {
        float best = kUnseenRegion + kBlendDistanceSq;
        int32_t from = -1;
        uint32_t other = 0;
        float share = 0;
        for (int32_t s = 0; s < n_; ++s) {
            const Colour c = Unpack(sides_[s].colour);
            for (int32_t k = 4; k <= 15; ++k) {  // the pixel lies k / 16 of the way
                uint8_t far[3];
                bool fits = true;
                for (int m = 0; m < 3 && fits; ++m) {
                    const float v = c.c[m] + (p.c[m] - c.c[m]) * 16.0F / static_cast<float>(k);
                    fits = v >= -0.5F && v < 255.5F;
                    far[m] = static_cast<uint8_t>(std::clamp(v + 0.5F, 0.0F, 255.0F));
                }
                if (!fits) continue;
                const uint8_t* e = t_.Entry(far);
                const uint32_t x = Pack(e);
                if (e[3] == 0 || x == sides_[s].colour || x == own) continue;
                const bool seen = std::find(wide_.begin(), wide_.end(), x) != wide_.end();
                if (!seen && (seenOnly || t_.usedCount > kPaletteSize / kFewColours)) continue;
                const Fit f = FitBlend(c, Unpack(x), p);
                if (seenOnly && (f.share < 0.1F || f.share > 0.9F ||
                                 !FurtherAlong(x0, y0, c, Unpack(x), 1 - f.share)))
                    continue;
                const float score = f.distanceSq + (seen ? 0.0F : kUnseenRegion);
                if (f.distanceSq <= kBlendDistanceSq && score < best)
                    best = score, from = s, other = x, share = f.share;
            }
        }
        if (from < 0) return false;
        chosen = Majority(sides_[from].colour, Beside(sides_[from]), other, 0, share, bp);
        return true;
    }

    const std::vector<uint8_t>& rgb_;
    int32_t width_, height_;
    const SnapTables& t_;
    const BmpRowReader* ref_;
    const std::vector<uint8_t>& state_;
    Side sides_[24];
    int32_t n_ = 0;
    std::vector<uint32_t> wide_;
};

}  // namespace

void ResolveBlends(std::vector<uint8_t>& rgb, int32_t width, int32_t height, const SnapTables& t,
                   const BmpRowReader* reference, std::vector<size_t>& pending) {
    const std::vector<uint8_t> state = PixelStates(rgb, width, height, pending);
    // The snapped edge pixels first, then the pending ones, which see the first ones' decisions
    // (a colour taken for a blend is then one of its sides). Within each, no decision sees
    // another's, so they are made in parts on several threads and written once all are made.
    using Decisions = std::vector<std::pair<size_t, uint32_t>>;
    struct Scratch {
        std::optional<Resolver> resolver;
    };
    const auto resolverOf = [&](Scratch& scratch) -> Resolver& {
        if (!scratch.resolver) scratch.resolver.emplace(rgb, width, height, t, reference, state);
        return *scratch.resolver;
    };
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const int32_t threads = pixels >= kThreadedFrom ? ParallelThreads() : 1;
    const size_t parts = static_cast<size_t>(threads) * 4;
    std::vector<Decisions> decided(parts);
    const auto write = [&] {
        for (Decisions& part : decided) {
            for (const auto& [i, c] : part) {
                rgb[i * 3] = static_cast<uint8_t>(c >> 16);
                rgb[i * 3 + 1] = static_cast<uint8_t>(c >> 8);
                rgb[i * 3 + 2] = static_cast<uint8_t>(c);
            }
            part.clear();
        }
    };
    const auto rowsOf = [&](size_t part) {
        return std::pair{static_cast<int32_t>(static_cast<uint64_t>(height) * part / parts),
                         static_cast<int32_t>(static_cast<uint64_t>(height) * (part + 1) / parts)};
    };
    ParallelFor<Scratch>(threads, parts, [&](size_t part, Scratch& scratch) {
        Resolver& resolver = resolverOf(scratch);
        const auto [from, to] = rowsOf(part);
        for (int32_t y = from; y < to; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const size_t i = static_cast<size_t>(y) * width + x;
                uint32_t c = 0;
                if (state[i] == kEdgePixel && resolver.Decide(x, y, c))
                    decided[part].emplace_back(i, c);
            }
    });
    write();
    std::vector<std::vector<size_t>> left(parts);
    ParallelFor<Scratch>(threads, parts, [&](size_t part, Scratch& scratch) {
        Resolver& resolver = resolverOf(scratch);
        const size_t from = pending.size() * part / parts, to = pending.size() * (part + 1) / parts;
        for (size_t k = from; k < to; ++k) {
            const size_t i = pending[k];
            uint32_t c = 0;
            const auto x = static_cast<int32_t>(i % static_cast<size_t>(width));
            const auto y = static_cast<int32_t>(i / static_cast<size_t>(width));
            if (resolver.Decide(x, y, c))
                decided[part].emplace_back(i, c);
            else
                left[part].push_back(i);
        }
    });
    write();
    pending.clear();
    for (const std::vector<size_t>& part : left)
        pending.insert(pending.end(), part.begin(), part.end());
}

}  // namespace Vantagefield::mask_detail
