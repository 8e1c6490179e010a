#include "ServiceChecks.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace vfservice {

namespace {

// Decoding bigger images would let one request take gigabytes.
constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;
constexpr std::uint64_t kMaxGlbJsonBytes = 64ull * 1024 * 1024;
constexpr std::uint32_t kGlbMagic = 0x46546C67u;  // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534Au;
constexpr std::uint32_t kChunkBin = 0x004E4942u;

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::uint32_t ReadLe32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Counts warnings (a stream cut short is one) instead of printing them.
void JpegCountWarning(j_common_ptr cinfo, int level) {
    if (level < 0) cinfo->err->num_warnings++;
}

// Only plain C objects live in this frame, so the long jump skips no destructor.
int DecodeJpegC(const unsigned char* data, unsigned long size, int* width, int* height,
                char* message) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = &JpegErrorExit;
    err.mgr.emit_message = &JpegCountWarning;
    err.message[0] = '\0';
    if (setjmp(err.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(message, JMSG_LENGTH_MAX, "no JPEG header");
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    if (static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > kMaxImagePixels) {
        std::snprintf(message, JMSG_LENGTH_MAX, "image of %ux%u pixels is too large",
                      cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_start_decompress(&cinfo);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * cinfo.output_components, 1);
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
    // A stream cut short is padded by libjpeg with a warning; count it as broken.
    const long warnings = err.mgr.num_warnings;
    jpeg_finish_decompress(&cinfo);
    *width = static_cast<int>(cinfo.image_width);
    *height = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    if (warnings > 0) {
        std::snprintf(message, JMSG_LENGTH_MAX, "JPEG data is corrupt or truncated");
        return 0;
    }
    return 1;
}

}  // namespace

bool DecodeBase64(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return false;  // data after padding
            v[k] = Base64Value(c);
            if (v[k] < 0) return false;
        }
        const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return true;
}

bool DecodeJpegSize(const std::string& bytes, int& width, int& height, std::string& why) {
    char message[JMSG_LENGTH_MAX] = {0};
    if (bytes.empty()) {
        why = "empty JPEG";
        return false;
    }
    if (!DecodeJpegC(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &width,
                     &height, message)) {
        why = std::string("JPEG does not decode: ") + message;
        return false;
    }
    return true;
}

bool DecodePngSize(const std::string& bytes, int& width, int& height, std::string& why) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        why = std::string("PNG does not decode: ") + image.message;
        return false;
    }
    if (static_cast<std::uint64_t>(image.width) * image.height > kMaxImagePixels) {
        why = "image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
              " pixels is too large";
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_GRAY;  // one byte a pixel is enough to prove the data decodes
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        why = std::string("PNG does not decode: ") + image.message;
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

bool CheckMaskPixels(const std::string& pngBytes, std::string& why) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, pngBytes.data(), pngBytes.size())) {
        why = std::string("PNG does not decode: ") + image.message;
        return false;
    }
    if (static_cast<std::uint64_t>(image.width) * image.height > kMaxImagePixels) {
        why = "image is too large";
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        why = std::string("PNG does not decode: ") + image.message;
        png_image_free(&image);
        return false;
    }
    // The lattice levels are floor(18.75 n + 0.5) + 15 for n = 0..12.
    bool onLattice[256] = {};
    for (int n = 0; n <= 12; ++n) onLattice[static_cast<int>(18.75 * n + 0.5) + 15] = true;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const unsigned char r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
        const bool white = r == 255 && g == 255 && b == 255;
        const bool palette = onLattice[r] && onLattice[g] && onLattice[b];
        if (pixels[i + 3] == 255 && (white || palette)) continue;
        const std::size_t at = i / 4;
        why = "pixel (" + std::to_string(at % image.width) + "," +
              std::to_string(at / image.width) + ") = (" + std::to_string(r) + "," +
              std::to_string(g) + "," + std::to_string(b) + "," + std::to_string(pixels[i + 3]) +
              ") is neither white nor a palette colour";
        return false;
    }
    return true;
}

