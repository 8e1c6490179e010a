/*
 * Builds wire text by appending to a string the caller owns, so a document can grow piece by
 * piece. The escaping functions all end in one template shared by bytes and UTF-16 units, and the
 * floating-point ones format into a stack buffer before anything is appended.
 */
#include "Wire/WireText.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "Text/CLocaleFormat.h"

namespace Vantagefield {

namespace {

template <class Char>
void AppendEscaped(std::basic_string<Char>& out, std::basic_string_view<Char> text,
                   JsonHexCase hex) {
    const char* digits = hex == JsonHexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    auto put = [&out](const char* ascii) {
        for (; *ascii != 0; ++ascii) out.push_back(static_cast<Char>(*ascii));
    };
    // Room for the unescaped length only; escapes make the string grow further.
    out.reserve(out.size() + text.size());
    for (const Char c : text) {
        // Unsigned, so that UTF-8 lead and continuation bytes are never taken for controls.
        const auto u = static_cast<std::make_unsigned_t<Char>>(c);
        switch (u) {
            case 0x22:
                put("\\\"");
                break;
            case 0x5C:
                put("\\\\");
                break;
            case 0x08:
                put("\\b");
                break;
            case 0x09:
                put("\\t");
                break;
            case 0x0A:
                put("\\n");
                break;
            case 0x0C:
                put("\\f");
                break;
            case 0x0D:
                put("\\r");
                break;
            default:
                if (u < 0x20) {
                    put("\\u00");
                    out.push_back(static_cast<Char>(digits[u >> 4]));
                    out.push_back(static_cast<Char>(digits[u & 0xF]));
                } else {
                    out.push_back(c);
                }
        }
    }
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text, JsonHexCase hex) {
    AppendEscaped(out, text, hex);
}

void AppendJsonEscaped(std::u16string& out, std::u16string_view text, JsonHexCase hex) {
    AppendEscaped(out, text, hex);
}

std::string JsonEscape(std::string_view text, JsonHexCase hex) {
    std::string out;
    AppendJsonEscaped(out, text, hex);
    return out;
}

GS::UniString JsonQuote(const GS::UniString& text) {
    std::u16string out;
    // The extra two units are the quotes.
    out.reserve(text.GetLength() + 2);
    out.push_back(u'"');
    AppendJsonEscaped(out, text.Units(), JsonHexCase::Lower);
    out.push_back(u'"');
    return GS::UniString(std::move(out));
}

void AppendUInt(std::string& out, std::uint64_t value) {
    out += std::to_string(value);
}

void AppendGeneral(std::string& out, double value, int precision) {
    char buffer[40];
    const int written = FormatC(buffer, sizeof buffer, "%.*g", precision, value);
    if (written <= 0) return;
    // The count may exceed what the buffer holds, so the copy stops at 39 characters, leaving out
    // the terminator.
    out.append(buffer, std::min(static_cast<std::size_t>(written), sizeof buffer - 1));
}

bool AppendFixed(std::string& out, double value, int precision) {
    char buffer[400];
    const int written = FormatC(buffer, sizeof buffer, "%.*f", precision, value);
    // A length of 400 is refused too, because the terminator needs one place. 1e300 at precision
    // 100 needs 301 + 1 + 100 = 402 characters, so nothing is appended.
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof buffer) return false;
    out.append(buffer, static_cast<std::size_t>(written));
    return true;
}

}  // namespace Vantagefield
