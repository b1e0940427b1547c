/*
 * Sends a string through a sink; the count is its length even when the write fails.
 */
#include "libtqx/printf/printf.h"

int tq_putstr_fd_p(int fd, const char *str) {
    t_tq_sink sink;
    tq_sink_init(&sink, fd);
    return tq_sink_flush(&sink, tq_sink_str(&sink, str));
}
