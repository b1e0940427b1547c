/*
 * Formats into a sink and flushes it; an invalid base leaves it empty.
 */
#include "libtqx/printf/printf.h"

int tq_dprintul_base(int fd, uint64_t n, const char *base) {
    t_tq_sink sink;
    tq_sink_init(&sink, fd);
    return tq_sink_flush(&sink, tq_sink_ul_base(&sink, n, base));
}
