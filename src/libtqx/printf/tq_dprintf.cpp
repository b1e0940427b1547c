/*
 * Passes its variable arguments to tq_vdprintf by pointer and returns the count.
 */
#include "libtqx/printf/printf.h"

int tq_dprintf(int fd, const char *format, ...) {
    va_list va;
    va_start(va, format);
    const int count = tq_vdprintf(fd, format, &va);
    va_end(va);
    return count;
}
