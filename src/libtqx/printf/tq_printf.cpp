/*
 * Formats to descriptor 1 without stdio, so text still held in a stdio buffer may appear later.
 */
#include "libtqx/printf/printf.h"

int tq_printf(const char *format, ...) {
    va_list va;
    va_start(va, format);
    const int count = tq_vdprintf(1, format, &va);
    va_end(va);
    return count;
}
