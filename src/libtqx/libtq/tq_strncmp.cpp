/*
 * Compares at most n bytes and returns their difference as unsigned values.
 */
#include "libtqx/libtq/libtq.h"

int tq_strncmp(const char *s1, const char *s2, size_t n) {
    if (n == 0) return 0;
    if (!s1) s1 = "";
    if (!s2) s2 = "";
    size_t index = 0;
    // Stopping at n - 1 leaves index on a byte that may be compared; an n of 0 would wrap here,
    // hence the early return.
    while (s1[index] == s2[index] && index < n - 1 && s1[index])
        ++index;
    return static_cast<unsigned char>(s1[index]) - static_cast<unsigned char>(s2[index]);
}
