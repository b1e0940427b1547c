#include <cstdlib>
#include <cstring>

#include "libtqx/extra/extra.h"

char *tq_strndup(const char *src, size_t n) {
    // The line reader counts on an empty source giving null, not an empty string.
    if (!src || !*src) return nullptr;
    size_t length = 0;
    while (length < n && src[length])
        ++length;
    char *copy = static_cast<char *>(malloc(length + 1));
    if (!copy) return nullptr;
    memcpy(copy, src, length);
    copy[length] = '\0';
    return copy;
}
