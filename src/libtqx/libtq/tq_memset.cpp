/*
 * Sets n bytes to the low byte of c and returns s.
 */
#include "libtqx/libtq/libtq.h"

void *tq_memset(void *s, int c, size_t n) {
    unsigned char *bytes = static_cast<unsigned char *>(s);
    for (size_t index = 0; index < n; ++index)
        bytes[index] = static_cast<unsigned char>(c);
    return s;
}
