#include "Textures.h"

#include <algorithm>
#include <cmath>

#include "Shapes.h"

namespace samplegen {
namespace {

UInt32 Hash(int x, int y, UInt32 seed) {
    UInt32 h = static_cast<UInt32>(x) * 374761393u + static_cast<UInt32>(y) * 668265263u +
               seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

double Rand01(int x, int y, UInt32 seed) {
    return (Hash(x, y, seed) & 0xFFFFFF) / 16777216.0;
}

// Smooth value noise with period `period` cells over the image (tiles seamlessly).
double Noise(double x, double y, int period, UInt32 seed) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto v = [&](int i, int j) {
        return Rand01(((i % period) + period) % period, ((j % period) + period) % period, seed);
    };
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = v(x0, y0) + (v(x0 + 1, y0) - v(x0, y0)) * sx;
    const double b = v(x0, y0 + 1) + (v(x0 + 1, y0 + 1) - v(x0, y0 + 1)) * sx;
    return a + (b - a) * sy;
}

// Fractal noise 0..1 over an image of `size` pixels, tiling.
double Fbm(int px, int py, int size, int baseCells, UInt32 seed) {
    double sum = 0, amp = 0.5, total = 0;
    int cells = baseCells;
    for (int o = 0; o < 4; ++o) {
        sum += amp * Noise(px * double(cells) / size, py * double(cells) / size, cells, seed + o);
        total += amp;
        amp *= 0.5;
        cells *= 2;
    }
    return sum / total;
}

UChar Byte(double v) {
    return static_cast<UChar>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
}

Image Make(int size, bool alpha) {
    Image im;
    im.width = im.height = size;
    im.rgba.assign(static_cast<size_t>(size) * size * 4, 255);
    im.hasAlpha = alpha;
    return im;
}

void Put(Image& im, int x, int y, double r, double g, double b, double a = 255) {
    UChar* p = &im.rgba[(static_cast<size_t>(y) * im.width + x) * 4];
    p[0] = Byte(r);
    p[1] = Byte(g);
    p[2] = Byte(b);
    p[3] = Byte(a);
}

}  // namespace

Image BrickTexture() {
    const int n = 256, course = 18, brick = 64, mortar = 2;
    Image im = Make(n, false);
    for (int y = 0; y < n; ++y) {
        const int row = y / course;
        for (int x = 0; x < n; ++x) {
            const int xs = (x + (row % 2) * brick / 2) % n;
            const int col = xs / brick;
            const bool joint = (y % course) < mortar || (xs % brick) < mortar;
            const double grain = Fbm(x, y, n, 16, 7) - 0.5;
            if (joint) {
                Put(im, x, y, 190 + 30 * grain, 186 + 30 * grain, 176 + 30 * grain);
            } else {
                const double tone = Rand01(col, row, 3) * 0.25 - 0.12;
                Put(im, x, y, 158 * (1 + tone) + 40 * grain, 70 * (1 + tone) + 25 * grain,
                    50 * (1 + tone) + 20 * grain);
            }
        }
    }
    return im;
}

Image RoofTileTexture() {
    const int n = 256, rowH = 32, tileW = 32;
    Image im = Make(n, true);
    for (int y = 0; y < n; ++y) {
        const int row = y / rowH;
        const double fy = (y % rowH) / double(rowH);
        for (int x = 0; x < n; ++x) {
            const int xs = (x + (row % 2) * tileW / 2) % n;
            const double fx = (xs % tileW) / double(tileW);
            const double curve = std::sin(fx * 3.14159265358979);
            const double shade = 0.65 + 0.35 * curve * (0.6 + 0.4 * fy);
            const double tone = Rand01(xs / tileW, row, 11) * 0.2 - 0.1;
            const double grain = Fbm(x, y, n, 32, 13) - 0.5;
            Put(im, x, y, (176 + 30 * grain) * shade * (1 + tone),
                (84 + 20 * grain) * shade * (1 + tone), (58 + 15 * grain) * shade * (1 + tone),
                255);
        }
    }
    return im;
}

Image StoneReliefTexture() {
    const int n = 256;
    Image im = Make(n, true);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double h = Fbm(x, y, n, 6, 21);
            const double c = 120 + 90 * h;
            Put(im, x, y, c, c * 0.96, c * 0.9, 30 + 195 * h);
        }
    return im;
}

