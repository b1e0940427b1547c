#pragma once

#include <cstddef>

#include "data/data.h"

// Descriptor of the piece's last input redirection (file or here-document), -1 when it has none,
// -2 when the piece must be dropped (after its message). Unless -2, the input redirection words
// have been removed from `line` in place.
int tq_infile(t_data *data, char *line);
// Descriptor of a memory file holding the whole here-document ended by `stop`, rewound to its
// start; -2 when it cannot be made or the reading was interrupted (by Ctrl-C).
int tq_heredoc(t_data *data, const char *stop);
// Number of here-documents read or thrown away since the shell started.
size_t tq_heredoc_count(void);
// 1 when the last document's reading was interrupted (Ctrl-C), else 0.
int tq_heredoc_interrupted(void);
// Reads and throws away the documents of `text` (a piece, or a whole line) after the first
// `already_read` of them, so their lines are never taken for commands; stops at an interrupt.
// 0, or 1 when standard input failed or the documents could not be found (the shell must stop).
int tq_heredoc_discard(t_data *data, const char *text, size_t already_read);
// Address of the here-document register: the descriptor being read, or -1.
int *tq_get_heredoc(void);
// open(2) of `path` with `flags`, close-on-exec and mode 0644 for a file it creates, made again
// when a signal interrupts it; the descriptor, or -1 with errno set.
int tq_open_file(const char *path, int flags);
// 1 when `path` can be opened and read, 0 after printing why not.
int tq_file_is_readable(const char *path);
// The same probe, keeping what it opened: a descriptor reading `path`, or -1 after the message.
int tq_file_open_readable(const char *path);

// The same as tq_infile for output redirections.
int tq_outfile(t_data *data, char *line);
// 1 when `path` can be opened for writing (created with mode 0644 when missing), 0 after printing
// why not.
int tq_file_is_writable(const char *path);
// The same probe, keeping what it opened: a descriptor writing `path`, opened with `flags`
// besides (0, O_TRUNC or O_APPEND), or -1 after the message.
int tq_file_open_writable(const char *path, int flags);

// Shared by the input and output passes.

// New table of the words of `line`, quotes kept; null after printing "tarvoline: malloc failed\n".
char **tq_redirection_words(const char *line);
// New heap file name of a redirection's file word: expanded, then stripped of its quotes. Null
// after an expansion failure (already reported).
char *tq_file_name(t_data *data, const char *file_word);
// 1 after printing "tarvoline: syntax error near unexpected end of command after `OP`" on standard
// error when the operator word `words[i]` is the last word; 0 when a file word follows it.
int tq_lacks_file_word(char *const *words, size_t i);
// Removes in place, in one pass, every operator word beginning with `op` that has a file word,
// with that word and one space (the one before the operator, else the one after the file word).
void tq_remove_redirection_words(char *line, char op);
