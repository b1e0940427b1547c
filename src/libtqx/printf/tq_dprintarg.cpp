/*
 * Formats one conversion into a stack sink, then flushes it to fd.
 */
#include "libtqx/printf/printf.h"

int tq_dprintarg(int fd, int arg, va_list *args) {
    t_tq_sink sink;
    tq_sink_init(&sink, fd);
    return tq_sink_flush(&sink, tq_sink_arg(&sink, arg, args));
}
