/*
 * Hides a signed upload address behind a fixed marker, in two ways. One scan finds a quoted key in
 * JSON text and hides the string that follows it, without parsing the document; the other takes a
 * known address and hides it whole, then its query, then its longer query values. Both build and
 * return a new string.
 */
#include "Export/UploadAddressRedaction.h"

#include <algorithm>
#include <cstddef>

namespace Vantagefield {

namespace {

constexpr const char* kRedacted = "[redacted]";
// Query values shorter than this (flags, small numbers) are too common to be worth hiding.
constexpr std::size_t kMinSecretQueryValue = 8;

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void ReplaceAll(std::string& text, const std::string& secret) {
    if (secret.empty()) return;
    // The search resumes behind the inserted marker. A secret that occurs inside the marker, such
    // as "redacted", would otherwise be found again without end.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + std::char_traits<char>::length(kRedacted))) {
        text.replace(at, secret.size(), kRedacted);
    }
}

}  // namespace

std::string RedactJsonStringField(const std::string& json, const std::string& key) {
    const std::string needle = "\"" + key + "\"";
    std::string out;
    std::size_t copied = 0;
    std::size_t at = json.find(needle);
    while (at != std::string::npos) {
        std::size_t i = at + needle.size();
        while (i < json.size() && IsJsonSpace(json[i])) ++i;
        const bool hasColon = i < json.size() && json[i] == ':';
        if (hasColon) ++i;
        while (i < json.size() && IsJsonSpace(json[i])) ++i;
        if (!hasColon || i >= json.size() || json[i] != '"') {
            // The key text can also be a value, or name a number or object; such a hit is stepped
            // over and its text goes out with the next append.
            at = json.find(needle, at + 1);
            continue;
        }
        const std::size_t start = i + 1;
        // A backslash skips the character after it, so an escaped quote does not end the value. If
        // the text ends in a backslash, end lands one past the size, hence the clamp.
        std::size_t end = start;
        while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
        end = std::min(end, json.size());  // an unterminated value is hidden to the end
        // Both quotes survive: the copy runs through the opening one and resumes at the closing
        // one, so {"u":"abc"} becomes {"u":"[redacted]"}.
        out.append(json, copied, start - copied);
        out += kRedacted;
        copied = end;
        at = json.find(needle, end);
    }
    out.append(json, copied, std::string::npos);
    return out;
}

std::string RedactUploadAddress(const std::string& text, const std::string& uploadUrl) {
    std::string out = text;
    if (uploadUrl.empty()) return out;
    // Longest first: hiding a query value earlier would break the match for the whole address and
    // leave its host and path readable.
    ReplaceAll(out, uploadUrl);
    const std::size_t q = uploadUrl.find('?');
    if (q == std::string::npos) return out;
    std::string query = uploadUrl.substr(q + 1);
    const std::size_t hash = query.find('#');
    if (hash != std::string::npos) query.resize(hash);
    ReplaceAll(out, query);
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::size_t eq = query.find('=', start);
        // The '=' found may belong to a later parameter when this one has none, hence eq < end. In
        // "a=1&sig=abcdefgh" the 1 stays and abcdefgh is hidden.
        if (eq != std::string::npos && eq < end) {
            const std::string value = query.substr(eq + 1, end - eq - 1);
            if (value.size() >= kMinSecretQueryValue) ReplaceAll(out, value);
        }
        start = end + 1;
    }
    return out;
}

}  // namespace Vantagefield
