/*
 * Writes the two request bodies by appending text piece by piece, and reads answers by scanning
 * for a key instead of parsing. Metadata texts go through JsonEscape and distances through
 * FormatMeters, so a value cannot break the JSON around it. The upload takes the model id and
 * address out of the begin answer with the same scan that ServerFailureDetail uses on a failed
 * one. An empty string is how the reading side says that it found nothing.
 */
#include "Export/ModelUploadPayload.h"

#include <cmath>

#include "Wire/WireText.h"

namespace Vantagefield {

namespace {

constexpr const char* kServerSideFailure =
    "Something went wrong on our side. Try again in a moment.";
constexpr std::size_t kMaxPlainDetail = 300;

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The key is written as it is, so it must need no escaping; separators are the caller's job.
void AppendString(std::string& out, const char* key, const std::string& value) {
    out += '"';
    out += key;
    out += "\":\"";
    out += JsonEscape(value, JsonHexCase::Lower);
    out += '"';
}

void AppendVector(std::string& out, const char* key, double x, double y, double z) {
    out += '"';
    out += key;
    out += "\":{\"x\":";
    out += FormatMeters(x);
    out += ",\"y\":";
    out += FormatMeters(y);
    out += ",\"z\":";
    out += FormatMeters(z);
    out += '}';
}

}  // namespace

std::string FormatMeters(double value) {
    // JSON has no NaN or infinity, so such a value must not reach the digits.
    if (!std::isfinite(value)) return "0";
    std::string s;
    if (!AppendFixed(s, value, 6)) return "0";
    while (!s.empty() && s.back() == '0') s.pop_back();
    // The point stops the zero stripping: 100.000000 becomes 100. and then 100, while 2.500000
    // ends at 2.5.
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A tiny negative such as -0.0000001 rounds to -0.000000 and is stripped to -0.
    if (s.empty() || s == "-" || s == "-0") return "0";
    return s;
}

std::string JsonStringOrNull(const std::string& text) {
    if (text.empty()) return "null";
    return "\"" + JsonEscape(text, JsonHexCase::Lower) + "\"";
}

std::string BuildBeginJson(const ModelUploadMetadata& m) {
    std::string out;
    out.reserve(256 + m.fileName.size() + m.projectName.size() + m.viewName.size());
    out += "{\"phase\":\"begin\",";
    AppendString(out, "source", m.source);
    out += ',';
    AppendString(out, "file_name", m.fileName);
    out += ",\"triangle_count\":";
    out += std::to_string(m.triangleCount);
    out += ',';
    AppendVector(out, "bbox_m", m.bboxX, m.bboxY, m.bboxZ);
    out += ',';
    AppendVector(out, "original_offset_m", m.originalOffsetX, m.originalOffsetY, m.originalOffsetZ);
    out += ",\"project_name\":";
    // Project and view name become null when empty, while the other texts are sent as empty
    // strings.
    out += JsonStringOrNull(m.projectName);
    out += ",\"view_name\":";
    out += JsonStringOrNull(m.viewName);
    out += ',';
    AppendString(out, "plugin_version", m.pluginVersion);
    out += ',';
    AppendString(out, "app_version", m.appVersion);
    out += '}';
    return out;
}

std::string BuildConfirmJson(const std::string& modelId) {
    return "{\"phase\":\"confirm\",\"model_id\":\"" + JsonEscape(modelId, JsonHexCase::Lower) +
           "\"}";
}

std::string ExtractJsonStringField(const std::string& json, const std::string& key) {
    const std::string needle = "\"" + key + "\"";
    const std::size_t found = json.find(needle);
    if (found == std::string::npos) return std::string();
    std::size_t i = found + needle.size();
    while (i < json.size() && IsJsonSpace(json[i])) ++i;
    // Only the first match is tried: if the quoted key turns up earlier as a value, no colon
    // follows and the result is empty.
    if (i >= json.size() || json[i] != ':') return std::string();
    ++i;
    while (i < json.size() && IsJsonSpace(json[i])) ++i;
    if (i >= json.size() || json[i] != '"') return std::string();
    ++i;
    std::string value;
    while (i < json.size()) {
        const char c = json[i++];
        if (c == '"') return value;
        if (c != '\\') {
            value += c;
            continue;
        }
        if (i >= json.size()) return std::string();
        // The character after a backslash is consumed here, so an escaped quote cannot end the
        // value.
        const char e = json[i++];
        switch (e) {
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            // Quote, backslash and slash stand for themselves.
            default:
                value += e;
                break;
        }
    }
    return std::string();
}

std::string ServerFailureDetail(std::int64_t httpStatus, const std::string& body) {
    // Checked before the body, so the text of a 5xx answer does not get into the detail.
    if (httpStatus >= 500) return kServerSideFailure;
    const std::size_t first = body.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) return std::string();
    if (body[first] == '{') return ExtractJsonStringField(body, "message");
    if (body[first] == '<') return std::string();
    std::string detail = body.substr(first);
    if (detail.size() > kMaxPlainDetail) {
        // The dots come on top of the cap, so a cut detail has 303 bytes.
        detail.resize(kMaxPlainDetail);
        detail += "...";
    }
    return detail;
}

}  // namespace Vantagefield
