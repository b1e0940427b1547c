/*
 * Appends bytes that fit and otherwise flushes first, which keeps the output in order.
 */
#include <cstring>

#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"

void tq_sink_put(t_tq_sink *sink, const char *bytes, size_t len) {
    const size_t room = sizeof(sink->buf) - sink->len;
    if (len <= room) {
        memcpy(sink->buf + sink->len, bytes, len);
        sink->len += len;
        return;
    }
    tq_sink_flush(sink, 0);
    if (len >= sizeof(sink->buf)) {
        tq_write_all(sink->fd, bytes, len);
        return;
    }
    // With 4000 bytes held, 200 more exceed the room of 96: the 4000 go out and the 200 start the
    // buffer again.
    memcpy(sink->buf, bytes, len);
    sink->len = len;
}
