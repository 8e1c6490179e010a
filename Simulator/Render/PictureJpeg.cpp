#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// clang-format off
#include <jpeglib.h>  // needs <cstdio> first
// clang-format on

#include "Render/Picture.h"

namespace vfsim {

namespace {

struct ErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr c) {
    auto* e = reinterpret_cast<ErrorMgr*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

// A minimal Exif block: the identifier and an empty little-endian TIFF header.
constexpr UChar kExif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};

}  // namespace

bool EncodeJpeg(const UChar* rgb, Int32 width, Int32 height, const PictureOptions& options,
                std::vector<UChar>* out, std::string* error) {
    out->clear();
    if (width < 1 || height < 1 || width > 65500 || height > 65500)
        return *error = "picture size out of range", false;
    jpeg_compress_struct c;
    ErrorMgr err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(mem);
        return *error = std::string("libjpeg: ") + err.message, false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &memSize);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, options.jpegQuality, TRUE);
    if (options.jpegProgressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (options.jpegApp1) jpeg_write_marker(&c, JPEG_APP0 + 1, kExif, sizeof kExif);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(c.next_scanline) * width * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    out->assign(mem, mem + memSize);
    std::free(mem);
    return true;
}

}  // namespace vfsim
