/*
 * Scans forward byte by byte, so the lowest matching index wins.
 */
#include "libtqx/extra/extra.h"

ssize_t tq_strchri(const char *str, char c) {
    if (!str || !c) return -1;
    for (ssize_t index = 0; str[index]; ++index)
        if (str[index] == c) return index;
    return -1;
}
