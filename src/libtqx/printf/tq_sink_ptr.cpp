/*
 * Writes a pointer in hexadecimal; the count includes the prefix, so 0xff returns 4.
 */
#include <cstdint>

#include "libtqx/printf/printf.h"

int tq_sink_ptr(t_tq_sink *sink, const void *ptr) {
    if (!ptr) {
        tq_sink_put(sink, "(nil)", 5);
        return 5;
    }
    tq_sink_put(sink, "0x", 2);
    return 2 + tq_sink_ul_base(sink, reinterpret_cast<uintptr_t>(ptr), "0123456789abcdef");
}
