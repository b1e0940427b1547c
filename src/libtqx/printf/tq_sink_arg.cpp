/*
 * Picks the writer for one conversion character and takes the matching argument off the list. As
 * args is a pointer, each va_arg moves the caller's own list on, so the next directive reads the
 * next argument. The caller's types must match the format, or the read is undefined.
 */
#include "libtqx/printf/printf.h"

namespace {

// The length of a set is the radix, and a character's position in it is its value.
constexpr char kDecimal[] = "0123456789";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

int tq_sink_arg(t_tq_sink *sink, int arg, va_list *args) {
    switch (arg) {
        case 'd':
        case 'i':
            return tq_sink_l_base(sink, va_arg(*args, int), kDecimal);
        case 'X':
            return tq_sink_ul_base(sink, va_arg(*args, unsigned int), kUpperHex);
        case 'x':
            return tq_sink_ul_base(sink, va_arg(*args, unsigned int), kLowerHex);
        case 'u':
            return tq_sink_ul_base(sink, va_arg(*args, unsigned int), kDecimal);
        case 'c': {
            // A char passed through '...' is promoted to int, so it is read as int and narrowed
            // back.
            const char byte = static_cast<char>(va_arg(*args, int));
            tq_sink_put(sink, &byte, 1);
            return 1;
        }
        case 'S':
            return tq_sink_strtab(sink, va_arg(*args, char **));
        case 's':
            return tq_sink_str(sink, va_arg(*args, const char *));
        case '%':
            tq_sink_put(sink, "%", 1);
            return 1;
        case 'p':
            return tq_sink_ptr(sink, va_arg(*args, const void *));
        default:
            return 0;
    }
}
