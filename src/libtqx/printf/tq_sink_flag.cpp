#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"

int tq_sink_flag(t_tq_sink *sink, const char *flag, va_list *va) {
    const int length = tq_skipflag(flag);
    if (length == 0) return -1;
    // The digits between '%' and the conversion have no effect.
    return tq_sink_arg(sink, flag[length - 1], va);
}
