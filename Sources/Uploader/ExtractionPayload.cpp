/*
 * Builds the JSON text of an extraction in one string, with the images encoded in place.
 * BuildPayloadJson first works out the base64 lengths, refuses oversized images, escapes the free
 * texts and reserves the room, then appends the fields in order. Base64Encode and the payload
 * share one encoder, which writes into memory its caller has already sized. There is no mutable
 * shared state, so calls on different threads do not disturb each other.
 */
#include "Uploader/ExtractionPayload.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "Text/CLocaleFormat.h"
#include "Wire/WireText.h"

namespace Vantagefield {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: one lookup per half of a 3-byte group.
constexpr std::array<char, 8192> MakePairTable() {
    // The pair for v sits at 2v and 2v + 1. For v = 1238, 1238 >> 6 = 19 gives T and 1238 & 63 =
    // 22 gives W.
    std::array<char, 8192> t{};
    for (int v = 0; v < 4096; ++v) {
        t[2 * v] = kAlphabet[v >> 6];
        t[2 * v + 1] = kAlphabet[v & 63];
    }
    return t;
}
constexpr std::array<char, 8192> kPairs = MakePairTable();

constexpr std::size_t Base64Length(std::size_t length) {
    // Rounds up to whole groups: 0 bytes give 0 characters, 3 give 4, and 4 give (4 + 2) / 3 * 4 =
    // 8.
    return (length + 2) / 3 * 4;
}

// dst must have room for Base64Length(length) characters; no terminator is written.
void Base64Into(const std::uint8_t* src, std::size_t length, char* dst) {
    std::size_t i = 0;
    // Written as i + 3 <= length because length - 3 would wrap around for inputs shorter than
    // three bytes.
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) |
                                std::uint32_t{src[i + 2]};
        std::memcpy(dst, &kPairs[2 * (v >> 12)], 2);
        std::memcpy(dst + 2, &kPairs[2 * (v & 0xFFF)], 2);
        dst += 4;
    }
    const std::size_t rest = length - i;
    if (rest == 1) {
        // The lone byte goes to the top of the 24 bits, so the second character carries its last
        // two bits and four zeros: 0x4D gives TQ==.
        const std::uint32_t v = std::uint32_t{src[i]} << 16;
        dst[0] = kAlphabet[(v >> 18) & 63];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = '=';
        dst[3] = '=';
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8);
        dst[0] = kAlphabet[(v >> 18) & 63];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = kAlphabet[(v >> 6) & 63];
        dst[3] = '=';
    }
}

void AppendBase64(std::string& out, const std::vector<std::uint8_t>& bytes) {
    // Kept as an offset, not a pointer, since resize may move the text.
    const std::size_t at = out.size();
    out.resize(at + Base64Length(bytes.size()));
    Base64Into(bytes.data(), bytes.size(), out.data() + at);
}

}  // namespace

namespace Uploader {

std::string Base64Encode(const std::uint8_t* data, std::size_t length) {
    std::string out(Base64Length(length), '\0');
    if (length > 0) Base64Into(data, length, out.data());
    return out;
}

std::string TimestampIso8601O(std::time_t seconds) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buf[64];
    // The fraction is fixed because time_t is read as whole seconds. tm_year counts from 1900 and
    // tm_mon from 0, so second 0 gives 1970-01-01T00:00:00.0000000Z.
    FormatC(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.0000000Z", utc.tm_year + 1900,
            utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buf;
}

std::string TimestampIso8601O() {
    return TimestampIso8601O(std::time(nullptr));
}

bool BuildPayloadJson(const UploadRequest& request, std::string& out) {
    out.clear();
    const std::size_t viewportChars = Base64Length(request.viewportBytes.size());
    // Tested on the computed length, before anything is encoded. 7,864,320 bytes give exactly the
    // cap and pass; one byte more gives 10,485,764 and is refused. The mask is measured against
    // the cap separately.
    if (viewportChars > kMaxBase64Chars) return false;
    // Decides both the mask field and hasMask below, so the two agree: a requested mask without
    // bytes is sent as null and false.
    const bool sendMask = request.hasMask && !request.maskBytes.empty();
    const std::size_t maskChars = sendMask ? Base64Length(request.maskBytes.size()) : 0;
    if (maskChars > kMaxBase64Chars) return false;

    const std::string viewName = JsonEscape(
        request.viewName.empty() ? "Unnamed View" : request.viewName, JsonHexCase::Lower);
    const std::string displayStyle = JsonEscape(request.displayStyle, JsonHexCase::Lower);
    const std::string pluginVersion = JsonEscape(request.pluginVersion, JsonHexCase::Lower);

    // One allocation for the whole text: the images are encoded straight into it.
    out.reserve(viewportChars + maskChars + request.viewportMime.size() + request.maskMime.size() +
                viewName.size() + displayStyle.size() + pluginVersion.size() + 512);
    out += "{\"viewport\":\"data:";
    out += request.viewportMime;
    out += ";base64,";
    AppendBase64(out, request.viewportBytes);
    out += "\",\"mask\":";
    if (sendMask) {
        out += "\"data:";
        out += request.maskMime;
        out += ";base64,";
        AppendBase64(out, request.maskBytes);
        out += '"';
    } else {
        out += "null";
    }
    out += ",\"source\":\"ArchiCAD\",\"metadata\":{\"viewName\":\"";
    out += viewName;
    out += "\",\"displayStyle\":\"";
    out += displayStyle;
    out += "\",\"useCurrentViewSettings\":";
    out += request.useCurrentViewSettings ? "true" : "false";
    out += ",\"hasMask\":";
    out += sendMask ? "true" : "false";
    out += ",\"pluginVersion\":\"";
    out += pluginVersion;
    out += "\",\"timestamp\":\"";
    out += TimestampIso8601O();
    out += "\"}}";
    return true;
}

}  // namespace Uploader

}  // namespace Vantagefield
