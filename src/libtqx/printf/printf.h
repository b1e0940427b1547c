#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Formatted output with the conversions c s p d i u x X % S (digits after '%' are read over). A
// '%' that starts no directive, an unfinished one at the end of the format included, is written
// as text; %S of a null table writes nothing. Each returns the number of bytes handed to write(),
// or -1 (null format, invalid conversion). The shell writes through tq_printf and tq_eprintf;
// tq_dprintf is kept for the interface.
int tq_printf(const char *format, ...);
int tq_eprintf(const char *format, ...);
int tq_dprintf(int fd, const char *format, ...);
int tq_vdprintf(int fd, const char *format, va_list *va);

// Length of the directive at `str` ('%', digits, conversion); 0 when none starts there.
int tq_skipflag(const char *str);
// 1 when `c` is a conversion character, else 0.
int tq_isarg(int c);

// Kept for the interface: the writers above format through the sink below, and the shell calls
// none of these; their tests keep them working.

// Writes one directive; -1 when `flag` does not start one.
int tq_dprintflag(int fd, const char *flag, va_list *va);
// Writes one conversion; 0 for a character outside the set.
int tq_dprintarg(int fd, int arg, va_list *args);

// One write of `c`; always 1.
int tq_putchar_fd_p(int fd, char c);
// "(null)" for a null `str`.
int tq_putstr_fd_p(int fd, const char *str);
// Digits of `n` in the digit set `base`; -1 (nothing written) for an invalid set.
int tq_dprintul_base(int fd, uint64_t n, const char *base);
// '-' and the magnitude for a negative `n`; -1 for an invalid set (a '-' already out stays).
int tq_dprintl_base(int fd, int64_t n, const char *base);
// `n` in decimal, lower-case and upper-case hexadecimal; the number of digits.
int tq_dprintul(int fd, uint64_t n);
int tq_dprintx(int fd, uint32_t n);
int tq_dprint_upperx(int fd, uint32_t n);
// "(nil)" for null, else "0x" and lower-case hexadecimal digits.
int tq_dprintptr(int fd, const void *ptr);
// Each string of `tab` followed by a newline; 0 for a null table.
int tq_dprintstrtab(int fd, char **tab);

// The buffer behind every writer above: bytes collect on the calling writer's own stack and leave
// through tq_write_all when it fills and when the writer ends, so a short message is one write.
// Nothing is shared between calls, which keeps the writers async-signal-safe.

typedef struct s_tq_sink {
    int fd;
    size_t len;
    char buf[4096];
} t_tq_sink;

// Empties `sink` and aims it at `fd`.
void tq_sink_init(t_tq_sink *sink, int fd);
// Appends `len` bytes, writing out whenever the buffer fills; a block larger than the buffer goes
// out directly after what is held.
void tq_sink_put(t_tq_sink *sink, const char *bytes, size_t len);
// Writes out what `sink` holds and returns `count`, so a writer can end on one call.
int tq_sink_flush(t_tq_sink *sink, int count);

// The conversions into a sink; same results as their tq_dprint* counterparts.
int tq_sink_flag(t_tq_sink *sink, const char *flag, va_list *va);
int tq_sink_arg(t_tq_sink *sink, int arg, va_list *args);
int tq_sink_str(t_tq_sink *sink, const char *str);
int tq_sink_ul_base(t_tq_sink *sink, uint64_t n, const char *base);
int tq_sink_l_base(t_tq_sink *sink, int64_t n, const char *base);
int tq_sink_ptr(t_tq_sink *sink, const void *ptr);
int tq_sink_strtab(t_tq_sink *sink, char **tab);
