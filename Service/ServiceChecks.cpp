/*
 * Decides whether bytes from a request really are the base64 text, JPEG, PNG, mask or GLB
 * container they claim to be. CheckImageDataUrl is the path for images: it splits the data URL,
 * decodes the text into info.bytes and hands those bytes to the decoder of the named type. The PNG
 * checks share two steps, BeginPng for the header and the size cap and FinishPng for the pixels,
 * and the first must succeed before the second runs. CheckGlb stands apart and pulls the file in
 * pieces through the caller's reader. Nothing is kept between calls.
 */
#include "ServiceChecks.h"

#include <jpeglib.h>
#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace vfservice {

namespace {

// Decoding bigger images would let one request take gigabytes.
constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;
// CheckGlb loads the JSON chunk into memory to parse it, so that chunk has a cap of its own; the
// BIN chunk's content is never read.
constexpr std::uint64_t kMaxGlbJsonBytes = 64ull * 1024 * 1024;
// These three are compared with what ReadLe32 returns, so the first byte in the file is the lowest
// one here: the bytes 67 6C 54 46 give 0x46546C67.
constexpr std::uint32_t kGlbMagic = 0x46546C67u;  // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534Au;
constexpr std::uint32_t kChunkBin = 0x004E4942u;

// The value of each base64 character, -1 for every other byte.
constexpr std::array<std::int8_t, 256> kBase64Values = [] {
    // Starting from -1 makes a lookup with any unsigned byte defined, and '=' counts as invalid
    // too. After the second loop 'A' is 0, 'a' is 26, '0' is 52 and '/' is 63.
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Stops at 64 because the array also holds the string's terminating zero, which must stay -1.
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

std::uint32_t ReadLe32(const unsigned char* p) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. Building the value by bytes also works for any alignment and host byte
    // order.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

struct JpegError {
    // Must stay the first member: libjpeg knows only the address of mgr, and JpegErrorExit casts
    // that address back to the whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
    // libjpeg expects this function never to return, and its default version ends the process. The
    // text is formatted before the jump, while the decoder's error state is still at hand.
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Counts warnings (a stream cut short is one) instead of printing them.
void JpegCountWarning(j_common_ptr cinfo, int level) {
    // Negative levels are warnings; levels from 0 up are trace messages and are dropped.
    if (level < 0) cinfo->err->num_warnings++;
}

// Only plain C objects live in this frame, so the long jump skips no destructor.
int DecodeJpegC(const unsigned char* data, unsigned long size, int* width, int* height,
                char* message) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    // Zeroed so that the destroy call in the error branch finds nothing to free when the jump
    // comes before the decoder was created.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.mgr);
    // The two handlers replace defaults that jpeg_std_error has just filled in, so they have to be
    // set after it.
    err.mgr.error_exit = &JpegErrorExit;
    err.mgr.emit_message = &JpegCountWarning;
    err.message[0] = '\0';
    // Armed before the first libjpeg call that can fail. The direct call yields 0 and goes on; a
    // jump from JpegErrorExit comes back here with 1.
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
    // Tested between the header and jpeg_start_decompress, which allocates the working memory. An
    // image of 8192 x 8192 pixels is exactly at the cap and passes.
    if (static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > kMaxImagePixels) {
        std::snprintf(message, JMSG_LENGTH_MAX, "image of %ux%u pixels is too large",
                      cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_start_decompress(&cinfo);
    // One row is reused for all scan lines, as the pixels are thrown away and decoding only proves
    // the data whole. The row belongs to libjpeg's image pool, so the destroy call frees it.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * cinfo.output_components, 1);
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
    // A stream cut short is padded by libjpeg with a warning; count it as broken.
    const long warnings = err.mgr.num_warnings;
    jpeg_finish_decompress(&cinfo);
    *width = static_cast<int>(cinfo.image_width);
    *height = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    // Judged after the destroy, so this return has nothing left to free. The size has been written
    // by then, so callers must go by the result.
    if (warnings > 0) {
        std::snprintf(message, JMSG_LENGTH_MAX, "JPEG data is corrupt or truncated");
        return 0;
    }
    return 1;
}

}  // namespace

// `out` may hold partly decoded bytes after a failure; use it only when the result is true.
bool DecodeBase64(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    // Empty text is valid and gives no bytes. The code below relies on at least one group being
    // there.
    if (text.empty()) return true;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t groups = text.size() / 4;
    // Room for three bytes a group as if there were no padding; the end of the function cuts off
    // what the padding stands for.
    out.resize(groups * 3);
    char* o = out.data();
    // Every group but the last has no padding: one test of the four values at once.
    for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, o += 3) {
        const int a = kBase64Values[in[0]], b = kBase64Values[in[1]], c = kBase64Values[in[2]],
                  d = kBase64Values[in[3]];
        // Valid values are 0 to 63 and -1 has its sign bit set, so the combined value is negative
        // exactly when one of the four is invalid. Padding before the last group fails here as
        // well.
        if ((a | b | c | d) < 0) return false;
        // Four values of 6 bits make 24 bits: "TWFu" is 19, 22, 5 and 46, which gives 0x4D616E,
        // the bytes of "Man".
        const std::uint32_t n = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                                (std::uint32_t(c) << 6) | std::uint32_t(d);
        o[0] = static_cast<char>(n >> 16);
        o[1] = static_cast<char>((n >> 8) & 0xFF);
        o[2] = static_cast<char>(n & 0xFF);
    }
    // The last group: "xy==" or "xyz=" may end the text.
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
        // In the first two places '=' falls through to the table and is refused, because even one
        // byte needs two characters.
        if (in[k] == '=' && k >= 2) {
            v[k] = 0;
            ++pad;
            continue;
        }
        if (pad > 0) return false;  // data after padding
        v[k] = kBase64Values[in[k]];
        if (v[k] < 0) return false;
    }
    const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                            (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    o[0] = static_cast<char>(n >> 16);
    o[1] = static_cast<char>((n >> 8) & 0xFF);
    o[2] = static_cast<char>(n & 0xFF);
    // "TQ==" gives 0x4D0000 with two padding characters, so of the three bytes only 'M' stays.
    out.resize(out.size() - static_cast<std::size_t>(pad));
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

namespace {

// libpng's simplified reader over bytes, its header read; false with the reason when they are no
// PNG or one of more than kMaxImagePixels pixels (the reason naming the size when asked to).
bool BeginPng(const std::string& bytes, png_image& image, bool nameTheSize, std::string& why) {
    // The simplified libpng reader wants a zeroed structure with its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        why = std::string("PNG does not decode: ") + image.message;
        return false;
    }
    // Two 32-bit sides can multiply past 32 bits, hence the wider type. The test comes before
    // FinishPng sizes its buffer from the same numbers.
    if (static_cast<std::uint64_t>(image.width) * image.height > kMaxImagePixels) {
        why = nameTheSize ? "image of " + std::to_string(image.width) + "x" +
                                std::to_string(image.height) + " pixels is too large"
                          : "image is too large";
        // The header read succeeded, so the image holds a live reader that no later call would
        // release.
        png_image_free(&image);
        return false;
    }
    return true;
}

// Decodes every row as `format`; false with the reason when the data does not decode.
bool FinishPng(png_image& image, png_uint_32 format, std::vector<unsigned char>& pixels,
               std::string& why) {
    // Must be set before the size is computed, as PNG_IMAGE_SIZE reads it: 100 x 50 pixels take
    // 20000 bytes as RGBA, 15000 as RGB and 5000 as gray.
    image.format = format;
    pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 packs the rows without gaps, which ForeignMaskPixel needs to find a pixel
    // by its index.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        why = std::string("PNG does not decode: ") + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

// The mask's pixels as RGBA, or as RGB when the file has no alpha (each pixel then opaque, as
// RGBA would show it): one byte fewer a pixel to make and to test.
bool FinishMaskPng(png_image& image, std::vector<unsigned char>& pixels, int& channels,
                   std::string& why) {
    // BeginPng left the file's own format here; FinishPng overwrites it, so it is read first.
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    channels = alpha ? 4 : 3;
    return FinishPng(image, alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB, pixels, why);
}

// The first pixel that is neither opaque white nor an opaque palette colour, described; empty
// when there is none.
std::string ForeignMaskPixel(const std::vector<unsigned char>& pixels, int channels,
                             png_uint_32 width) {
    // The lattice levels are floor(18.75 n + 0.5) + 15 for n = 0..12.
    bool onLattice[256] = {};
    // n = 0 gives 15, n = 1 gives 19 + 15 = 34, n = 2 gives 38 + 15 = 53 and n = 12 gives 225 + 15
    // = 240. The table makes the test of a channel one lookup.
    for (int n = 0; n <= 12; ++n) onLattice[static_cast<int>(18.75 * n + 0.5) + 15] = true;
    const auto step = static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < pixels.size(); i += step) {
        const unsigned char r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
        const unsigned char a = channels == 4 ? pixels[i + 3] : 255;
        const bool white = r == 255 && g == 255 && b == 255;
        const bool palette = onLattice[r] && onLattice[g] && onLattice[b];
        // Alpha counts for white as well: (255,255,255,254) is reported.
        if (a == 255 && (white || palette)) continue;
        // From here i becomes a pixel number: with a width of 100, pixel 250 is reported as
        // (50,2).
        const std::size_t at = i / step;
        return "pixel (" + std::to_string(at % width) + "," + std::to_string(at / width) + ") = (" +
               std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," +
               std::to_string(a) + ") is neither white nor a palette colour";
    }
    return {};
}

// DecodePngSize and, on the same decode, CheckMaskPixels's verdict in pixelsWhy.
bool DecodeMaskPng(const std::string& bytes, int& width, int& height, std::string& pixelsWhy,
                   std::string& why) {
    // Keeps two outcomes apart: false means the file does not decode, true with a text in
    // pixelsWhy means it decodes but holds a foreign colour.
    png_image image;
    if (!BeginPng(bytes, image, true, why)) return false;
    std::vector<unsigned char> pixels;
    int channels = 0;
    if (!FinishMaskPng(image, pixels, channels, why)) return false;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    pixelsWhy = ForeignMaskPixel(pixels, channels, image.width);
    return true;
}

}  // namespace

bool DecodePngSize(const std::string& bytes, int& width, int& height, std::string& why) {
    png_image image;
    if (!BeginPng(bytes, image, true, why)) return false;
    std::vector<unsigned char> pixels;
    // One byte a pixel is enough to prove the data decodes.
    if (!FinishPng(image, PNG_FORMAT_GRAY, pixels, why)) return false;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

bool CheckMaskPixels(const std::string& pngBytes, std::string& why) {
    png_image image;
    if (!BeginPng(pngBytes, image, false, why)) return false;
    std::vector<unsigned char> pixels;
    int channels = 0;
    if (!FinishMaskPng(image, pixels, channels, why)) return false;
    // An empty description is the pass, so `why` is left empty on success.
    why = ForeignMaskPixel(pixels, channels, image.width);
    return why.empty();
}

bool CheckImageDataUrl(std::string_view url, std::size_t maxBase64Chars, ImageInfo& info,
                       std::string& why, bool maskPixels) {
    // The reasons are written to follow a noun that the caller puts in front, such as "viewport ".
    // The length and the type are tested before any decoding, and `info` may be partly filled
    // after a failure.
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
    // In "data:image/png;base64,AAAA" the marker is at 14, so the type is the 9 characters from 5
    // and the text starts at 22. Parameters before the marker stay in the type, which then matches
    // neither supported one.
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
    // Stays empty for a JPEG and for a PNG not checked as a mask, also when the caller passes an
    // `info` used before.
    info.pixelsWhy.clear();
    const bool ok =
        info.mime == "image/jpeg" ? DecodeJpegSize(info.bytes, info.width, info.height, reason)
        : maskPixels ? DecodeMaskPng(info.bytes, info.width, info.height, info.pixelsWhy, reason)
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
    // The size test comes first, so the reader is not asked for bytes beyond the end of a short
    // file.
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
    // The header's own length must equal the bytes the caller counted, which catches both a
    // cut-off file and extra bytes after the end.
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
    // On each turn the offset is at a chunk header and below the length, so the subtractions below
    // cannot wrap.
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
        // At least 8 bytes are known to remain, so this form cannot wrap. With a length of 100 and
        // an offset of 12 a chunk may hold at most 80 bytes.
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
            // With exceptions turned off, broken text gives a discarded value. An empty chunk
            // skips the read above and ends here too.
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
            // Allowing only the second place also refuses a second BIN chunk. Chunks of other
            // types match no branch and are skipped.
            if (index != 1) {
                why = "the BIN chunk is not the second chunk";
                return false;
            }
            hasBin = true;
            info.binBytes = chunkLength;
        }
        // Jumps over the content, so a large BIN chunk costs only the read of its header.
        offset += 8 + chunkLength;
        ++index;
    }
    // A file of just the 12-byte header never enters the loop.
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
            // The BIN chunk may exceed the buffer only by its padding: 10 bytes in a chunk of 12
            // pass, 8 in a chunk of 12 do not. The larger-than test comes first so that the
            // subtraction cannot wrap.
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
