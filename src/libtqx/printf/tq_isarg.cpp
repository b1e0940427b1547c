#include "libtqx/printf/printf.h"

int tq_isarg(int c) {
    // The terminator is no conversion: a format ending inside a directive must not run past it.
    constexpr char kConversions[] = "cspdiuxX%S";
    for (const char conversion : kConversions)
        if (conversion && c == conversion) return 1;
    return 0;
}
