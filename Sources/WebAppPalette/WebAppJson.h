// The web app bridge's reading of one string field of a message from the page; not a JSON
// parser. Quoting a text for a script run in the page is Wire/WireText.h's JsonQuote.
#pragma once

#include "GSRoot.h"

namespace Vantagefield {

// The value of the first string field `key` of `json`, unescaped (\n \r \t \\ \" \/; any other
// escaped character stands for itself). Empty when the key, its colon or its opening quote is
// missing; a missing closing quote gives what was read.
GS::UniString JsonExtractString(const GS::UniString& json, const char* key);

}  // namespace Vantagefield
