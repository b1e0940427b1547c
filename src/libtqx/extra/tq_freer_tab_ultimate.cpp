/*
 * Hands each variadic argument to tq_freer_tab, so a null table is skipped and does not end the
 * walk.
 */
#include <cstdarg>

#include "libtqx/extra/extra.h"

void tq_freer_tab_ultimate(size_t len, ...) {
    va_list tables;
    va_start(tables, len);
    for (size_t index = 0; index < len; ++index)
        tq_freer_tab(va_arg(tables, char **));
    va_end(tables);
}
