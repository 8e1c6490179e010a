// The JSON body of a view extraction: the view image and optional mask as base64 data URLs, with
// a few facts about the view. Pure apart from reading the clock; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Vantagefield {

struct UploadRequest {
    std::vector<std::uint8_t> viewportBytes;  // the encoded view image (a JPEG)
    std::string viewportMime;
    bool hasMask = false;
    std::vector<std::uint8_t> maskBytes;  // the encoded mask (a PNG); may be empty
    std::string maskMime;
    std::string viewName;
    std::string displayStyle;
    bool useCurrentViewSettings = false;
    std::string pluginVersion;
};

namespace Uploader {

// Longest base64 text of one image: 10 MiB of text, 7,864,320 bytes of image.
inline constexpr std::size_t kMaxBase64Chars = 10485760;

// Writes the payload into out and returns true, or returns false (out empty) when an image's
// base64 text would exceed kMaxBase64Chars. A mask is sent only when asked for and not empty.
bool BuildPayloadJson(const UploadRequest& request, std::string& out);

// RFC 4648 base64 with padding and no line breaks.
std::string Base64Encode(const std::uint8_t* data, std::size_t length);

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.0000000Z".
std::string TimestampIso8601O();
std::string TimestampIso8601O(std::time_t seconds);

}  // namespace Uploader

}  // namespace Vantagefield
