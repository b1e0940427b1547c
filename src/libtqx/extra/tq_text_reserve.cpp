#include <cstdlib>
#include <cstring>

#include "libtqx/extra/extra.h"

bool tq_text_reserve(char **text, size_t *capacity, size_t length, size_t needed) {
    // realloc moves the whole block when it must: the length in use needs no copy of its own.
    (void)length;
    if (needed <= *capacity) return true;
    // Doubling keeps a text built piece by piece linear in its final length.
    size_t grown = *capacity ? *capacity * 2 : 64;
    while (grown < needed)
        grown *= 2;
    // The block may grow where it stands; on failure the text stays as it was.
    char *bigger = static_cast<char *>(realloc(*text, grown));
    if (!bigger) return false;
    *text = bigger;
    *capacity = grown;
    return true;
}
