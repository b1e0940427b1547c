#pragma once

// The tools the stages share: quote-aware text tools, program lookup, the descriptor slots of a
// command, the number check of `exit`, the report of an allocation failure, and the chaining of a
// hook several modules set. The owner the stages keep their temporary strings in comes with this
// header.

#include <sys/types.h>
#include <cstddef>
#include <string_view>

#include "libtqx/libtq/list.h"
#include "utils/heap_str.h"

// Quote-aware text tools. Nothing here prints; a backslash is an ordinary character.

// True for the characters of the shell's operators (`<`, `>`, `|`) where they stand outside
// quotes.
constexpr bool tq_is_operator(char c) {
    return c == '<' || c == '>' || c == '|';
}

// A set of bytes a scan stops at. The terminator is always in it, so no scan runs past the end.
struct t_byte_set {
    bool has[256];
};

constexpr t_byte_set tq_byte_set(std::string_view bytes) {
    t_byte_set set{};
    for (char c : bytes)
        set.has[static_cast<unsigned char>(c)] = true;
    set.has[0] = true;
    return set;
}

// Index of the first byte at or after `at` that is in `stops`. The stages walk long lines made
// mostly of bytes that matter to none of them: one table look-up each, four to a round, and no
// byte read past the one that stops the scan.
inline size_t tq_skip_to(const char *str, size_t at, const t_byte_set &stops) {
    auto stops_at = [&](size_t i) { return stops.has[static_cast<unsigned char>(str[i])]; };
    for (;; at += 4) {
        if (stops_at(at)) return at;
        if (stops_at(at + 1)) return at + 1;
        if (stops_at(at + 2)) return at + 2;
        if (stops_at(at + 3)) return at + 3;
    }
}

inline constexpr t_byte_set kSingleQuoteEnd = tq_byte_set("'");
inline constexpr t_byte_set kDoubleQuoteEnd = tq_byte_set("\"");

// Index of the quote that closes the stretch the quote at `open` begins, or of the terminator
// when the stretch is left open. Quoted stretches are short: a scan of its own beats a call.
inline size_t tq_quote_end(const char *str, size_t open) {
    return tq_skip_to(str, open + 1, str[open] == '\'' ? kSingleQuoteEnd : kDoubleQuoteEnd);
}

// Quote state at position `n` of `str`: 0 outside quotes, 1 in single, 2 in double quotes.
int tq_is_in_quote(const char *str, size_t n);
// Quote state after the character `c`, given the state before it: one step of tq_is_in_quote, for
// stages that walk a line once instead of asking position by position.
int tq_quote_step(int quote_state, char c);
// Index of the first byte of `stops` at or after `at` that stands outside quotes, `at` itself
// being outside quotes, or else of the terminator. `stops` holds both quote characters: quoted
// stretches are passed over whole. *left_open, when given, tells whether the text ends inside
// quotes (the index is then the terminator's).
size_t tq_skip_unquoted(const char *str, size_t at, const t_byte_set &stops,
                        bool *left_open = nullptr);
// Index of the first `c` at or after `at` that stands outside quotes, `at` itself being outside
// quotes, or else of the terminator (a quote left open runs to it). `c` is no quote character;
// the NUL character finds the terminator.
size_t tq_find_unquoted(const char *str, size_t at, char c);
// New table of the pieces of `s` between separators `c` standing outside quotes (quotes kept, no
// empty pieces); null for a null `s` or when memory runs out (nothing left behind).
char **tq_split_quoted(const char *s, char c);
// Number of pieces tq_split_quoted makes of `str`.
size_t tq_seglen_quoted(const char *str, char c);
// Removes matching quote pairs from `str` in place; returns `str`.
char *tq_quote_remover(char *str);
// Index of the first `c` in `str`, or -1 (also for NUL): tq_strchri under the name the stages use.
ssize_t tq_strnchr(const char *str, char c);
// 1 when `str` holds nothing but spaces (0x20), else 0.
int tq_str_is_empty(const char *str);

// Kept for the interface: no stage calls these any more (the stages that used them now copy or
// compact their text as they walk it); their tests keep them working.

// A negative `shift` removes the first -shift characters of `str` in place; otherwise nothing.
void tq_strshift(char *str, int shift);
// New string: `str` with [start, stop) replaced by `fill`; null when memory runs out.
char *tq_strreplace(const char *str, const char *fill, size_t start, size_t stop);
// Copies exactly `n` bytes, no terminator; returns `n`. Used by tq_strreplace only.
size_t tq_strncpy(char *dst, const char *src, size_t n);

// Program lookup.

// New heap path of the program `name` names (a typed path, or found through PATH in `env`);
// null after printing why, with errno ENOENT when there is no such program, EACCES when it may
// not be run, ENOMEM when memory ran out.
char *tq_get_executable(t_list **env, const char *name);
char *tq_get_executable_with_path(const char *name);
char *tq_get_executable_without_path(t_list **env, const char *name);

// Descriptor slots: the pairs fd_in and fd_out of a command, -1 where empty.

// Adds `fd` to a slot pair: slot 0 when it is empty (-1), else slot 1.
void tq_add_fd(int *fds, int fd);
// Closes `fd` unless it is one of the shell's standard descriptors (0 to 2) or an empty slot
// (-1); true when it was closed. Async-signal-safe, for a child between fork and exec.
bool tq_close_unless_std(int fd);
// Closes the descriptors above 2 of a slot pair and empties those slots, so each is closed once.
void tq_closer(int *fds);

// The number check of `exit`.

// 0 a 32-bit number (blanks, sign, digits), 1 not a number, 2 out of range.
int tq_atoi_check(const char *nptr);
// 1 for the blanks tq_atoi_check skips (space, \t, \n, \v, \f, \r), else 0; echo skips the same.
int tq_isspace(char c);

// Failure reports: every stage that runs out of memory says so through here.

// Writes "tarvoline: malloc failed" and a newline on standard error, in one write.
void tq_malloc_failed(void);
// The same words without the newline, on standard output: how a failed rebuild of the exit-code
// text reports itself.
void tq_malloc_failed_on_stdout(void);
