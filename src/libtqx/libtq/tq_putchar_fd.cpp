/*
 * Writes one byte through tq_write_all, which keeps errno and drops any error.
 */
#include "libtqx/libtq/libtq.h"

void tq_putchar_fd(char c, int fd) {
    tq_write_all(fd, &c, 1);
}
