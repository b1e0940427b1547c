/*
 * Formats one directive into a sink; a -1 passes through the flush unchanged.
 */
#include "libtqx/printf/printf.h"

int tq_dprintflag(int fd, const char *flag, va_list *va) {
    t_tq_sink sink;
    tq_sink_init(&sink, fd);
    return tq_sink_flush(&sink, tq_sink_flag(&sink, flag, va));
}
