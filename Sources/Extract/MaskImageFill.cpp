// The mask's pixels left without a colour (too dark to divide, or none that snapped and no blend
// told) take their settled neighbours' colour, front by front from the edges of each gap, so the
// work is spent on those pixels only.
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
// what the pixel shows (black shows nothing), then the one with the most votes, then a colour
// before white. False when no neighbour is settled yet.
bool Vote(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, size_t pixel,
          const SnapTables& t, uint32_t& chosen) {
    const int32_t x = static_cast<int32_t>(pixel % static_cast<size_t>(width));
    const int32_t y = static_cast<int32_t>(pixel / static_cast<size_t>(width));
    const uint8_t* own = &rgb[pixel * 3];
    uint32_t colours[8];
    int32_t votes[8];
    int32_t n = 0;
    for (const Neighbour& nb : kNeighbours) {
        const int32_t nx = x + nb.dx, ny = y + nb.dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const uint8_t* q = &rgb[(static_cast<size_t>(ny) * width + nx) * 3];
        if (!t.Settled(q)) continue;
        const uint32_t c = Pack(q);
        int32_t i = 0;
        while (i < n && colours[i] != c) ++i;
        if (i == n) colours[n] = c, votes[n++] = 0;
        votes[i] += nb.weight;
    }
    if (n == 0) return false;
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
    // Out of reach: white.
    for (size_t p : waiting)
        if (!t.Settled(&rgb[p * 3])) std::memset(&rgb[p * 3], 255, 3);
}

}  // namespace Vantagefield::mask_detail
