/*
 * The sixteen-digit set makes the radix 16; n widens to 64 bits unchanged.
 */
#include "libtqx/printf/printf.h"

int tq_dprintx(int fd, uint32_t n) {
    return tq_dprintul_base(fd, n, "0123456789abcdef");
}
