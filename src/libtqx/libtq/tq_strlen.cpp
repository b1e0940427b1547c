#include <cstring>

#include "libtqx/libtq/libtq.h"

size_t tq_strlen(const char *s) {
    // The C library's scan takes whole words at a time; the stages measure lines of any length.
    return s ? std::strlen(s) : 0;
}
