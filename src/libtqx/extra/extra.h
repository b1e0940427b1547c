#pragma once

#include <sys/types.h>
#include <cstddef>

// Index of the first `c` in `str`; -1 when absent, when `str` is null or `c` is NUL.
ssize_t tq_strchri(const char *str, char c);
// `s1` then `s2` in a new string; a null side counts as empty. On success BOTH inputs are
// released; on failure null is returned and both stay the caller's.
char *tq_strfjoin(char *s1, char *s2);
// Copy of the first `n` bytes of `src` (all of a shorter one). An EMPTY or null `src` gives null.
char *tq_strndup(const char *src, size_t n);
// 1 when `c` occurs before the terminator of `str`, else 0 (0 for NUL and for a null `str`).
int tq_is_in(const char *str, char c);
// 1 when every byte of `str` equals `c` (1 for the empty string), else 0; 0 for null.
int tq_contain_only(const char *str, char c);
// 1 when every byte of `str` occurs in `to_find` (1 for the empty string), else 0; 0 for null.
int tq_contain_only_str(const char *str, const char *to_find);

// Releases every string of a null-terminated table, then the table; null is ignored.
void tq_freer_tab(char **tab);
// tq_freer_tab on each of the `len` tables that follow.
void tq_freer_tab_ultimate(size_t len, ...);
// free() on each of the `len` pointers that follow. Kept for the interface: the shell does not
// call it (its temporaries have owners).
void tq_freer_ultimate(size_t len, ...);
// Makes the heap text `*text` (`*capacity` bytes, the first `length` of them in use; null and 0 to
// begin with) hold at least `needed` bytes, moving it when it must grow. False when memory runs
// out; the text is then left as it was.
bool tq_text_reserve(char **text, size_t *capacity, size_t length, size_t needed);
// New concatenation of the `arg_len` strings that follow (never released); null when a piece is
// null, when memory runs out, or when `arg_len` is below 2 (no argument is read then).
char *tq_strmerger(size_t arg_len, ...);
