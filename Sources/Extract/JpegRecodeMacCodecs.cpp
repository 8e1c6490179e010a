/*
 * Turns PNG and JPEG bytes into 8-bit RGB rows, whole or for one rectangle, and RGB rows into a
 * JPEG file held in memory. Opening a source reads its header first, so that the caller can check
 * the size and set up its pixels before the single decode call. The encoder writes into a buffer
 * of its own, which the strip getters show once the encode has succeeded. Library state, error
 * manager and buffers hang off one heap object per image or strip, so separate objects can be
 * worked on separate threads and a failed step leaves one thing to release.
 */
#include "Extract/JpegRecodeMacCodecs.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

// Both libraries report errors through longjmp. Every function below that calls into them sets
// its jump point first and keeps only trivially destructible locals, so a jump skips no
// destructor; what must be freed lives in the codec object and goes with its CFRelease.

namespace Vantagefield::codec {

namespace {

// One per codec object. A jump point holds only while the function that set it is running, so each
// function that calls the library sets it anew.
struct JpegErrors {
    jpeg_error_mgr mgr;  // first, so the library's pointer to it is a pointer to the whole
    std::jmp_buf jump;
};

// The library expects this not to return: control goes back to the setjmp of the running function,
// which then returns false.
[[noreturn]] void JpegErrorExit(j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1);
}

// A warning means the library patched over damaged data: the picture is not what was saved.
void JpegEmitMessage(j_common_ptr c, int level) {
    // Warnings have a negative level; levels from 0 up are trace messages and are dropped. A file
    // cut short in its scan data, which the library would complete after a warning, therefore
    // fails.
    if (level < 0) JpegErrorExit(c);
}

// The library's standard version writes to stderr.
void JpegOutputMessage(j_common_ptr) {}

// jpeg_std_error fills in the whole table, so the three replacements must follow it.
jpeg_error_mgr* InitErrors(JpegErrors& e) {
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = JpegErrorExit;
    e.mgr.emit_message = JpegEmitMessage;
    e.mgr.output_message = JpegOutputMessage;
    return &e.mgr;
}

struct JpegDecoder {
    jpeg_decompress_struct d{};
    JpegErrors err{};
    bool created = false;
    bool used = false;
};

// The error manager and the jump point come first because creating the decoder can itself report
// an error. The bytes are read in place, so they must stay valid until the decode is over.
bool OpenJpeg(JpegDecoder* j, const uint8_t* data, size_t size) {
    j->d.err = InitErrors(j->err);
    if (setjmp(j->err.jump)) return false;
    jpeg_create_decompress(&j->d);
    j->created = true;
    jpeg_mem_src(&j->d, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&j->d, TRUE) != JPEG_HEADER_OK) return false;
    // Set after the header, since reading it resets this field to the library's own choice. Grey
    // and YCbCr files then give three bytes a pixel; a CMYK file, which the library cannot convert
    // to RGB, fails in StartJpeg.
    j->d.out_color_space = JCS_RGB;
    return j->d.image_width >= 1 && j->d.image_height >= 1;
}

void CloseJpeg(JpegDecoder& j) {
    if (j.created) jpeg_destroy_decompress(&j.d);
    j.created = false;
}

// Rows passed to the library per call. The scratch of DecodeRgbRect has room for exactly this
// many, so a batch must not be larger.
constexpr int kRowBatch = 16;

