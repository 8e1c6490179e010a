// The signed upload address is a credential and never reaches a log line or a message. These
// replace it with "[redacted]" in what the service answered, before anything is logged or shown.
#pragma once

#include <string>

namespace Vantagefield {

// Every string value of `key` in a JSON text (found as ExtractJsonStringField finds the first
// one); an unterminated value is hidden to the end.
std::string RedactJsonStringField(const std::string& json, const std::string& key);
// In any text: the address itself, its query and each of its query values of 8 characters or
// more.
std::string RedactUploadAddress(const std::string& text, const std::string& uploadUrl);

}  // namespace Vantagefield
