/*
 * Measures a directive without reading arguments: "%05d" gives 4, while "%-d" gives 0 because only
 * digits may stand in between.
 */
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"

int tq_skipflag(const char *str) {
    if (str[0] != '%') return 0;
    int index = 1;
    while (tq_isdigit(str[index]))
        ++index;
    return tq_isarg(str[index]) ? index + 1 : 0;
}
