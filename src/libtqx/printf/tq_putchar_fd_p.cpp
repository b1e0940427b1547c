/*
 * Wraps tq_putchar_fd and returns 1 even when the write fails.
 */
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"

int tq_putchar_fd_p(int fd, char c) {
    tq_putchar_fd(c, fd);
    return 1;
}
