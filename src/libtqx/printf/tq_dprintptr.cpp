/*
 * Collects prefix and digits in one sink so that they leave together.
 */
#include "libtqx/printf/printf.h"

int tq_dprintptr(int fd, const void *ptr) {
    t_tq_sink sink;
    tq_sink_init(&sink, fd);
    return tq_sink_flush(&sink, tq_sink_ptr(&sink, ptr));
}
