/*
 * Counts the bytes before the terminator and takes null as length 0.
 */
#include "libtqx/libtq/libtq.h"

size_t tq_strlen(const char *s) {
    if (!s) return 0;
    size_t length = 0;
    while (s[length])
        ++length;
    return length;
}
