// The extraction payload: base64, the size cap, the mask rules, escaping and the time stamp.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "Uploader/ExtractionPayload.h"

namespace Vantagefield {
namespace {

// Holds the extraction request's JSON to exact text, size limits and time format. Base64 is
// compared with a hand-written table and with a second encoder that works bit by bit. The payload
// tests start from one sample request, change the fields under test, build the JSON with
// BuildPayloadJson, and either compare the whole string with the time stamp masked or parse it and
// look at single fields. Two tests fill the output string beforehand, so that a builder that
// appends or leaves old text behind is caught.
std::string B64(const std::string& s) {
    return Uploader::Base64Encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Bit by bit, as RFC 4648 describes it: the reference for the table-driven encoder.
std::string ReferenceBase64(const std::vector<std::uint8_t>& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t bits = 0;
    // Bytes already written are still in the upper bits of acc; they fall off the top as it
    // shifts, and the & 63 below hides them until then.
    std::uint32_t acc = 0;
    for (std::uint8_t b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        // Either 0, 2 or 4 bits wait here before a byte adds 8, so one or two characters come out
        // per byte. For 'a' (0x61) the first is 0x61 >> 2 = 24, 'Y', and 2 bits stay behind.
        while (bits >= 6) {
            bits -= 6;
            out += a[(acc >> bits) & 63];
        }
    }
    // The 2 or 4 bits left over become the top of a last character, filled with zeros below: for
    // 'a', (0x61 << 4) & 63 = 16, 'Q'. Two '=' then bring "YQ" to a multiple of four.
    if (bits > 0) out += a[(acc << (6 - bits)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

TEST(ExtractionPayload, Base64Table) {
    struct Row {
        std::string in;
        std::string out;
    };
    // The row of zero bytes needs the explicit length 3, since a string made from the bare literal
    // would end at its first NUL. The \xfb\xff row reaches the last two letters of the alphabet:
    // its groups are 62, 63 and 60, hence "+/8=".
    const Row rows[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\x00\x00", 3), "AAAA"},
        {"\xff\xff\xff", "////"},
        {"\xfb\xff", "+/8="},
        {"\xff", "/w=="},
    };
    for (const Row& r : rows) EXPECT_EQ(B64(r.in), r.out) << r.in;
    // A null pointer with length 0 must be accepted, as an empty vector may hand over exactly that
    // from data().
    EXPECT_EQ(Uploader::Base64Encode(nullptr, 0), "");
}

TEST(ExtractionPayload, Base64MatchesTheReferenceForEveryShortLengthAndTail) {
    // The seed is fixed and the sequence of mt19937 is laid down by the C++ standard, so a failing
    // length can be reproduced anywhere.
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 300; ++n) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        const std::string got = Uploader::Base64Encode(bytes.data(), bytes.size());
        // The division must come before the multiplication, because it rounds up to whole groups
        // of three: 4 bytes give 6 / 3 * 4 = 8 characters.
        EXPECT_EQ(got.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(got, ReferenceBase64(bytes)) << n;
    }
}

UploadRequest SmallRequest() {
    UploadRequest r;
    // Three bytes encode without padding ("YWJj") and the two mask bytes below with one '='
    // ("YWI="), so the exact payload covers both endings.
    r.viewportBytes = {'a', 'b', 'c'};
    r.viewportMime = "image/jpeg";
    r.hasMask = true;
    r.maskBytes = {'a', 'b'};
    r.maskMime = "image/png";
    r.viewName = "3D / All";
    r.displayStyle = "CurrentView";
    r.useCurrentViewSettings = true;
    r.pluginVersion = "0.2.0";
    return r;
}

// The payload with its time stamp checked and replaced by T.
std::string WithoutTimestamp(const std::string& payload) {
    // The seven zeros of the fraction are literal here: a stamp with real fractions of a second
    // does not match and stays in the text, where the exact comparison fails too.
    static const std::regex stamp(R"("timestamp":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.0000000Z")");
    // EXPECT instead of ASSERT, because the fatal macros return without a value and do not compile
    // in a function that returns a string.
    EXPECT_TRUE(std::regex_search(payload, stamp)) << payload;
    return std::regex_replace(payload, stamp, "\"timestamp\":\"T\"");
}

TEST(ExtractionPayload, PayloadIsExact) {
    std::string out = "left over";
    ASSERT_TRUE(Uploader::BuildPayloadJson(SmallRequest(), out));
    // Comparing the text and not a parsed object also fixes the key order, the absence of blanks
    // and the unescaped slash in "3D / All".
    EXPECT_EQ(
        WithoutTimestamp(out),
        "{\"viewport\":\"data:image/jpeg;base64,YWJj\",\"mask\":\"data:image/png;base64,YWI=\","
        "\"source\":\"ArchiCAD\",\"metadata\":{\"viewName\":\"3D / All\","
        "\"displayStyle\":\"CurrentView\",\"useCurrentViewSettings\":true,\"hasMask\":true,"
        "\"pluginVersion\":\"0.2.0\",\"timestamp\":\"T\"}}");
}

TEST(ExtractionPayload, MaskRulesAndNames) {
    struct Row {
        const char* what;
        bool hasMask;
        std::vector<std::uint8_t> mask;
        std::string viewName;
        std::string displayStyle;
        bool useCurrent;
        std::string expected;
    };
    const std::string tail = ",\"pluginVersion\":\"0.2.0\",\"timestamp\":\"T\"}}";
    // A mask is sent only when it is both asked for and not empty. In each row here one of the two
    // is missing, so "mask" is null and the metadata's hasMask is false, even where the request
    // said true.
    const Row rows[] = {
        {"mask asked for but empty",
         true,
         {},
         "v",
         "s",
         false,
         "{\"viewport\":\"data:image/jpeg;base64,YWJj\",\"mask\":null,\"source\":\"ArchiCAD\","
         "\"metadata\":{\"viewName\":\"v\",\"displayStyle\":\"s\",\"useCurrentViewSettings\":false,"
         "\"hasMask\":false" +
             tail},
        {"mask bytes but not asked for",
         false,
         {1, 2, 3},
         "v",
         "s",
         true,
         "{\"viewport\":\"data:image/jpeg;base64,YWJj\",\"mask\":null,\"source\":\"ArchiCAD\","
         "\"metadata\":{\"viewName\":\"v\",\"displayStyle\":\"s\",\"useCurrentViewSettings\":true,"
         "\"hasMask\":false" +
             tail},
        {"empty names",
         false,
         {},
         "",
         "",
         false,
         "{\"viewport\":\"data:image/jpeg;base64,YWJj\",\"mask\":null,\"source\":\"ArchiCAD\","
         "\"metadata\":{\"viewName\":\"Unnamed View\",\"displayStyle\":\"\","
         "\"useCurrentViewSettings\":false,\"hasMask\":false" +
             tail},
        {"escaped names",
         false,
         {},
         "My \"best\" view\\\t\x01",
         "a\nb",
         false,
         "{\"viewport\":\"data:image/jpeg;base64,YWJj\",\"mask\":null,\"source\":\"ArchiCAD\","
         "\"metadata\":{\"viewName\":\"My \\\"best\\\" view\\\\\\t\\u0001\","
         "\"displayStyle\":\"a\\nb\",\"useCurrentViewSettings\":false,\"hasMask\":false" +
             tail},
    };
    for (const Row& r : rows) {
        UploadRequest req = SmallRequest();
        req.hasMask = r.hasMask;
        req.maskBytes = r.mask;
        req.viewName = r.viewName;
        req.displayStyle = r.displayStyle;
        req.useCurrentViewSettings = r.useCurrent;
        std::string out;
        // Fatal on purpose: parsing the output of a failed build would throw and hide which row
        // was at fault.
        ASSERT_TRUE(Uploader::BuildPayloadJson(req, out)) << r.what;
        EXPECT_EQ(WithoutTimestamp(out), r.expected) << r.what;
        // The expected text was escaped by hand; reading it back with an independent parser shows
        // that the escapes stand for the original name.
        const auto j = nlohmann::json::parse(out);
        EXPECT_EQ(j["metadata"]["viewName"], r.viewName.empty() ? "Unnamed View" : r.viewName);
    }
}

TEST(ExtractionPayload, CapIsTenMebibytesOfBase64PerImage) {
    struct Row {
        const char* what;
        std::size_t viewport;
        bool hasMask;
        std::size_t mask;
        bool ok;
    };
    // The limit counts base64 characters, not bytes, and applies to each image alone: 7864320
    // bytes are 2621440 groups, or 10485760 characters, and one more byte opens a new group of 4.
    // A mask that was not asked for may be of any size.
    const Row rows[] = {
        {"viewport exactly at the cap", 7864320, false, 0, true},
        {"viewport one group above", 7864321, false, 0, false},
        {"both at the cap", 7864320, true, 7864320, true},
        {"mask over, viewport fits", 1000, true, 7864321, false},
        {"mask over but not asked for", 1000, false, 7864321, true},
    };
    for (const Row& r : rows) {
        UploadRequest req = SmallRequest();
        req.viewportBytes.assign(r.viewport, 0x5A);
        req.hasMask = r.hasMask;
        req.maskBytes.assign(r.mask, 0xA5);
        std::string out = "stale";
        EXPECT_EQ(Uploader::BuildPayloadJson(req, out), r.ok) << r.what;
        if (!r.ok) {
            // A refused request must leave nothing in the output, not even the earlier text. The
            // loop moves on after this since an empty string is no JSON.
            EXPECT_TRUE(out.empty()) << r.what;
            continue;
        }
        const auto j = nlohmann::json::parse(out);
        const std::string prefix = "data:image/jpeg;base64,";
        EXPECT_EQ(j["viewport"].get<std::string>().size(),
                  prefix.size() + (r.viewport + 2) / 3 * 4);
        EXPECT_EQ(j["metadata"]["hasMask"], r.hasMask && r.mask > 0) << r.what;
    }
    // Ties the row sizes above to the constant: if the cap is changed, these lines fail and show
    // that the rows no longer sit on its edge.
    EXPECT_EQ(Uploader::kMaxBase64Chars, 10485760u);
    EXPECT_EQ((7864320u + 2) / 3 * 4, 10485760u);
    EXPECT_EQ((7864321u + 2) / 3 * 4, 10485764u);
}

TEST(ExtractionPayload, EmptyViewportIsAnEmptyDataUrl) {
    UploadRequest req = SmallRequest();
    req.viewportBytes.clear();
    std::string out;
    ASSERT_TRUE(Uploader::BuildPayloadJson(req, out));
    // Searching backwards from position 0 can only match at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(out.rfind("{\"viewport\":\"data:image/jpeg;base64,\",", 0), 0u);
}

TEST(ExtractionPayload, TimestampTable) {
    struct Row {
        std::time_t t;
        const char* text;
    };
    // Single-digit fields check the zero padding, the third row is the last second of a leap day,
    // and the last one lies above 2147483647, so it does not fit a signed 32-bit time.
    const Row rows[] = {
        {0, "1970-01-01T00:00:00.0000000Z"},
        {1770109625, "2026-02-03T09:07:05.0000000Z"},
        {1709251199, "2024-02-29T23:59:59.0000000Z"},
        {4102444800, "2100-01-01T00:00:00.0000000Z"},
    };
    for (const Row& r : rows) EXPECT_EQ(Uploader::TimestampIso8601O(r.t), r.text);
}

TEST(ExtractionPayload, PayloadTimestampIsTheBuildTime) {
    const std::time_t before = std::time(nullptr);
    std::string out;
    ASSERT_TRUE(Uploader::BuildPayloadJson(SmallRequest(), out));
    const std::time_t after = std::time(nullptr);
    const std::string stamp = nlohmann::json::parse(out)["metadata"]["timestamp"];
    bool matches = false;
    // The clock may tick between the two readings, so every second from before to after is an
    // acceptable stamp.
    for (std::time_t t = before; t <= after; ++t)
        matches |= stamp == Uploader::TimestampIso8601O(t);
    EXPECT_TRUE(matches) << stamp;
}

}  // namespace
}  // namespace Vantagefield