// Reads `count` rows; each lands at `pixels` + row * stride, starting `skip` pixels into the
// decoded row (through `scratch` when skip is not 0 or the decoded row is wider than `width`).
bool ReadJpegRows(JpegDecoder* j, uint8_t* pixels, size_t stride, int32_t count, size_t skip,
                  int32_t width, uint8_t* scratch, size_t scratchStride) {
    if (setjmp(j->err.jump)) return false;
    const bool direct = scratch == nullptr;
    JSAMPROW rows[kRowBatch];
    int32_t done = 0;
    while (done < count) {
        const int32_t batch = std::min(kRowBatch, count - done);
        for (int32_t r = 0; r < batch; ++r) {
            rows[r] = direct ? pixels + static_cast<size_t>(done + r) * stride
                             : scratch + static_cast<size_t>(r) * scratchStride;
        }
        // The library may return fewer rows than asked for, so progress counts what came and the
        // row pointers are set afresh each time. With full batches, 40 rows are asked for as 16,
        // 16 and 8. No row at all is a failure, or the loop would not end.
        const int32_t got =
            static_cast<int32_t>(jpeg_read_scanlines(&j->d, rows, static_cast<JDIMENSION>(batch)));
        if (got < 1) return false;
        if (!direct) {
            for (int32_t r = 0; r < got; ++r) {
                // With skip 4 and width 50 this copies bytes 12 to 161 of the decoded row.
                std::memcpy(pixels + static_cast<size_t>(done + r) * stride, rows[r] + skip * 3,
                            static_cast<size_t>(width) * 3);
            }
        }
        done += got;
    }
    return true;
}

bool StartJpeg(JpegDecoder* j) {
    if (setjmp(j->err.jump)) return false;
    if (!jpeg_start_decompress(&j->d)) return false;
    // Callers lay out their rows at three bytes a pixel, so another count is refused before a row
    // is written.
    return j->d.output_components == 3;
}

// Reads on to the end of the image, so damage after the last row still fails the decode. The
// library reports an error here if rows are left unread, which is why the crop path does not call
// it.
bool FinishJpeg(JpegDecoder* j) {
    if (setjmp(j->err.jump)) return false;
    return jpeg_finish_decompress(&j->d) == TRUE;
}

// The horizontal crop and the skipped rows, set after the decoder started.
bool CropJpeg(JpegDecoder* j, int32_t x, int32_t y, int32_t width, JDIMENSION& xoff,
              JDIMENSION& outWidth) {
    if (setjmp(j->err.jump)) return false;
    xoff = static_cast<JDIMENSION>(x);
    outWidth = static_cast<JDIMENSION>(width);
    // The library moves xoff left to a block boundary and widens the row to match: with MCUs 16
    // pixels wide, x 100 and width 50 become 96 and 54. It allows this after the start and before
    // a row is read or skipped, so the skip must stay below.
    if (x != 0 || outWidth != j->d.output_width) jpeg_crop_scanline(&j->d, &xoff, &outWidth);
    if (y > 0) {
        const JDIMENSION skipped = jpeg_skip_scanlines(&j->d, static_cast<JDIMENSION>(y));
        if (skipped != static_cast<JDIMENSION>(y)) return false;
    }
    return true;
}

// ---- PNG

struct PngDecoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Stays within size, which PngRead relies on when it subtracts.
    size_t pos = 0;
    // The buffers are kept here rather than in locals of DecodePng so that ClosePng can free them
    // after a jump.
    uint8_t* scratch = nullptr;        // malloc'ed: a row, or the whole image when interlaced
    png_bytep* rowPointers = nullptr;  // malloc'ed, interlaced images only
};

// libpng does not allow its error handler to return.
void PngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Unlike a JPEG warning, a PNG warning does not fail the decode.
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t length) {
    auto* p = static_cast<PngDecoder*>(png_get_io_ptr(png));
    // Compares with what is left instead of adding to pos, which could wrap. png_error does not
    // return, so short data never reaches the copy.
    if (length > p->size - p->pos) png_error(png, "truncated");
    std::memcpy(out, p->data + p->pos, length);
    p->pos += length;
}

bool OpenPng(PngDecoder* p, const uint8_t* data, size_t size) {
    p->data = data;
    p->size = size;
    p->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (p->png == nullptr) return false;
    p->info = png_create_info_struct(p->png);
    if (p->info == nullptr) return false;
    // The two create calls above report failure by returning null; from here on errors arrive as
    // jumps.
    if (setjmp(png_jmpbuf(p->png))) return false;
    png_set_read_fn(p->png, p, PngRead);
    // A larger image fails in png_read_info, before its size is used for anything.
    png_set_user_limits(p->png, kMaxJpegSide, kMaxJpegSide);
    png_read_info(p->png, p->info);
    // These requests take effect at png_read_update_info in DecodePng. Together they bring
    // palette, grey, low-bit and 16-bit images to 8-bit RGB, or to RGBA where the file has
    // transparency.
    png_set_expand(p->png);
    png_set_strip_16(p->png);
    png_set_gray_to_rgb(p->png);
    return true;
}

