#include "utils/utils.h"

void tq_strshift(char *str, int shift) {
    if (shift >= 0) return;
    // Widened before negating, so the most negative int does not overflow.
    const size_t count = static_cast<size_t>(-static_cast<long long>(shift));
    // A count past the terminator empties the string rather than reading beyond it.
    for (size_t i = 0; i < count; ++i) {
        if (!str[i]) {
            str[0] = '\0';
            return;
        }
    }
    size_t i = 0;
    do {
        str[i] = str[i + count];
    } while (str[i++]);
}
