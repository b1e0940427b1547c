#include <cstdlib>
#include <cstring>

#include "libtqx/extra/extra.h"

bool tq_text_reserve(char **text, size_t *capacity, size_t length, size_t needed) {
    if (needed <= *capacity) return true;
    // Doubling keeps a text built piece by piece linear in its final length.
    size_t grown = *capacity ? *capacity * 2 : 64;
    while (grown < needed)
        grown *= 2;
    char *bigger = static_cast<char *>(malloc(grown));
    if (!bigger) return false;
    if (*text) memcpy(bigger, *text, length);
    free(*text);
    *text = bigger;
    *capacity = grown;
    return true;
}
