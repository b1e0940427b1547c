/*
 * Gathers the lines of a table in one sink, which empties itself whenever it fills.
 */
#include "libtqx/printf/printf.h"

int tq_dprintstrtab(int fd, char **tab) {
    t_tq_sink sink;
    tq_sink_init(&sink, fd);
    return tq_sink_flush(&sink, tq_sink_strtab(&sink, tab));
}
