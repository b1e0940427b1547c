#pragma once

#include <sys/types.h>
#include <cstddef>

#include "libtqx/libtq/list.h"

// Character classes and numbers.

// 1 for the ASCII digits 0 to 9, else 0.
int tq_isdigit(int c);
// 1 for an ASCII digit or letter, else 0. Kept for the interface: the shell does not call it.
int tq_isalnum(int c);
// Decimal value at the start of `nptr` (blanks, one sign, digits), wrapping silently.
// A null `nptr` gives 0.
int tq_atoi(const char *nptr);
// New heap text of `n` in decimal; null when it cannot be allocated.
char *tq_itoa(int n);

// Measuring, searching and comparing; nothing is allocated.

// Bytes before the terminator; 0 for null.
size_t tq_strlen(const char *s);
// First byte of `s` equal to (char)c, the terminator for c = NUL; null when absent or `s` is null.
// Kept for the interface: the shell searches with tq_strchri.
char *tq_strchr(const char *s, int c);
// Signed-byte difference of the first differing bytes, 0 when equal. Null sorts as the empty
// string.
int tq_strcmp(const char *s1, const char *s2);
// Like tq_strcmp over at most `n` bytes, but as unsigned byte values. Null sorts as empty.
int tq_strncmp(const char *s1, const char *s2, size_t n);
// First occurrence of `little` wholly inside the first `len` bytes of `big`; `big` for an empty
// `little`; null when absent or either is null.
char *tq_strnstr(const char *big, const char *little, size_t len);

// Building strings; every result is a new heap string owned by the caller.

// Copy of `s`; null when `s` is null or memory runs out.
char *tq_strdup(const char *s);
// At most `len` bytes of `s` from `start` (empty when `start` is past the end); null for a null
// `s` or when memory runs out.
char *tq_substr(const char *s, unsigned int start, size_t len);
// `s1` followed by `s2`; null when either is null or memory runs out. Inputs untouched.
char *tq_strjoin(const char *s1, const char *s2);
// Table of the non-empty pieces of `s` between bytes `c`; null for a null `s` or when memory runs
// out (nothing is left behind).
char **tq_split(const char *s, char c);
// Releases entries 0 to len-1 of `tab`, then `tab`; always null.
void *tq_cancel(void **tab, size_t len);

// Memory.

// Zero-filled block of nmemb * size bytes; null on overflow or when memory runs out.
void *tq_calloc(size_t nmemb, size_t size);
// Sets the first `n` bytes of `s` to the low byte of `c`; returns `s`.
void *tq_memset(void *s, int c, size_t n);
// Sets the first `n` bytes of `s` to 0.
void tq_bzero(void *s, size_t n);

// Unformatted output: the byte or string first, the descriptor last. Write errors are ignored,
// except by tq_write_checked.

// Writes the bytes of `buf` to `fd`, retrying short and interrupted writes; async-signal-safe.
void tq_write_all(int fd, const char *buf, size_t len);
// Like tq_write_all, but gives 0 when every byte went out, else the errno of the write that failed
// (EIO for a write that took nothing); what went out before the failure stays written.
[[nodiscard]] int tq_write_checked(int fd, const char *buf, size_t len);
// One write of the byte `c`.
void tq_putchar_fd(char c, int fd);
// The bytes of `s` in one write; a null `s` writes nothing.
void tq_putstr_fd(const char *s, int fd);
// `s` and a newline, together in one write unless `s` is long; a null `s` writes nothing at all.
void tq_putendl_fd(const char *s, int fd);

// Lists. `del` releases one element.

// New node holding `content`; null when memory runs out.
t_list *tq_lstnew(void *content);
// Number of nodes from `lst` to the end; 0 for null.
int tq_lstsize(t_list *lst);
// Last node reached from `lst`; null for null.
t_list *tq_lstlast(t_list *lst);
// Appends `node` (its own `next` untouched); nothing happens when `lst` or `node` is null.
void tq_lstadd_back(t_list **lst, t_list *node);
// Releases the node's content with `del` (when not null), then the node; the next node is not
// touched. Nothing happens when `lst` or `del` is null.
void tq_lstdelone(t_list *lst, void (*del)(void *));
// Releases every node from the head and leaves the head null; with a null `lst` or `del` the list
// stays intact.
void tq_lstclear(t_list **lst, void (*del)(void *));
