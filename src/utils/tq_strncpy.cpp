#include "utils/utils.h"

size_t tq_strncpy(char *dst, const char *src, size_t n) {
    // Bytes are copied whatever they are: a NUL inside the range does not stop the copy.
    for (size_t i = 0; i < n; ++i)
        dst[i] = src[i];
    return n;
}
