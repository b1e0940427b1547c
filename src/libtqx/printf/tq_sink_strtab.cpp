/*
 * Puts the strings of a null-terminated table and counts their newlines too: "a" and "bc" give 5.
 */
#include "libtqx/printf/printf.h"

int tq_sink_strtab(t_tq_sink *sink, char **tab) {
    if (!tab) return 0;
    int count = 0;
    for (; *tab; ++tab) {
        count += tq_sink_str(sink, *tab) + 1;
        tq_sink_put(sink, "\n", 1);
    }
    return count;
}
