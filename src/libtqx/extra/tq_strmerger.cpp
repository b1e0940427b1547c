/*
 * Folds the pieces from left to right with tq_strjoin, keeping one intermediate string at a time.
 */
#include <cstdarg>
#include <cstdlib>

#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"

char *tq_strmerger(size_t arg_len, ...) {
    if (arg_len < 2) return nullptr;
    va_list pieces;
    va_start(pieces, arg_len);
    const char *first = va_arg(pieces, const char *);
    const char *second = va_arg(pieces, const char *);
    char *merged = tq_strjoin(first, second);
    // Four pieces take two rounds here; a null result ends the loop early.
    for (; merged && arg_len > 2; --arg_len) {
        char *longer = tq_strjoin(merged, va_arg(pieces, const char *));
        // Freed before the result is tested, so a failed join leaves no intermediate behind.
        free(merged);
        merged = longer;
    }
    va_end(pieces);
    return merged;
}
