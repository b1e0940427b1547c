/*
 * Concatenates two strings into a new block the caller frees; null when either is null or malloc
 * fails.
 */
#include <cstdlib>
#include <cstring>

#include "libtqx/libtq/libtq.h"

char *tq_strjoin(const char *s1, const char *s2) {
    if (!s1 || !s2) return nullptr;
    const size_t length1 = tq_strlen(s1);
    const size_t length2 = tq_strlen(s2);
    char *joined = static_cast<char *>(malloc(length1 + length2 + 1));
    if (!joined) return nullptr;
    memcpy(joined, s1, length1);
    // The extra byte is the terminator of s2, which ends the joined string.
    memcpy(joined + length1, s2, length2 + 1);
    return joined;
}