Image LeavesTexture() {
    const int n = 256;
    Image im = Make(n, true);
    for (size_t i = 3; i < im.rgba.size(); i += 4)
        im.rgba[i - 3] = 40, im.rgba[i - 2] = 70, im.rgba[i - 1] = 30, im.rgba[i] = 0;
    Rng rng(42);
    for (int leaf = 0; leaf < 170; ++leaf) {
        // Leaves cluster in a crown: denser towards the middle and the upper part.
        const double spread =
            rng.Uniform(-0.42, 0.42);  // one draw a statement: the order is the file's
        const double cx = n * 0.5 + spread * n * (0.6 + 0.4 * rng.Uniform(0, 1));
        const double cy = n * 0.42 + rng.Uniform(-0.36, 0.4) * n;
        const double a = rng.Uniform(0, 3.14159265358979);
        const double rx = rng.Uniform(7, 15), ry = rx * rng.Uniform(0.35, 0.55);
        const double tone = rng.Uniform(-0.25, 0.25);
        const int r = static_cast<int>(rx) + 1;
        for (int y = std::max(0, int(cy) - r); y < std::min(n, int(cy) + r); ++y)
            for (int x = std::max(0, int(cx) - r); x < std::min(n, int(cx) + r); ++x) {
                const double dx = x - cx, dy = y - cy;
                const double u = (dx * std::cos(a) + dy * std::sin(a)) / rx,
                             v = (-dx * std::sin(a) + dy * std::cos(a)) / ry;
                if (u * u + v * v > 1.0) continue;
                const double shade = 0.8 + 0.2 * (1 - u * u);
                Put(im, x, y, 62 * (1 + tone) * shade, 118 * (1 + tone) * shade,
                    42 * (1 + tone) * shade, 255);
            }
    }
    // The trunk's end in the lower middle.
    for (int y = int(n * 0.8); y < n; ++y)
        for (int x = n / 2 - 5; x < n / 2 + 5; ++x) Put(im, x, y, 92, 64, 40, 255);
    return im;
}

Image GrassTexture() {
    const int n = 128;
    Image im = Make(n, false);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double g = Fbm(x, y, n, 8, 31), fine = Rand01(x, y, 33);
            Put(im, x, y, 70 + 40 * g + 20 * fine, 112 + 50 * g + 25 * fine, 48 + 20 * g);
        }
    return im;
}

Image PavingTexture() {
    const int n = 128, block = 32;
    Image im = Make(n, false);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool joint = (x % block) < 2 || (y % block) < 2;
            const double g = Fbm(x, y, n, 8, 41) - 0.5;
            const double tone = Rand01(x / block, y / block, 43) * 20 - 10;
            if (joint)
                Put(im, x, y, 110 + 20 * g, 106 + 20 * g, 100 + 20 * g);
            else
                Put(im, x, y, 164 + tone + 30 * g, 158 + tone + 30 * g, 148 + tone + 30 * g);
        }
    return im;
}

Image OakTexture() {
    const int n = 128;
    Image im = Make(n, false);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double wobble = 6 * Noise(x / 32.0, y / 16.0, 4, 51);
            const double ring = 0.5 + 0.5 * std::sin((x + wobble * 4) * 0.35);
            const double g = Fbm(x, y, n, 4, 53);
            Put(im, x, y, 150 + 40 * ring + 20 * g, 108 + 28 * ring + 14 * g,
                66 + 18 * ring + 8 * g);
        }
    return im;
}

Image FacadeTexture() {
    const int n = 128;
    Image im = Make(n, false);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double g = Fbm(x, y, n, 8, 61);
            const bool line = (y % 32) < 2;
            const double c = line ? 150 : 200 + 30 * g;
            Put(im, x, y, c, c * 0.97, c * 0.92);
        }
    return im;
}

}  // namespace samplegen