void ClosePng(PngDecoder& p) {
    if (p.png != nullptr) png_destroy_read_struct(&p.png, p.info ? &p.info : nullptr, nullptr);
    std::free(p.scratch);
    std::free(p.rowPointers);
    p = PngDecoder{};
}

// One RGBA row onto a cleared canvas: premultiplied, as a bitmap context with alpha keeps it.
void PremultiplyRow(const uint8_t* rgba, uint8_t* rgb, size_t width) {
    for (size_t i = 0; i < width; ++i, rgba += 4, rgb += 3) {
        const unsigned a = rgba[3];
        // Adding 127 rounds to nearest: alpha 255 keeps the value, alpha 0 gives 0, and 200 at
        // alpha 128 gives 25727 / 255 = 100.
        rgb[0] = static_cast<uint8_t>((rgba[0] * a + 127) / 255);
        rgb[1] = static_cast<uint8_t>((rgba[1] * a + 127) / 255);
        rgb[2] = static_cast<uint8_t>((rgba[2] * a + 127) / 255);
    }
}

bool DecodePng(PngDecoder* p, uint8_t* pixels, size_t stride) {
    if (setjmp(png_jmpbuf(p->png))) return false;
    // Must precede png_read_update_info, which settles the row format. The result is 1 for a plain
    // image and 7 for an interlaced one.
    const int passes = png_set_interlace_handling(p->png);
    png_read_update_info(p->png, p->info);
    const size_t width = png_get_image_width(p->png, p->info);
    const size_t height = png_get_image_height(p->png, p->info);
    const int channels = png_get_channels(p->png, p->info);
    if (channels != 3 && channels != 4) return false;
    const size_t rowBytes = width * static_cast<size_t>(channels);
    if (passes == 1) {
        // RGB rows are decoded straight into place; RGBA rows need a detour, as four bytes a pixel
        // would overrun the three kept for it.
        if (channels == 4 && (p->scratch = static_cast<uint8_t*>(std::malloc(rowBytes))) == nullptr)
            return false;
        for (size_t y = 0; y < height; ++y) {
            uint8_t* out = pixels + y * stride;
            png_read_row(p->png, channels == 3 ? out : p->scratch, nullptr);
            if (channels == 4) PremultiplyRow(p->scratch, out, width);
        }
    } else {
        // Each pass adds pixels to rows left by the earlier ones, so the whole image is held
        // unpremultiplied until the last pass. For 1000 x 500 RGBA that is 2,000,000 bytes.
        p->scratch = static_cast<uint8_t*>(std::malloc(rowBytes * height));
        p->rowPointers = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
        if (p->scratch == nullptr || p->rowPointers == nullptr) return false;
        for (size_t y = 0; y < height; ++y) p->rowPointers[y] = p->scratch + y * rowBytes;
        png_read_image(p->png, p->rowPointers);
        for (size_t y = 0; y < height; ++y) {
            if (channels == 4) {
                PremultiplyRow(p->rowPointers[y], pixels + y * stride, width);
            } else {
                std::memcpy(pixels + y * stride, p->rowPointers[y], rowBytes);
            }
        }
    }
    // Reads through the closing chunk, so a file cut off after its pixels fails too.
    png_read_end(p->png, nullptr);
    return true;
}

// ---- Strip encoder

struct Destination {
    jpeg_destination_mgr mgr;   // first, as the library's pointer to it
    uint8_t* buffer = nullptr;  // malloc'ed
    size_t capacity = 0;
    size_t size = 0;
};

// Called by jpeg_start_compress. A strip of 1920 x 272 starts with 261120 bytes.
void DestInit(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    // Room for a well-compressed picture at once; most strips never grow.
    const size_t want = std::max<size_t>(16384, size_t{c->image_width} * c->image_height / 2);
    d->buffer = static_cast<uint8_t*>(std::malloc(want));
    if (d->buffer == nullptr) JpegErrorExit(reinterpret_cast<j_common_ptr>(c));
    d->capacity = want;
    d->mgr.next_output_byte = d->buffer;
    d->mgr.free_in_buffer = want;
}

