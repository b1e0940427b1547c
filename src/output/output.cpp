#include "output/output.h"

#include <cerrno>
#include <cstring>

#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"

namespace {

void send(t_out *out, const char *bytes, size_t len) {
    if (out->error == 0) out->error = tq_write_checked(out->fd, bytes, len);
}

}  // namespace

void tq_out_init(t_out *out, int fd) {
    tq_out_init_with(out, fd, out->own, sizeof out->own);
}

void tq_out_init_with(t_out *out, int fd, char *storage, size_t size) {
    out->fd = fd;
    out->error = 0;
    out->len = 0;
    out->size = size;
    out->buf = storage;
}

void tq_out_put(t_out *out, const char *bytes, size_t len) {
    if (len <= out->size - out->len) {
        memcpy(out->buf + out->len, bytes, len);
        out->len += len;
        return;
    }
    (void)tq_out_flush(out);
    if (len >= out->size) {
        send(out, bytes, len);
        return;
    }
    memcpy(out->buf, bytes, len);
    out->len = len;
}

void tq_out_str(t_out *out, const char *s) {
    if (s) tq_out_put(out, s, tq_strlen(s));
}

int tq_out_flush(t_out *out) {
    if (out->len > 0) send(out, out->buf, out->len);
    out->len = 0;
    return out->error;
}

int tq_out_end(t_out *out, const char *name) {
    const int error = tq_out_flush(out);
    if (error == 0) return 0;
    if (error != EPIPE) tq_eprintf("tarvoline: %s: write error: %s\n", name, strerror(error));
    return 1;
}
