/*
 * Formats to descriptor 2 through tq_vdprintf, holding nothing back between calls.
 */
#include "libtqx/printf/printf.h"

int tq_eprintf(const char *format, ...) {
    va_list va;
    va_start(va, format);
    const int count = tq_vdprintf(2, format, &va);
    va_end(va);
    return count;
}