// A full buffer of 16384 bytes becomes 32768, with writing resumed at offset 16384. If realloc
// fails, the old buffer stays in the destination and is freed with the sink.
boolean DestGrow(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    // The library calls this only with a full buffer.
    auto* grown = static_cast<uint8_t*>(std::realloc(d->buffer, d->capacity * 2));
    if (grown == nullptr) JpegErrorExit(reinterpret_cast<j_common_ptr>(c));
    d->buffer = grown;
    d->mgr.next_output_byte = grown + d->capacity;
    d->mgr.free_in_buffer = d->capacity;
    d->capacity *= 2;
    return TRUE;
}

// Called by jpeg_finish_compress: a capacity of 32768 with 10000 bytes free gives a size of 22768.
void DestTerm(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    d->size = d->capacity - d->mgr.free_in_buffer;
}

}  // namespace

// One of the two decoders is in use, as isPng tells; the other keeps its initial state, which its
// close function accepts.
struct ImageSource {
    bool isPng = false;
    JpegDecoder jpeg;
    PngDecoder png;
    int32_t width = 0;
    int32_t height = 0;
    bool used = false;
};

struct JpegCropSource {
    JpegDecoder jpeg;
    uint8_t* scratch = nullptr;  // malloc'ed rows of the decoded width
};

struct JpegStripSink {
    jpeg_compress_struct c{};
    JpegErrors err{};
    Destination dest;
    bool created = false;
    bool used = false;
    bool done = false;
};

// ref must not be null; CFHandle checks that before it calls.
void CFRelease(ImageSource* ref) noexcept {
    CloseJpeg(ref->jpeg);
    ClosePng(ref->png);
    delete ref;
}

void CFRelease(JpegCropSource* ref) noexcept {
    CloseJpeg(ref->jpeg);
    std::free(ref->scratch);
    delete ref;
}

void CFRelease(JpegStripSink* ref) noexcept {
    if (ref->created) jpeg_destroy_compress(&ref->c);
    std::free(ref->dest.buffer);
    delete ref;
}

ImageSource* OpenImageSource(const uint8_t* data, size_t size) {
    static const uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (data == nullptr || size < 8) return nullptr;
    // The handle frees a half-opened source on the early returns below.
    CFHandle<ImageSource> s(new (std::nothrow) ImageSource);
    if (!s) return nullptr;
    ImageSource* p = s.Get();
    if (std::memcmp(data, kPngSignature, 8) == 0) {
        p->isPng = true;
        if (!OpenPng(&p->png, data, size)) return nullptr;
        p->width = static_cast<int32_t>(png_get_image_width(p->png.png, p->png.info));
        p->height = static_cast<int32_t>(png_get_image_height(p->png.png, p->png.info));
    } else if (data[0] == 0xFF && data[1] == 0xD8) {
        if (!OpenJpeg(&p->jpeg, data, size)) return nullptr;
        p->width = static_cast<int32_t>(p->jpeg.d.image_width);
        p->height = static_cast<int32_t>(p->jpeg.d.image_height);
    } else {
        return nullptr;
    }
    if (p->width < 1 || p->height < 1) return nullptr;
    return s.Release();
}

int32_t SourceWidth(const ImageSource* source) {
    return source->width;
}

int32_t SourceHeight(const ImageSource* source) {
    return source->height;
}

bool DecodeRgb(ImageSource* source, uint8_t* pixels, size_t stride) {
    if (source->used) return false;
    // Set before the work, so a decode that failed midway cannot be tried again on a half-read
    // decoder.
    source->used = true;
    if (source->isPng) return DecodePng(&source->png, pixels, stride);
    JpegDecoder* j = &source->jpeg;
    return StartJpeg(j) &&
           ReadJpegRows(j, pixels, stride, source->height, 0, source->width, nullptr, 0) &&
           FinishJpeg(j);
}

