/*
 * Formats a signed number into a sink and flushes it even when the result is -1.
 */
#include "libtqx/printf/printf.h"

int tq_dprintl_base(int fd, int64_t n, const char *base) {
    t_tq_sink sink;
    tq_sink_init(&sink, fd);
    return tq_sink_flush(&sink, tq_sink_l_base(&sink, n, base));
}
