/*
 * Frees the strings before the table, which holds the pointers to them.
 */
#include <cstdlib>

#include "libtqx/extra/extra.h"

void tq_freer_tab(char **tab) {
    if (!tab) return;
    for (char **entry = tab; *entry; ++entry)
        free(*entry);
    free(tab);
}
