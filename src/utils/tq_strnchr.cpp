/*
 * Hands the search to tq_strchri and returns its index unchanged.
 */
#include "libtqx/extra/extra.h"
#include "utils/utils.h"

ssize_t tq_strnchr(const char *str, char c) {
    return tq_strchri(str, c);
}
