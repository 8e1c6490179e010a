#include "WebAppPalette/WebAppJson.h"

#include <string>

namespace Vantagefield {

GS::UniString JsonExtractString(const GS::UniString& json, const char* key) {
    const std::string s = json.ToUtf8();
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
        if (i + 1 >= s.size()) {
            out.push_back('\\');
            break;
        }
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

GS::UniString JsonQuote(const GS::UniString& text) {
    static const char kHex[] = "0123456789abcdef";
    std::u16string out;
    out.reserve(text.GetLength() + 2);
    out.push_back(u'"');
    for (const char16_t u : text.Units()) {
        switch (u) {
            case 0x08:
                out += u"\\b";
                break;
            case 0x09:
                out += u"\\t";
                break;
            case 0x0A:
                out += u"\\n";
                break;
            case 0x0C:
                out += u"\\f";
                break;
            case 0x0D:
                out += u"\\r";
                break;
            case u'"':
                out += u"\\\"";
                break;
            case u'\\':
                out += u"\\\\";
                break;
            default:
                if (u < 0x20) {
                    out += u"\\u00";
                    out.push_back(static_cast<char16_t>(kHex[u >> 4]));
                    out.push_back(static_cast<char16_t>(kHex[u & 0xF]));
                } else {
                    out.push_back(u);
                }
        }
    }
    out.push_back(u'"');
    return GS::UniString(std::move(out));
}

}  // namespace Vantagefield
