#include "Project/Png.h"

#include <png.h>

#include <cstdint>
#include <cstring>

namespace vfsim::png {
namespace {

std::string Describe(const std::filesystem::path& file, const png_image& image) {
    return file.string() + ": " + (image.message[0] ? image.message : "not a PNG file");
}

bool Begin(const std::filesystem::path& file, png_image* image, std::string* error) {
    std::memset(image, 0, sizeof *image);
    image->version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(image, file.c_str())) {
        if (error) *error = Describe(file, *image);
        png_image_free(image);
        return false;
    }
    // A texture of a project file is outside input: its size is capped before anything is
    // allocated for it (256 Mpixel, 1 GiB decoded); a width times height beyond any memory
    // would otherwise wrap around.
    constexpr std::uint64_t kMaxPixels = 256ull << 20;
    if (image->width < 1 || image->height < 1 || image->width > 0x7FFFFFFFu ||
        image->height > 0x7FFFFFFFu ||
        static_cast<std::uint64_t>(image->width) * image->height > kMaxPixels) {
        if (error) *error = file.string() + ": bad image size";
        png_image_free(image);
        return false;
    }
    return true;
}

}  // namespace

bool ReadInfo(const std::filesystem::path& file, Info* info, std::string* error) {
    png_image image;
    if (!Begin(file, &image, error)) return false;
    info->width = static_cast<Int32>(image.width);
    info->height = static_cast<Int32>(image.height);
    info->hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png_image_free(&image);
    return true;
}

bool Decode(const std::filesystem::path& file, const Info& expected, bool alphaFirst, UChar* out,
            std::string* error) {
    png_image image;
    if (!Begin(file, &image, error)) return false;
    if (static_cast<Int32>(image.width) != expected.width ||
        static_cast<Int32>(image.height) != expected.height) {
        if (error) *error = file.string() + ": the image changed size since the project was opened";
        png_image_free(&image);
        return false;
    }
    image.format = alphaFirst ? PNG_FORMAT_ARGB : PNG_FORMAT_RGBA;
    if (!png_image_finish_read(&image, nullptr, out, 0, nullptr)) {
        if (error) *error = Describe(file, image);
        png_image_free(&image);
        return false;
    }
    return true;
}

bool DecodeRgba(const std::filesystem::path& file, std::vector<UChar>* rgba, Info* info,
                std::string* error) {
    Info i;
    if (!ReadInfo(file, &i, error)) return false;
    rgba->assign(static_cast<size_t>(i.width) * static_cast<size_t>(i.height) * 4, 0);
    if (!Decode(file, i, false, rgba->data(), error)) return false;
    if (info) *info = i;
    return true;
}

bool Write(const std::filesystem::path& file, Int32 width, Int32 height, int channels,
           const UChar* pixels, std::string* error) {
    if (width < 1 || height < 1 || (channels != 3 && channels != 4) || !pixels) {
        if (error) *error = "bad raster for " + file.string();
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, file.c_str(), 0, pixels, 0, nullptr)) {
        if (error)
            *error = file.string() + ": " + (image.message[0] ? image.message : "cannot write");
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace vfsim::png
