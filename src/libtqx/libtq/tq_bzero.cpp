/*
 * Zeroes n bytes by handing them to tq_memset with the value 0.
 */
#include "libtqx/libtq/libtq.h"

void tq_bzero(void *s, size_t n) {
    tq_memset(s, 0, n);
}
