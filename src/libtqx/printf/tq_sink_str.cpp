/*
 * Puts a string and returns its length; null is replaced before measuring, so it counts 6.
 */
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"

int tq_sink_str(t_tq_sink *sink, const char *str) {
    if (!str) str = "(null)";
    const size_t length = tq_strlen(str);
    tq_sink_put(sink, str, length);
    return static_cast<int>(length);
}
