#include <png.h>

#include "Render/Picture.h"

namespace vfsim {

namespace {

void Append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<UChar>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void NoFlush(png_structp) {}

}  // namespace

bool EncodePng(const UChar* rgb, Int32 width, Int32 height, std::vector<UChar>* out,
               std::string* error) {
    out->clear();
    if (width < 1 || height < 1) return *error = "empty picture", false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return *error = "libpng: out of memory", false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out->clear();
        return *error = "libpng: cannot encode", false;
    }
    png_set_write_fn(png, out, Append, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Pictures are read back at once (the tiles of a high-resolution capture): stored deflate
    // blocks without filtering, a tenth of the time of the fastest compression, which halves a
    // rendered window's size at best.
    png_set_compression_level(png, 0);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (Int32 r = 0; r < height; ++r)
        png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(r) * width * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace vfsim
