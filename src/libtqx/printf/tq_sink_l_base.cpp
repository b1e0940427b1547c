/*
 * Writes the sign itself and leaves the magnitude to tq_sink_ul_base.
 */
#include "libtqx/printf/printf.h"

int tq_sink_l_base(t_tq_sink *sink, int64_t n, const char *base) {
    if (!base) return -1;
    int count = 0;
    uint64_t magnitude = static_cast<uint64_t>(n);
    if (n < 0) {
        tq_sink_put(sink, "-", 1);
        count = 1;
        // Exact for the smallest value as well.
        magnitude = 0 - magnitude;
    }
    count += tq_sink_ul_base(sink, magnitude, base);
    // An invalid base adds -1, making the sum 0 after a '-' and -1 without one; both are returned
    // as -1.
    return count < 1 ? -1 : count;
}
