#pragma once

#include <cstddef>

// The shell's one buffered writer: a built-in's output, the here-document being stored, the
// prompts and the display gathered for standard output. Text collects here and leaves in few
// writes, in the order it was put. After the first failed write nothing more is written, and that
// failure is kept for the owner's message (an owner that goes on writing clears `error`).
typedef struct s_out {
    int fd;
    int error;  // errno of the first failed write; 0 while every write went through
    size_t len;
    size_t size;  // of the buffer
    char *buf;    // `own`, or storage the owner gave
    char own[4096];
} t_out;

// Empties `out` and aims it at `fd`, with a buffer of its own.
void tq_out_init(t_out *out, int fd);
// The same with the owner's `size` bytes at `storage` as the buffer (kept while `out` is used).
void tq_out_init_with(t_out *out, int fd, char *storage, size_t size);
// Appends `len` bytes; a block larger than the buffer goes out directly after what is held.
void tq_out_put(t_out *out, const char *bytes, size_t len);
// Appends the string `s`; a null `s` adds nothing.
void tq_out_str(t_out *out, const char *s);
// Writes out what `out` holds; 0, or the errno of the first failure.
int tq_out_flush(t_out *out);
// Writes out what is held and gives the built-in's result: 0, or 1 when a write failed. A failure
// is reported on standard error as "tarvoline: NAME: write error: REASON\n", except a reader that
// went away (EPIPE): it stopped reading, which is no fault of the command.
int tq_out_end(t_out *out, const char *name);