JpegCropSource* OpenJpegCropSource(const uint8_t* data, size_t size, int32_t& width,
                                   int32_t& height) {
    if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return nullptr;
    CFHandle<JpegCropSource> s(new (std::nothrow) JpegCropSource);
    if (!s || !OpenJpeg(&s.Get()->jpeg, data, size)) return nullptr;
    width = static_cast<int32_t>(s.Get()->jpeg.d.image_width);
    height = static_cast<int32_t>(s.Get()->jpeg.d.image_height);
    return s.Release();
}

bool DecodeRgbRect(JpegCropSource* source, int32_t x, int32_t y, int32_t width, int32_t height,
                   uint8_t* pixels, size_t stride) {
    JpegDecoder* j = &source->jpeg;
    if (j->used) return false;
    j->used = true;
    JDIMENSION xoff = 0;
    JDIMENSION decodedWidth = 0;
    if (!StartJpeg(j) || !CropJpeg(j, x, y, width, xoff, decodedWidth)) return false;
    // How far the rectangle starts inside the decoded row: x 100 with xoff 96 gives 4.
    const size_t skip = static_cast<size_t>(x) - xoff;
    uint8_t* scratch = nullptr;
    const size_t scratchStride = size_t{decodedWidth} * 3;
    // A decoded row wider than the rectangle would overrun the caller's row. For 54 decoded pixels
    // the scratch is 162 x 16 = 2592 bytes.
    if (skip != 0 || decodedWidth != static_cast<JDIMENSION>(width)) {
        source->scratch = static_cast<uint8_t*>(std::malloc(scratchStride * kRowBatch));
        if (source->scratch == nullptr) return false;
        scratch = source->scratch;
    }
    // The rows below the rectangle are never decoded; the decoder is released unfinished.
    return ReadJpegRows(j, pixels, stride, height, skip, width, scratch, scratchStride);
}

JpegStripSink* CreateJpegStripSink() {
    return new (std::nothrow) JpegStripSink;
}

namespace {

bool RunEncode(JpegStripSink* s, const uint8_t* pixels, size_t stride, int32_t width,
               int32_t height) {
    s->c.err = InitErrors(s->err);
    if (setjmp(s->err.jump)) return false;
    jpeg_create_compress(&s->c);
    s->created = true;
    // The destination is attached after jpeg_create_compress, which clears the struct except for
    // its error manager.
    s->dest.mgr.init_destination = DestInit;
    s->dest.mgr.empty_output_buffer = DestGrow;
    s->dest.mgr.term_destination = DestTerm;
    s->c.dest = &s->dest.mgr;
    s->c.image_width = static_cast<JDIMENSION>(width);
    s->c.image_height = static_cast<JDIMENSION>(height);
    s->c.input_components = 3;
    s->c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space and reset the quality, so this call stands
    // between the two.
    jpeg_set_defaults(&s->c);
    jpeg_set_quality(&s->c, kJpegQuality, TRUE);
    jpeg_start_compress(&s->c, TRUE);
    JSAMPROW rows[kRowBatch];
    while (s->c.next_scanline < s->c.image_height) {
        const JDIMENSION next = s->c.next_scanline;
        const int batch =
            static_cast<int>(std::min<JDIMENSION>(kRowBatch, s->c.image_height - next));
        for (int r = 0; r < batch; ++r) {
            rows[r] = const_cast<JSAMPROW>(pixels + (size_t{next} + r) * stride);
        }
        jpeg_write_scanlines(&s->c, rows, static_cast<JDIMENSION>(batch));
    }
    jpeg_finish_compress(&s->c);
    return true;
}

}  // namespace

bool EncodeStrip(JpegStripSink* sink, const uint8_t* pixels, size_t stride, int32_t width,
                 int32_t height) {
    if (sink->used || width < 1 || height < 1 || width > kMaxJpegSide || height > kMaxJpegSide)
        return false;
    // A second run would create a new encoder over the one still held.
    sink->used = true;
    sink->done = RunEncode(sink, pixels, stride, width, height);
    return sink->done;
}

// Null until the encode has succeeded, since a failed one can leave part of a file in the buffer.
const uint8_t* StripBytes(const JpegStripSink* sink) {
    return sink->done ? sink->dest.buffer : nullptr;
}

size_t StripSize(const JpegStripSink* sink) {
    return sink->done ? sink->dest.size : 0;
}

}  // namespace Vantagefield::codec
