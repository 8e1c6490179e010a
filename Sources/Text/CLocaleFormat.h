// printf formatting in the C locale, whatever locale the host process has set: the numbers of
// messages, log lines, files and scripts always have a point before their decimals and no digit
// grouping (under a German locale "%.1f" of 2.5 would otherwise give "2,5").
#pragma once

#include <cstddef>

namespace Vantagefield {

// Any thread. std::snprintf, in the C locale: at most size - 1 characters and a terminator go to
// buffer; returns the length of the whole text, or a negative value on an encoding error.
int FormatC(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace Vantagefield
