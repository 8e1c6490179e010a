// BMP files in the forms the host writes its window saves in, for the tests and benchmarks that
// feed the mask chain: file header, info header, bit-field masks after a 40-byte header, padded
// rows of B, G, R (and a fourth byte), bottom-up unless told otherwise. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vftest {

struct BmpForm {
    int bits = 24;
    uint32_t compression = 0;
    bool topDown = false;
    uint32_t infoSize = 40;
    uint32_t masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
};

// The BMP of a packed RGB raster (top row first).
inline std::vector<uint8_t> MakeBmp(const uint8_t* rgb, int32_t width, int32_t height,
                                    const BmpForm& f = {}) {
    const auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    const uint32_t masksBytes = (f.compression == 3 && f.infoSize == 40) ? 12 : 0;
    const uint32_t offset = 14 + f.infoSize + masksBytes;
    const auto bpp = static_cast<size_t>(f.bits / 8);
    const size_t stride = (static_cast<size_t>(width) * bpp + 3) / 4 * 4;
    std::vector<uint8_t> b(offset + stride * static_cast<size_t>(height), 0);
    b[0] = 'B';
    b[1] = 'M';
    put(b, 2, static_cast<uint32_t>(b.size()), 4);
    put(b, 10, offset, 4);
    put(b, 14, f.infoSize, 4);
    put(b, 18, static_cast<uint32_t>(width), 4);
    put(b, 22, static_cast<uint32_t>(f.topDown ? -height : height), 4);
    put(b, 26, 1, 2);
    put(b, 28, static_cast<uint32_t>(f.bits), 2);
    put(b, 30, f.compression, 4);
    if (f.compression == 3) {
        for (int i = 0; i < 3; ++i) put(b, 54 + 4 * static_cast<size_t>(i), f.masks[i], 4);
    }
    for (int32_t y = 0; y < height; ++y) {
        const int32_t stored = f.topDown ? y : height - 1 - y;
        uint8_t* row = &b[offset + stride * static_cast<size_t>(stored)];
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = rgb + (static_cast<size_t>(y) * width + x) * 3;
            row[x * bpp] = p[2];
            row[x * bpp + 1] = p[1];
            row[x * bpp + 2] = p[0];
            if (bpp == 4) row[x * bpp + 3] = 0x5A;
        }
    }
    return b;
}

}  // namespace vftest
