/*
 * Looks up each byte with tq_is_in, so an empty `to_find` accepts only an empty `str`.
 */
#include "libtqx/extra/extra.h"

int tq_contain_only_str(const char *str, const char *to_find) {
    if (!str || !to_find) return 0;
    for (; *str; ++str)
        if (!tq_is_in(to_find, *str)) return 0;
    return 1;
}
