/*
 * Writes a string without its terminator; null writes nothing.
 */
#include "libtqx/libtq/libtq.h"

void tq_putstr_fd(const char *s, int fd) {
    if (s) tq_write_all(fd, s, tq_strlen(s));
}
