/*
 * Stops at the first byte that differs, so an empty string passes without a comparison.
 */
#include "libtqx/extra/extra.h"

int tq_contain_only(const char *str, char c) {
    if (!str) return 0;
    for (; *str; ++str)
        if (*str != c) return 0;
    return 1;
}
