/*
 * Prints in decimal, since a set of ten digits makes the radix 10.
 */
#include "libtqx/printf/printf.h"

int tq_dprintul(int fd, uint64_t n) {
    return tq_dprintul_base(fd, n, "0123456789");
}
