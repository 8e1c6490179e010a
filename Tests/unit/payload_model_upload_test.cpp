// The model upload's wire formats, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "Export/ModelUploadPayload.h"
#include "Wire/WireText.h"

namespace Vantagefield {
namespace {

// Pins the text the model upload sends and the way it reads the answers. The begin and confirm
// bodies are compared as whole strings, and their building blocks (string escaping, null for
// empty, numbers in metres) have tables of their own. The other direction covers
// ExtractJsonStringField, which scans an answer for one string value, and ServerFailureDetail,
// which turns a status and a body into text for the user. SampleMetadata supplies the begin body,
// and its values are picked to touch the number and null rules.
ModelUploadMetadata SampleMetadata() {
    ModelUploadMetadata m;
    m.source = "archicad";
    m.fileName = "Demo House.glb";
    m.triangleCount = 123456;
    m.bboxX = 21.5;
    m.bboxY = 8.0;
    m.bboxZ = 14.25;
    m.originalOffsetX = -3.125;
    m.originalOffsetY = 1234.5678915;
    m.originalOffsetZ = 0.0000004;
    m.projectName = "Demo House";
    m.viewName = "";
    m.pluginVersion = "0.2.0";
    m.appVersion = "27.3.1";
    return m;
}

TEST(ModelUploadPayload, BeginBodyIsExact) {
    // In one body this shows a whole number without a fraction (8), rounding to six decimals
    // (1234.5678915 becomes 1234.567892), a tiny offset that becomes 0, and an empty view name
    // sent as null.
    EXPECT_EQ(BuildBeginJson(SampleMetadata()),
              "{\"phase\":\"begin\",\"source\":\"archicad\",\"file_name\":\"Demo House.glb\","
              "\"triangle_count\":123456,\"bbox_m\":{\"x\":21.5,\"y\":8,\"z\":14.25},"
              "\"original_offset_m\":{\"x\":-3.125,\"y\":1234.567892,\"z\":0},"
              "\"project_name\":\"Demo House\",\"view_name\":null,\"plugin_version\":\"0.2.0\","
              "\"app_version\":\"27.3.1\"}");
}

TEST(ModelUploadPayload, BeginBodyStaysValidJsonForAnyStringsAndNumbers) {
    ModelUploadMetadata m = SampleMetadata();
    m.projectName = "Tom's \"big\" house\\";
    m.viewName = "tab\there\x01\x1f\x7f/\xc3\xa9";
    m.fileName = "line\nbreak\r\b\f.glb";
    // JSON has no spelling for infinity or NaN, so a number printed as it is would make the body
    // unreadable; each of the three must turn into 0.
    m.bboxX = std::numeric_limits<double>::infinity();
    m.bboxY = std::numeric_limits<double>::quiet_NaN();
    m.bboxZ = -std::numeric_limits<double>::infinity();
    // The largest unsigned 32-bit value would show up as -1 if the count passed through a signed
    // 32-bit integer.
    m.triangleCount = 4294967295u;
    const std::string body = BuildBeginJson(m);
    const auto j = nlohmann::json::parse(body);
    EXPECT_EQ(j["project_name"], m.projectName);
    EXPECT_EQ(j["view_name"], m.viewName);
    EXPECT_EQ(j["file_name"], m.fileName);
    EXPECT_EQ(j["triangle_count"], 4294967295u);
    EXPECT_EQ(j["bbox_m"], nlohmann::json({{"x", 0}, {"y", 0}, {"z", 0}}));
    EXPECT_NE(body.find("\"project_name\":\"Tom's \\\"big\\\" house\\\\\""), std::string::npos);
    EXPECT_NE(body.find("\"view_name\":\"tab\\there\\u0001\\u001f\x7f/\xc3\xa9\""),
              std::string::npos);
}

TEST(ModelUploadPayload, ConfirmBodyIsExact) {
    EXPECT_EQ(BuildConfirmJson("mdl_42"), "{\"phase\":\"confirm\",\"model_id\":\"mdl_42\"}");
    EXPECT_EQ(BuildConfirmJson("a\"b"), "{\"phase\":\"confirm\",\"model_id\":\"a\\\"b\"}");
    // Unlike an empty view name, an empty model id stays an empty string and does not become null.
    EXPECT_EQ(BuildConfirmJson(""), "{\"phase\":\"confirm\",\"model_id\":\"\"}");
}

TEST(ModelUploadPayload, JsonEscapeTable) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string("\x00", 1), "\\u0000"},
        {"\x01", "\\u0001"},
        {"\x0b", "\\u000b"},
        {"\x1f", "\\u001f"},
        {" ", " "},
        {"\x7f", "\x7f"},
        {"a/b", "a/b"},
        {"'", "'"},
        {"\xe2\x82\xac \xf0\x9f\x8f\xa0", "\xe2\x82\xac \xf0\x9f\x8f\xa0"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(JsonEscape(r.in, JsonHexCase::Lower), r.out) << "input: " << r.in;
}

TEST(ModelUploadPayload, JsonStringOrNull) {
    // The quotes belong to the result: callers can place it straight after a colon, and the null
    // of an empty string stands without quotes.
    EXPECT_EQ(JsonStringOrNull(""), "null");
    EXPECT_EQ(JsonStringOrNull("x"), "\"x\"");
    EXPECT_EQ(JsonStringOrNull("say \"hi\""), "\"say \\\"hi\\\"\"");
}

TEST(ModelUploadPayload, FormatMetersTable) {
    struct Row {
        double value;
        const char* text;
    };
    // Six decimals are kept and trailing zeros dropped, but only after the point, so 100.0 stays
    // "100". The sign must go when the rounded value is zero: -0.0000004 gives "0", not "-0".
    const Row rows[] = {
        {12.5, "12.5"},
        {8.0, "8"},
        {0.0, "0"},
        {-0.0, "0"},
        {0.0000004, "0"},
        {-0.0000004, "0"},
        {0.000001, "0.000001"},
        {2.0000004, "2"},
        {2.0000006, "2.000001"},
        {-3.25, "-3.25"},
        {1234.5678915, "1234.567892"},
        {100.0, "100"},
        {-100.5, "-100.5"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000"},
        {-1e21, "-1000000000000000000000"},
        {std::numeric_limits<double>::infinity(), "0"},
        {-std::numeric_limits<double>::infinity(), "0"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
    };
    for (const Row& r : rows) EXPECT_EQ(FormatMeters(r.value), r.text) << "value " << r.value;
    // The largest double still has no exponent.
    const std::string max = FormatMeters(std::numeric_limits<double>::max());
    // The largest double is about 1.8e308, which takes 309 digits when written out; the next check
    // rules out a sign, a point or an exponent.
    EXPECT_EQ(max.size(), 309u);
    EXPECT_EQ(max.find_first_not_of("0123456789"), std::string::npos);
}

TEST(ModelUploadPayload, ExtractJsonStringFieldTable) {
    struct Row {
        const char* json;
        const char* key;
        std::string value;
    };
    // An absent key, a value that is not a string, a cut-off value and a truly empty one each give
    // "", so a caller cannot tell them apart. Between key and colon the scan also skips \v and \f,
    // which JSON itself does not count as blanks.
    const Row rows[] = {
        {R"({"model_id":"abc","upload_url":"http://x/y"})", "model_id", "abc"},
        {R"({"model_id":"abc","upload_url":"http://x/y"})", "upload_url", "http://x/y"},
        {"{\"model_id\" \t\r\n\v\f: \n \"spaced\"}", "model_id", "spaced"},
        {R"({"model_id":42})", "model_id", ""},
        {R"({"model_id":null})", "model_id", ""},
        {R"({"model_id":{"a":"b"}})", "model_id", ""},
        {R"({"model_id"})", "model_id", ""},
        {R"({"model_id":)", "model_id", ""},
        {R"({"other":"x"})", "model_id", ""},
        {"", "model_id", ""},
        // First occurrence anywhere, even inside a string value or a nested object.
        {R"({"message":"see \"key","key":"real"})", "key", ""},
        {R"({"message":"x \"key": "inner\"","key":"real"})", "key", "inner\""},
        {R"({"outer":{"key":"nested"},"key":"top"})", "key", "nested"},
        // Escapes: b f n r t translated, everything else taken literally.
        {R"({"k":"a\"b\\c\/d"})", "k", "a\"b\\c/d"},
        {R"({"k":"\b\f\n\r\t"})", "k", "\b\f\n\r\t"},
        {R"({"k":"\u0041"})", "k", "u0041"},
        {R"({"k":"\x"})", "k", "x"},
        {R"({"k":""})", "k", ""},
        // Cut off inside the value or right after a backslash.
        {R"({"k":"abc)", "k", ""},
        {R"({"k":"abc\)", "k", ""},
        {"{\"k\":\"caf\xc3\xa9\"}", "k", "caf\xc3\xa9"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ExtractJsonStringField(r.json, r.key), r.value) << r.json << " / " << r.key;
    }
}

