/*
 * Finds the first c in s; the match is tested before the terminator, so looking for '\0' returns
 * the end of the string.
 */
#include "libtqx/libtq/libtq.h"

char *tq_strchr(const char *s, int c) {
    if (!s) return nullptr;
    const char wanted = static_cast<char>(c);
    for (;; ++s) {
        if (*s == wanted) return const_cast<char *>(s);
        if (!*s) return nullptr;
    }
}
