#include "libtqx/extra/extra.h"
#include "libtqx/gnl/gnl.h"
#include "libtqx/libtq/libtq.h"

char *tq_getextra(const char *str) {
    const ssize_t newline = tq_strchri(str, '\n');
    if (newline < 0) return nullptr;
    // An empty remainder gives null, so the stash is never an empty string.
    return tq_strndup(str + newline + 1, tq_strlen(str));
}
