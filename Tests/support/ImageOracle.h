// Pictures for the image tests: a synthetic render-like picture, fixture encoders on libjpeg and
// libpng, and the independent decoder the outputs are judged by (stb_image, a separate JPEG and
// PNG implementation), with PSNR. Header-only; the program links libjpeg, libpng and libstb.
#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace vftest {

struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> px;  // packed RGB, top row first

    uint8_t* At(int32_t x, int32_t y) { return &px[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* At(int32_t x, int32_t y) const {
        return &px[(static_cast<size_t>(y) * width + x) * 3];
    }
};

// Smooth shading with a few flat-coloured shapes and hard edges, as a 3D window shows a model;
// `seed` moves the shapes.
inline RgbImage RenderLike(int32_t width, int32_t height, uint32_t seed = 1) {
    RgbImage img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    const int32_t cx = static_cast<int32_t>((seed * 97u) % static_cast<uint32_t>(width));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = img.At(x, y);
            p[0] = static_cast<uint8_t>(200 + 40 * y / height);
            p[1] = static_cast<uint8_t>(210 + 30 * y / height);
            p[2] = 235;
            if (y > height / 3 && x > width / 5 && x < width * 3 / 5) {
                const int shade = 90 + 100 * (x - width / 5) / (width * 2 / 5 + 1);
                p[0] = static_cast<uint8_t>(shade);
                p[1] = static_cast<uint8_t>(shade * 3 / 4);
                p[2] = static_cast<uint8_t>(shade / 2);
            }
            const int dx = x - cx;
            const int dy = y - height / 2;
            if (dx * dx + dy * dy < (height / 5) * (height / 5)) {
                p[0] = 40;
                p[1] = static_cast<uint8_t>(120 + 60 * y / height);
                p[2] = 60;
            }
        }
    }
    return img;
}

inline RgbImage SubImage(const RgbImage& src, int32_t x, int32_t y, int32_t w, int32_t h) {
    RgbImage out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(out.At(0, r), src.At(x, y + r), static_cast<size_t>(w) * 3);
    return out;
}

struct JpegFixtureOptions {
    int quality = 90;
    bool progressive = false;
    bool exif = false;  // an APP1 segment after the JFIF one
    unsigned restartInterval = 0;
};

inline std::vector<uint8_t> FixtureJpeg(const RgbImage& img, JpegFixtureOptions o = {}) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(img.width);
    c.image_height = static_cast<JDIMENSION>(img.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, o.quality, TRUE);
    if (o.progressive) jpeg_simple_progression(&c);
    c.restart_interval = o.restartInterval;
    jpeg_start_compress(&c, TRUE);
    if (o.exif) {
        static const uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
        jpeg_write_marker(&c, JPEG_APP0 + 1, kExif, sizeof kExif);
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.At(0, static_cast<int32_t>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// libjpeg's own serial encoding of a picture at quality 85 with the given restart interval: what
// the add-on's encoders must give byte for byte.
inline std::vector<uint8_t> ReferenceJpeg(const RgbImage& img, unsigned restartInterval) {
    return FixtureJpeg(img, {.quality = 85, .restartInterval = restartInterval});
}

// alpha: an RGBA file whose alpha is `alpha` everywhere.
inline std::vector<uint8_t> FixturePng(const RgbImage& img, int alpha = -1) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(img.width);
    image.height = static_cast<png_uint_32>(img.height);
    image.format = alpha < 0 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels = img.px;
    if (alpha >= 0) {
        pixels.clear();
        for (size_t i = 0; i < img.px.size(); i += 3) {
            pixels.insert(pixels.end(), img.px.begin() + static_cast<long>(i),
                          img.px.begin() + static_cast<long>(i) + 3);
            pixels.push_back(static_cast<uint8_t>(alpha));
        }
    }
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

// The independent decoder: false when stb_image cannot read the bytes.
inline bool DecodeIndependent(const std::vector<uint8_t>& bytes, RgbImage& out) {
    int w = 0;
    int h = 0;
    int n = 0;
    unsigned char* px =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 3);
    if (px == nullptr) return false;
    out.width = w;
    out.height = h;
    out.px.assign(px, px + static_cast<size_t>(w) * h * 3);
    stbi_image_free(px);
    return true;
}

// Peak signal-to-noise ratio in dB over all channels; infinity for equal pictures, 0 for pictures
// of different sizes.
inline double Psnr(const RgbImage& a, const RgbImage& b) {
    if (a.width != b.width || a.height != b.height || a.px.size() != b.px.size()) return 0.0;
    double se = 0.0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        const double d = static_cast<double>(a.px[i]) - b.px[i];
        se += d * d;
    }
    if (se == 0.0) return std::numeric_limits<double>::infinity();
    const double mse = se / static_cast<double>(a.px.size());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace vftest
