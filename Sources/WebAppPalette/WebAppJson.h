// The two small JSON helpers of the web app bridge: reading one string field of a message from
// the page, and quoting a text for a script run in the page. Neither is a JSON parser.
#pragma once

#include "GSRoot.h"

namespace Vantagefield {

// The value of the first string field `key` of `json`, unescaped (\n \r \t \\ \" \/; any other
// escaped character stands for itself). Empty when the key, its colon or its opening quote is
// missing; a missing closing quote gives what was read.
GS::UniString JsonExtractString(const GS::UniString& json, const char* key);

// `text` as a JSON string literal, UTF-16 code unit by unit: \b \t \n \f \r \" \\, other control
// characters as \u00XX, everything else unchanged.
GS::UniString JsonQuote(const GS::UniString& text);

}  // namespace Vantagefield
