#include "Render/Picture.h"

namespace vfsim {

namespace {

void Put16(std::vector<UChar>& v, size_t at, UInt32 x) {
    v[at] = static_cast<UChar>(x);
    v[at + 1] = static_cast<UChar>(x >> 8);
}
void Put32(std::vector<UChar>& v, size_t at, UInt32 x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<UChar>(x >> (8 * i));
}

}  // namespace

bool EncodeBmp(const UChar* rgb, Int32 width, Int32 height, const PictureOptions& options,
               std::vector<UChar>* out) {
    if (width < 1 || height < 1) return false;
    const UInt32 bpp = options.bmp32 ? 4 : 3;
    const size_t stride = (static_cast<size_t>(width) * bpp + 3) / 4 * 4;
    // The bit-field form carries its three masks right after the 40-byte info header.
    const UInt32 header = options.bmp32 ? 14 + 40 + 12 : 14 + 40;
    const size_t size = header + stride * height;
    if (size > 0xFFFFFFFFu) return false;
    out->assign(size, 0);
    std::vector<UChar>& v = *out;
    v[0] = 'B';
    v[1] = 'M';
    Put32(v, 2, static_cast<UInt32>(size));
    Put32(v, 10, header);
    Put32(v, 14, 40);
    Put32(v, 18, static_cast<UInt32>(width));
    Put32(v, 22, static_cast<UInt32>(options.bmpTopDown ? -height : height));
    Put16(v, 26, 1);
    Put16(v, 28, bpp * 8);
    Put32(v, 30, options.bmp32 ? 3 : 0);
    Put32(v, 34, static_cast<UInt32>(stride * height));
    Put32(v, 38, 2835);  // 72 dpi
    Put32(v, 42, 2835);
    if (options.bmp32) {
        Put32(v, 54, 0x00FF0000u);
        Put32(v, 58, 0x0000FF00u);
        Put32(v, 62, 0x000000FFu);
    }
    for (Int32 r = 0; r < height; ++r) {
        const Int32 stored = options.bmpTopDown ? r : height - 1 - r;
        UChar* d = &v[header + stride * stored];
        const UChar* s = rgb + static_cast<size_t>(r) * width * 3;
        for (Int32 x = 0; x < width; ++x, s += 3, d += bpp) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (bpp == 4) d[3] = 255;
        }
    }
    return true;
}

}  // namespace vfsim
