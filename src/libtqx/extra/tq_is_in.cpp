/*
 * Reduces the index from tq_strchri to yes or no; index 0 is a match.
 */
#include "libtqx/extra/extra.h"

int tq_is_in(const char *str, char c) {
    return tq_strchri(str, c) >= 0;
}
