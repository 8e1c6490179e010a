// What vfservice checks in a request body: base64 data URLs that must decode as the image they
// claim (JPEG through libjpeg, PNG through libpng) and GLB containers. Each check returns false
// with a short reason that goes into the error answer's "message".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vfservice {

struct ImageInfo {
    std::string mime;
    int width = 0;
    int height = 0;
    std::string bytes;  // the decoded image file
    std::string
        pixelsWhy;  // a PNG checked as a mask: CheckMaskPixels's reason, empty when it passes
};

// Strict RFC 4648 base64: length a multiple of four, padding only at the end.
bool DecodeBase64(std::string_view text, std::string& out);

// "data:<mime>;base64,<text>" with a base64 text of at most maxBase64Chars, decoded and checked
// as the image type it names. With maskPixels a PNG's pixels are also checked as CheckMaskPixels
// checks them, on the same decode: the verdict goes to info.pixelsWhy, the caller decides when to
// report it.
bool CheckImageDataUrl(std::string_view url, std::size_t maxBase64Chars, ImageInfo& info,
                       std::string& why, bool maskPixels = false);

bool DecodeJpegSize(const std::string& bytes, int& width, int& height, std::string& why);
bool DecodePngSize(const std::string& bytes, int& width, int& height, std::string& why);

// A semantic mask as the web app reads it: every pixel opaque and either white or one of the
// 2197 colours whose channels all lie on the 13-level lattice (15, 34, ..., 240).
bool CheckMaskPixels(const std::string& pngBytes, std::string& why);

struct GlbInfo {
    std::uint64_t length = 0;
    std::uint64_t jsonBytes = 0;
    std::uint64_t binBytes = 0;
};

// The GLB container of glTF 2.0: header, a JSON chunk with an "asset" of version "2.0", an
// optional BIN chunk that holds the first buffer, every chunk aligned and inside the length.
// `read(offset, size, dst)` reads bytes of the file, which may be too large to hold.
using GlbReader = std::function<bool(std::uint64_t offset, std::size_t size, void* dst)>;
bool CheckGlb(std::uint64_t fileSize, const GlbReader& read, GlbInfo& info, std::string& why);

}  // namespace vfservice
