/*
 * Frees the first len entries of a table and then the table itself; the null it returns can be
 * stored over the old pointer.
 */
#include <cstdlib>

#include "libtqx/libtq/libtq.h"

void *tq_cancel(void **tab, size_t len) {
    if (!tab) return nullptr;
    for (size_t index = 0; index < len; ++index)
        free(tab[index]);
    free(tab);
    return nullptr;
}
