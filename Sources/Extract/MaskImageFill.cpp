// The mask's pixels that did not snap take their snapped neighbours' colour, and blends of the
// window's anti-aliasing that landed on a used colour are found and taken off it first. Both
// spend their work on edge pixels: the fill on the pending ones, front by front, and the blend
// finder after one cheap pass that finds the edges.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Extract/MaskImageSnap.h"

namespace Vantagefield::mask_detail {

namespace {

uint32_t ColourDistanceSq(uint32_t a, const uint8_t* p) {
    uint32_t sum = 0;
    for (int k = 0; k < 3; ++k) {
        const int32_t d = static_cast<int32_t>((a >> (16 - 8 * k)) & 0xFF) - p[k];
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

// The eight neighbours; those sharing a side count twice.
struct Neighbour {
    int32_t dx, dy, weight;
};
constexpr Neighbour kNeighbours[8] = {{-1, 0, 2},  {0, -1, 2}, {1, 0, 2},  {0, 1, 2},
                                      {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};

// The colour a pixel without one of its own takes from its settled neighbours: the one nearest to
// what the pixel shows (a blend lies nearest to the element drawn in most of it; black shows
// nothing), then the one with the most votes, then a colour before white. False when no
// neighbour is settled yet.
bool Vote(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, size_t pixel,
          const SnapTables& t, uint32_t& chosen) {
    const int32_t x = static_cast<int32_t>(pixel % static_cast<size_t>(width));
    const int32_t y = static_cast<int32_t>(pixel / static_cast<size_t>(width));
    // A pixel taken for a blend is its old colour one step off (PendBlends): that colour again only
    // when no other is near.
    const uint8_t* own = &rgb[pixel * 3];
    const uint32_t taken = Pack(own) ^ 0x10000;
    uint32_t colours[8];
    int32_t votes[8];
    int32_t n = 0;
    bool takenNear = false;  // the last resort
    for (const Neighbour& nb : kNeighbours) {
        const int32_t nx = x + nb.dx, ny = y + nb.dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const uint8_t* q = &rgb[(static_cast<size_t>(ny) * width + nx) * 3];
        if (!t.Settled(q)) continue;
        const uint32_t c = Pack(q);
        if (c == taken) {
            takenNear = true;
            continue;
        }
        int32_t i = 0;
        while (i < n && colours[i] != c) ++i;
        if (i == n) colours[n] = c, votes[n++] = 0;
        votes[i] += nb.weight;
    }
    if (n == 0) {
        chosen = taken;
        return takenNear;
    }
    const bool shows = own[0] != 0 || own[1] != 0 || own[2] != 0;
    int32_t best = 0;
    for (int32_t i = 1; i < n; ++i) {
        if (shows) {
            const uint32_t di = ColourDistanceSq(colours[i], own),
                           db = ColourDistanceSq(colours[best], own);
            if (di != db) {
                if (di < db) best = i;
                continue;
            }
        }
        if (votes[i] != votes[best]) {
            if (votes[i] > votes[best]) best = i;
            continue;
        }
        if (colours[best] == 0xFFFFFF) best = i;
    }
    chosen = colours[best];
    return true;
}

// Squared distance of c from the segment a-b, when its nearest point lies well inside the segment
// (a tenth from either end); UINT32_MAX otherwise.
uint32_t DistanceFromBlendSq(uint32_t a, uint32_t b, uint32_t c) {
    int64_t ab[3], ac[3];
    for (int k = 0; k < 3; ++k) {
        const int shift = 16 - 8 * k;
        const int64_t va = (a >> shift) & 0xFF;
        ab[k] = static_cast<int64_t>((b >> shift) & 0xFF) - va;
        ac[k] = static_cast<int64_t>((c >> shift) & 0xFF) - va;
    }
    const int64_t len = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    const int64_t dot = ab[0] * ac[0] + ab[1] * ac[1] + ab[2] * ac[2];
    if (len == 0 || 10 * dot < len || 10 * dot > 9 * len) return UINT32_MAX;
    // |ac|^2 - dot^2 / len, the squared distance from the line.
    const int64_t acLen = ac[0] * ac[0] + ac[1] * ac[1] + ac[2] * ac[2];
    return static_cast<uint32_t>(std::max<int64_t>(0, acLen - dot * dot / len));
}

// Blended edge pixels (anti-aliasing) can land on or near a used colour that is no element's
// there: the lattice is regular, so the mean of two lattice colours is often a third one, and a
// thin element seen only in blends leaves a line of such pixels. A snapped pixel that lies in no
// 2 x 2 block of its colour and borders none is taken for a blend when it lies on the line
// between two colours of the 5 x 5 pixels around it (or one and the background; pixels that did
// not snap count with the blends they show), or, with no such block of its colour within two
// pixels, on the line from a neighbour's colour to a used colour (the thin element's). Those are
// taken off the lattice (one step, keeping their hue for the vote) and join the pending pixels.
constexpr uint32_t kBlendDistanceSq = 150;

class BlendFinder {
public:
    BlendFinder(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, const SnapTables& t)
        : rgb_(rgb), width_(width), height_(height), t_(t) {}

    // For a settled pixel that is not white and not inside a region of its colour.
    bool IsBlend(int32_t x, int32_t y) const {
        if (Solid(x, y)) return false;
        const uint32_t own = Pack(At(x, y));
        uint32_t around[25];
        int32_t n = 0;
        bool solidNear = false;  // a block of its colour within two pixels
        for (int32_t ny = y - 2; ny <= y + 2; ++ny)
            for (int32_t nx = x - 2; nx <= x + 2; ++nx) {
                if (!Inside(nx, ny) || (nx == x && ny == y)) continue;
                const uint32_t c = Pack(At(nx, ny));
                if (c == own) {
                    if (!solidNear && Solid(nx, ny)) {
                        if (std::abs(nx - x) <= 1 && std::abs(ny - y) <= 1) return false;
                        solidNear = true;
                    }
                } else if (c != 0 && std::find(around, around + n, c) == around + n) {
                    around[n++] = c;
                }
            }
        if (std::find(around, around + n, 0xFFFFFFu) == around + n) around[n++] = 0xFFFFFF;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i + 1; j < n; ++j)
                if (DistanceFromBlendSq(around[i], around[j], own) <= kBlendDistanceSq) return true;
        if (solidNear) return false;
        for (const Neighbour& nb : kNeighbours) {
            const int32_t nx = x + nb.dx, ny = y + nb.dy;
            if (!Inside(nx, ny)) continue;
            const uint8_t* q = At(nx, ny);
            if (Pack(q) != own && t_.Settled(q) && BetweenUsed(Pack(q), own)) return true;
        }
        return false;
    }

private:
    bool Inside(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < width_ && y < height_;
    }
    const uint8_t* At(int32_t x, int32_t y) const {
        return &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
    }
    // In a 2 x 2 block of one colour.
    bool Solid(int32_t x, int32_t y) const {
        const size_t stride = static_cast<size_t>(width_) * 3;
        const uint8_t* p = At(x, y);
        const auto same = [p](const uint8_t* q) { return std::memcmp(p, q, 3) == 0; };
        const bool left = x > 0 && same(p - 3), right = x + 1 < width_ && same(p + 3);
        if (y > 0 && same(p - stride) &&
            ((left && same(p - stride - 3)) || (right && same(p - stride + 3))))
            return true;
        return y + 1 < height_ && same(p + stride) &&
               ((left && same(p + stride - 3)) || (right && same(p + stride + 3)));
    }
    // On the line between w and a used colour (or white), well inside it: where the line from w
    // through c, continued to 4/3 to 4 times its length, reaches a used colour.
    bool BetweenUsed(uint32_t w, uint32_t c) const {
        if (DistanceFromBlendSq(w, 0xFFFFFF, c) <= kBlendDistanceSq) return true;
        int32_t from[3], to[3];
        for (int i = 0; i < 3; ++i) {
            from[i] = static_cast<int32_t>((w >> (16 - 8 * i)) & 0xFF);
            to[i] = static_cast<int32_t>((c >> (16 - 8 * i)) & 0xFF);
        }
        for (int32_t k = 4; k <= 12; ++k) {  // c lies k / 16 of the way
            uint8_t far[3];
            bool fits = true;
            for (int i = 0; i < 3 && fits; ++i) {
                const int32_t d = (to[i] - from[i]) * 16;
                const int32_t v = from[i] + (d + (d >= 0 ? k / 2 : -k / 2)) / k;
                fits = v >= 0 && v <= 255;
                far[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
            if (!fits) continue;
            const uint8_t* e = t_.Entry(far);
            const uint32_t other = Pack(e);
            if (e[3] != 0 && other != c && other != w &&
                DistanceFromBlendSq(w, other, c) <= kBlendDistanceSq)
                return true;
        }
        return false;
    }

    const std::vector<uint8_t>& rgb_;
    int32_t width_, height_;
    const SnapTables& t_;
};

}  // namespace

// Pixels that did not snap, settled from their neighbours front by front: a front decides from
// the pixels settled before it only, so the result does not depend on the order within it, and
// each pixel is looked at in one front only.
void FillFromNeighbours(std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                        std::vector<size_t> pending, const SnapTables& t) {
    std::vector<size_t> front, waiting;
    std::vector<std::pair<size_t, uint32_t>> decided;
    for (size_t p : pending) {
        uint32_t c = 0;
        if (Vote(rgb, width, height, p, t, c))
            decided.emplace_back(p, c);
        else
            waiting.push_back(p);
    }
    while (!decided.empty()) {
        for (const auto& [p, c] : decided) {
            rgb[p * 3] = static_cast<uint8_t>(c >> 16);
            rgb[p * 3 + 1] = static_cast<uint8_t>(c >> 8);
            rgb[p * 3 + 2] = static_cast<uint8_t>(c);
        }
        front.clear();
        for (const auto& [p, c] : decided) {
            const int32_t x = static_cast<int32_t>(p % static_cast<size_t>(width));
            const int32_t y = static_cast<int32_t>(p / static_cast<size_t>(width));
            for (const Neighbour& nb : kNeighbours) {
                const int32_t nx = x + nb.dx, ny = y + nb.dy;
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                const size_t q = static_cast<size_t>(ny) * width + nx;
                if (!t.Settled(&rgb[q * 3])) front.push_back(q);
            }
        }
        std::sort(front.begin(), front.end());
        front.erase(std::unique(front.begin(), front.end()), front.end());
        decided.clear();
        for (size_t p : front) {
            uint32_t c = 0;
            if (Vote(rgb, width, height, p, t, c)) decided.emplace_back(p, c);
        }
    }
    // Out of reach: a pixel taken for a blend keeps its colour, any other becomes white.
    for (size_t p : waiting) {
        uint8_t* c = &rgb[p * 3];
        if (t.Settled(c)) continue;
        c[0] ^= 1;
        if (!t.Settled(c)) std::memset(c, 255, 3);
    }
}

void PendBlends(std::vector<uint8_t>& rgb, int32_t width, int32_t height, const SnapTables& t,
                std::vector<size_t>& pending) {
    const BlendFinder finder(rgb, width, height, t);
    const auto w = static_cast<size_t>(width);
    // Three rows as packed colours, so that the pixels inside regions (nearly all) cost four
    // compares each.
    std::vector<uint32_t> above(w), row(w), below(w);
    const auto pack = [&](int32_t y, std::vector<uint32_t>& out) {
        const uint8_t* p = &rgb[static_cast<size_t>(y) * w * 3];
        for (size_t x = 0; x < w; ++x, p += 3) out[x] = Pack(p);
    };
    pack(0, row);
    if (height > 1) pack(1, below);
    std::vector<uint32_t> edge(w);
    std::vector<size_t> blends;
    for (int32_t y = 0; y < height; ++y) {
        // Non-zero where a side shows another colour (the rows beyond the raster count as the
        // row itself), in a loop the compiler can vectorise.
        const uint32_t* __restrict up = y == 0 ? row.data() : above.data();
        const uint32_t* __restrict down = y + 1 == height ? row.data() : below.data();
        const uint32_t* __restrict r = row.data();
        uint32_t* __restrict e = edge.data();
        for (size_t x = 1; x + 1 < w; ++x)
            e[x] = (r[x] ^ up[x]) | (r[x] ^ down[x]) | (r[x] ^ r[x - 1]) | (r[x] ^ r[x + 1]);
        e[0] = (r[0] ^ up[0]) | (r[0] ^ down[0]) | (w > 1 ? r[0] ^ r[1] : 0);
        if (w > 1)
            e[w - 1] = (r[w - 1] ^ up[w - 1]) | (r[w - 1] ^ down[w - 1]) | (r[w - 1] ^ r[w - 2]);
        for (size_t x = 0; x < w; ++x) {
            if (e[x] == 0 || r[x] == 0xFFFFFF) continue;
            if (t.Settled(&rgb[(static_cast<size_t>(y) * w + x) * 3]) &&
                finder.IsBlend(static_cast<int32_t>(x), y))
                blends.push_back(static_cast<size_t>(y) * w + x);
        }
        std::swap(above, row);
        std::swap(row, below);
        if (y + 2 < height) pack(y + 2, below);
    }
    for (size_t i : blends) {
        rgb[i * 3] ^= 1;
        pending.push_back(i);
    }
}

}  // namespace Vantagefield::mask_detail
