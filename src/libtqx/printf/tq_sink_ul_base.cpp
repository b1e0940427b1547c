#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"

namespace {

// 1 when some character of `base` occurs again later in it.
bool tq_isdup(const char *base) {
    for (size_t index = 0; base[index]; ++index)
        for (size_t later = index + 1; base[later]; ++later)
            if (base[index] == base[later]) return true;
    return false;
}

// Length of a valid digit set (two characters at least, none repeated), else 0.
size_t tq_base_size(const char *base) {
    const size_t length = tq_strlen(base);
    if (length < 2 || tq_isdup(base)) return 0;
    return length;
}

}  // namespace

int tq_sink_ul_base(t_tq_sink *sink, uint64_t n, const char *base) {
    const size_t radix = tq_base_size(base);
    if (radix == 0) return -1;
    // 64 digits are enough for base 2, the smallest.
    char digits[64];
    size_t first = sizeof(digits);
    do {
        digits[--first] = base[n % radix];
        n /= radix;
    } while (n);
    const size_t count = sizeof(digits) - first;
    tq_sink_put(sink, digits + first, count);
    return static_cast<int>(count);
}
