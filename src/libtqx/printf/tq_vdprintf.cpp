#include "libtqx/printf/printf.h"

namespace {

// Ordinary bytes from `str` up to the next directive or the terminator. The first byte always
// counts as ordinary, so a '%' that starts no directive goes out as text.
int tq_dprintseg(t_tq_sink *sink, const char *str) {
    int length = 1;
    while (str[length] && tq_skipflag(str + length) == 0)
        ++length;
    tq_sink_put(sink, str, static_cast<size_t>(length));
    return length;
}

}  // namespace

int tq_vdprintf(int fd, const char *format, va_list *va) {
    if (!format) return -1;
    t_tq_sink sink;
    tq_sink_init(&sink, fd);
    int count = 0;
    while (*format) {
        const int directive = tq_skipflag(format);
        if (directive == 0) {
            const int written = tq_dprintseg(&sink, format);
            count += written;
            format += written;
            continue;
        }
        const int written = tq_sink_flag(&sink, format, va);
        // Bytes already formatted still go out.
        if (written < 0) return tq_sink_flush(&sink, -1);
        count += written;
        format += directive;
    }
    return tq_sink_flush(&sink, count);
}
