/*
 * Picks one string field out of a JSON text by plain search over its UTF-8 bytes, which works
 * because quotes, colons and backslashes never occur inside a multi-byte character.
 */
#include "WebAppPalette/WebAppJson.h"

#include <string>

namespace Vantagefield {

GS::UniString JsonExtractString(const GS::UniString& json, const char* key) {
    const std::string s = json.ToUtf8();
    // The quotes belong to the search text, so the key "token" does not match inside "authToken".
    const std::string needle = std::string("\"") + key + "\"";
    size_t pos = s.find(needle);
    if (pos == std::string::npos) return {};
    pos = s.find(':', pos + needle.size());
    if (pos == std::string::npos) return {};
    pos = s.find('"', pos + 1);
    if (pos == std::string::npos) return {};
    std::string out;
    for (size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') break;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash as the very last character has nothing to escape and is kept.
        if (i + 1 >= s.size()) {
            out.push_back('\\');
            break;
        }
        // Steps past the escaped character, so in a\"b the quote is added to the text and does not
        // end it.
        const char e = s[++i];
        switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            default:
                out.push_back(e);
                break;  // \\, \", \/ and every other character itself
        }
    }
    return GS::UniString(out);
}

}  // namespace Vantagefield
