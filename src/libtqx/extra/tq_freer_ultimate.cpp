/*
 * Frees as many pointers as `len` says; nothing else marks the end of the arguments.
 */
#include <cstdarg>
#include <cstdlib>

#include "libtqx/extra/extra.h"

void tq_freer_ultimate(size_t len, ...) {
    va_list blocks;
    va_start(blocks, len);
    for (size_t index = 0; index < len; ++index)
        free(va_arg(blocks, void *));
    va_end(blocks);
}
