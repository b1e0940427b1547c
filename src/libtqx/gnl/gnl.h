#pragma once

// Kept for the interface: the shell calls none of these. Standard input has one reader,
// input/ (for Readline and the here-document reader alike); their tests keep them working.

// The next line read from `fd` (newline kept, when it has one), owned by the caller; null at end
// of input, after a failed read with nothing pending, or when memory runs out. Text read beyond the
// line is kept in one stash shared by every descriptor.
char *get_next_line(int fd);

// Steps of get_next_line, exposed for its tests.

// New 43-byte chunk holding at most 42 bytes read from `fd`; null at end of input, on a read
// error or when memory runs out. A read interrupted by a signal is made again.
char *tq_getstash(int fd);
// Chunks from `fd` joined until the text holds a newline or the input ends; null if nothing came.
char *tq_getline(int fd);
// New copy of `str` up to and including its first newline (all of it without one); null for a
// null or empty `str`.
char *tq_getreturn(const char *str);
// New copy of what follows the first newline of `str`; null when nothing follows it.
char *tq_getextra(const char *str);