bool CheckImageDataUrl(std::string_view url, std::size_t maxBase64Chars, ImageInfo& info,
                       std::string& why) {
    constexpr std::string_view kData = "data:";
    constexpr std::string_view kBase64 = ";base64,";
    if (url.substr(0, kData.size()) != kData) {
        why = "is not a data URL";
        return false;
    }
    const std::size_t marker = url.find(kBase64);
    if (marker == std::string_view::npos) {
        why = "is not a base64 data URL";
        return false;
    }
    info.mime = std::string(url.substr(kData.size(), marker - kData.size()));
    const std::string_view text = url.substr(marker + kBase64.size());
    if (text.size() > maxBase64Chars) {
        why = "base64 text of " + std::to_string(text.size()) + " characters exceeds " +
              std::to_string(maxBase64Chars);
        return false;
    }
    if (info.mime != "image/jpeg" && info.mime != "image/png") {
        why = "has unsupported media type '" + info.mime + "'";
        return false;
    }
    if (!DecodeBase64(text, info.bytes)) {
        why = "is not valid base64";
        return false;
    }
    std::string reason;
    const bool ok = info.mime == "image/jpeg"
                        ? DecodeJpegSize(info.bytes, info.width, info.height, reason)
                        : DecodePngSize(info.bytes, info.width, info.height, reason);
    if (!ok) {
        why = "claims " + info.mime + " but " + reason;
        return false;
    }
    return true;
}

bool CheckGlb(std::uint64_t fileSize, const GlbReader& read, GlbInfo& info, std::string& why) {
    info = GlbInfo();
    unsigned char header[12];
    if (fileSize < 12 || !read(0, 12, header)) {
        why = "shorter than the 12-byte header";
        return false;
    }
    if (ReadLe32(header) != kGlbMagic) {
        why = "magic is not glTF";
        return false;
    }
    if (ReadLe32(header + 4) != 2) {
        why = "version " + std::to_string(ReadLe32(header + 4)) + " is not 2";
        return false;
    }
    const std::uint64_t length = ReadLe32(header + 8);
    if (length != fileSize) {
        why = "header length " + std::to_string(length) + " does not match the " +
              std::to_string(fileSize) + " bytes received";
        return false;
    }
    if (length % 4 != 0) {
        why = "length is not a multiple of 4";
        return false;
    }
    info.length = length;
    std::uint64_t offset = 12;
    int index = 0;
    bool hasBin = false;
    nlohmann::json doc;
    while (offset < length) {
        unsigned char chunk[8];
        if (length - offset < 8 || !read(offset, 8, chunk)) {
            why = "chunk header at offset " + std::to_string(offset) + " is cut off";
            return false;
        }
        const std::uint64_t chunkLength = ReadLe32(chunk);
        const std::uint32_t type = ReadLe32(chunk + 4);
        const std::string name = "chunk " + std::to_string(index);
        if (chunkLength % 4 != 0) {
            why = name + " length is not a multiple of 4";
            return false;
        }
        if (chunkLength > length - offset - 8) {
            why = name + " runs past the end of the file";
            return false;
        }
        if (index == 0) {
            if (type != kChunkJson) {
                why = "the first chunk is not JSON";
                return false;
            }
            if (chunkLength > kMaxGlbJsonBytes) {
                why = "JSON chunk is too large";
                return false;
            }
            std::string text(static_cast<std::size_t>(chunkLength), '\0');
            if (chunkLength > 0 && !read(offset + 8, text.size(), text.data())) {
                why = "JSON chunk cannot be read";
                return false;
            }
            doc = nlohmann::json::parse(text, nullptr, false);
            if (doc.is_discarded() || !doc.is_object()) {
                why = "JSON chunk is not a JSON object";
                return false;
            }
            const auto asset = doc.find("asset");
            if (asset == doc.end() || !asset->is_object() || !asset->contains("version") ||
                asset->at("version") != "2.0") {
                why = "JSON chunk has no asset of version 2.0";
                return false;
            }
            info.jsonBytes = chunkLength;
        } else if (type == kChunkJson) {
            why = "more than one JSON chunk";
            return false;
        } else if (type == kChunkBin) {
            if (index != 1) {
                why = "the BIN chunk is not the second chunk";
                return false;
            }
            hasBin = true;
            info.binBytes = chunkLength;
        }
        offset += 8 + chunkLength;
        ++index;
    }
    if (index == 0) {
        why = "no JSON chunk";
        return false;
    }
    const auto buffers = doc.find("buffers");
    if (buffers != doc.end() && buffers->is_array() && !buffers->empty()) {
        const auto& first = (*buffers)[0];
        if (first.is_object() && !first.contains("uri")) {
            const auto bl = first.find("byteLength");
            if (bl == first.end() || !bl->is_number_unsigned()) {
                why = "buffer 0 has no byteLength";
                return false;
            }
            const auto byteLength = bl->get<std::uint64_t>();
            if (!hasBin || byteLength > info.binBytes || info.binBytes - byteLength >= 4) {
                why = "buffer 0 of " + std::to_string(byteLength) +
                      " bytes does not match the BIN chunk of " + std::to_string(info.binBytes) +
                      " bytes";
                return false;
            }
        }
    }
    return true;
}

}  // namespace vfservice
