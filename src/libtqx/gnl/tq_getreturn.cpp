/*
 * Copies one line off the front of a text: "ab\ncd" has its newline at index 2, so 3 bytes are
 * copied.
 */
#include "libtqx/extra/extra.h"
#include "libtqx/gnl/gnl.h"

char *tq_getreturn(const char *str) {
    const ssize_t newline = tq_strchri(str, '\n');
    // The largest size_t sets no limit, so the terminator ends the copy.
    if (newline < 0) return tq_strndup(str, static_cast<size_t>(-1));
    return tq_strndup(str, static_cast<size_t>(newline) + 1);
}
