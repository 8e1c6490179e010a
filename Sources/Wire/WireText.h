// The wire text the add-on writes by hand, byte for byte: JSON string escaping, the quoting of a
// UTF-16 text for a script of the page, and numbers written the same whatever locale the host
// has set. Pure functions: no state, no logging.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "GSRoot.h"

namespace Vantagefield {

// The case of the hex digits of a \u00XX escape. Each reader fixed its own and was built and
// tested against it: the .glb's document writes upper case, the upload messages and the page's
// events lower case. Both are valid JSON, so neither is changed to match the other.
enum class JsonHexCase { Lower, Upper };

// Appends `text` escaped for the inside of a JSON string, unit by unit (bytes of UTF-8, or UTF-16
// code units): \" \\ \b \f \n \r \t, the other control characters as \u00XX in `hex` case,
// everything else unchanged.
void AppendJsonEscaped(std::string& out, std::string_view text, JsonHexCase hex);
void AppendJsonEscaped(std::u16string& out, std::u16string_view text, JsonHexCase hex);

// AppendJsonEscaped into a new string (without the enclosing quotes).
std::string JsonEscape(std::string_view text, JsonHexCase hex);

// `text` as a JSON string literal, quotes included, UTF-16 code unit by unit, lower-case hex: what
// a script run in the page is given.
GS::UniString JsonQuote(const GS::UniString& text);

// `value` in decimal.
void AppendUInt(std::string& out, std::uint64_t value);

// Numbers go through FormatC (Text/CLocaleFormat.h), printf in the C locale, like every number
// the add-on writes.

// `value` as printf's "%.<precision>g" of the C locale.
void AppendGeneral(std::string& out, double value, int precision);

// `value` as printf's "%.<precision>f" of the C locale; false (and nothing appended) when it does
// not fit the 400 characters any double's fixed form needs at 6 digits.
bool AppendFixed(std::string& out, double value, int precision);

}  // namespace Vantagefield
