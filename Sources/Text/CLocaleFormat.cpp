#include "Text/CLocaleFormat.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>

namespace Vantagefield {

int FormatC(char* buffer, std::size_t size, const char* format, ...) {
    // The calling thread's locale only, and only for this call: other threads are not touched.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const locale_t previous =
        cLocale != static_cast<locale_t>(0) ? uselocale(cLocale) : static_cast<locale_t>(0);
    std::va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (previous != static_cast<locale_t>(0)) uselocale(previous);
    return length;
}

}  // namespace Vantagefield
