/*
 * Sets only the descriptor and the length; buf stays uninitialised because bytes past len are not
 * read.
 */
#include "libtqx/printf/printf.h"

void tq_sink_init(t_tq_sink *sink, int fd) {
    sink->fd = fd;
    sink->len = 0;
}
