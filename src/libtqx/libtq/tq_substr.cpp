/*
 * Copies part of a string into a new one the caller frees, clamping start and len to the source.
 */
#include <cstdlib>
#include <cstring>

#include "libtqx/libtq/libtq.h"

char *tq_substr(const char *s, unsigned int start, size_t len) {
    if (!s) return nullptr;
    const size_t length = tq_strlen(s);
    const size_t from = start < length ? start : length;
    // Comparing against what remains avoids adding from and len, which could overflow: for
    // "hello", start 3 and len 10 copy 2 bytes, and start 9 copies none.
    const size_t count = len < length - from ? len : length - from;
    char *piece = static_cast<char *>(malloc(count + 1));
    if (!piece) return nullptr;
    memcpy(piece, s + from, count);
    piece[count] = '\0';
    return piece;
}
