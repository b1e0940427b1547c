/*
 * Copies a string, terminator included, into memory the caller frees; null for null input or a
 * failed malloc.
 */
#include <cstdlib>
#include <cstring>

#include "libtqx/libtq/libtq.h"

char *tq_strdup(const char *s) {
    if (!s) return nullptr;
    const size_t size = tq_strlen(s) + 1;
    char *copy = static_cast<char *>(malloc(size));
    if (copy) memcpy(copy, s, size);
    return copy;
}