// Every truncation of an answer yields either nothing or the whole value, never a part of it
// that ends early (the scan needs the closing quote).
TEST(ModelUploadPayload, ExtractJsonStringFieldAtEveryTruncatedLength) {
    // The id has escaped quotes inside it, so a scan that took \" for the closing quote would
    // return a shortened id at many of the cuts.
    const std::string answer =
        R"({"model_id":"mdl_\"7\"","upload_url":"http://127.0.0.1:9/upload/a?sig=1\/2","key":"k"})";
    // The upper bound is included, so the complete answer is tried as well.
    for (std::size_t n = 0; n <= answer.size(); ++n) {
        const std::string cut = answer.substr(0, n);
        const std::string id = ExtractJsonStringField(cut, "model_id");
        EXPECT_TRUE(id.empty() || id == "mdl_\"7\"") << n;
        const std::string url = ExtractJsonStringField(cut, "upload_url");
        EXPECT_TRUE(url.empty() || url == "http://127.0.0.1:9/upload/a?sig=1/2") << n;
    }
}

TEST(ModelUploadPayload, ServerFailureDetailTable) {
    const std::string fixed = "Something went wrong on our side. Try again in a moment.";
    const std::string text400(400, 'x');
    struct Row {
        std::int64_t status;
        std::string body;
        std::string detail;
    };
    // Statuses 500 to 599 give the fixed sentence whatever the body says. Otherwise a JSON body
    // yields its message string or nothing, a body starting with '<' yields nothing, and plain
    // text loses its leading blanks but keeps its trailing ones. Text is cut only above 300
    // characters, as the rows with 300 and 301 show.
    const Row rows[] = {
        {500, "", fixed},
        {503, R"({"message":"maintenance"})", fixed},
        {599, "<html></html>", fixed},
        {499, R"({"message":"client closed"})", "client closed"},
        {400, R"({"message":"aspect ratio too wide"})", "aspect ratio too wide"},
        {413, R"({"error":"too big"})", ""},
        {413, R"({"message":12})", ""},
        {400, "<!doctype html><p>Bad</p>", ""},
        {400, "  \r\n\t<html>", ""},
        {404, "", ""},
        {404, " \t\r\n", ""},
        {404, "Not here  \n", "Not here  \n"},
        {404, "\n  Not here", "Not here"},
        {404, text400, std::string(300, 'x') + "..."},
        {404, std::string(300, 'y'), std::string(300, 'y')},
        {404, std::string(301, 'z'), std::string(300, 'z') + "..."},
        {200, R"({"message":"odd success"})", "odd success"},
        {0, "plain", "plain"},
        {404, "\v{\"message\":\"x\"}", "\v{\"message\":\"x\"}"},  // only four blanks are skipped
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ServerFailureDetail(r.status, r.body), r.detail)
            << r.status << " " << r.body.substr(0, 40);
    }
    // 300 characters kept plus the three dots.
    EXPECT_EQ(ServerFailureDetail(404, text400).size(), 303u);
}

}  // namespace
}  // namespace Vantagefield
