/*
 * Writes out the held bytes and resets the length, so a second flush writes nothing.
 */
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"

int tq_sink_flush(t_tq_sink *sink, int count) {
    tq_write_all(sink->fd, sink->buf, sink->len);
    sink->len = 0;
    return count;
}
