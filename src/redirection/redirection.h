#pragma once

#include <csignal>
#include <cstddef>

#include "data/data.h"

// Descriptor of the piece's last input redirection (file or here-document), -1 when it has none,
// -2 when the piece must be dropped (after its message). Unless -2, the input redirection words
// have been removed from `line` in place.
int tq_infile(t_data *data, char *line);
// Descriptor of a memory file holding the whole here-document ended by `stop`, rewound to its
// start; -2 when it cannot be made or the reading was interrupted (by Ctrl-C).
int tq_heredoc(t_data *data, const char *stop);

// The here-documents of one piece, in order: found in the piece's formatted text when the piece
// is built, each one read as its `<<` is opened, and on the piece's one way out (built, refused or
// dropped) the ones not read yet are read and thrown away (tq_documents_drain), so no line of a
// document is ever taken for a command.
typedef struct s_documents {
    char **delimiters;  // each document's delimiter, quotes removed, in order; null when none
    size_t count;
    size_t read;    // read, or thrown away, so far
    bool given_up;  // Ctrl-C on a terminal gave the last one read up: the user types no more
} t_documents;

// Finds the documents of the formatted `piece` (after *docs is emptied). 0, or 1 when memory ran
// out: the documents cannot be found, so all reading stops after "tarvoline: malloc failed"
// (tq_input_abandon) and the caller drops the piece rather than run them.
int tq_documents_find(t_documents *docs, const char *piece);
// Reads the piece's next document, ended by `stop`, as tq_heredoc does, and counts it.
int tq_documents_read(t_data *data, t_documents *docs, const char *stop);
// The piece is done with: its documents not read yet are read and thrown away (unless Ctrl-C on a
// terminal gave them up), then the list is released. 0, or 1 when standard input failed (the
// shell must stop).
int tq_documents_drain(t_data *data, t_documents *docs);

// The line's documents cannot be found (memory ran out before its pieces could be made): when the
// raw `line` may hold one, all reading stops after "tarvoline: malloc failed", so that no line of
// a document is taken for a command. 1 when the shell must stop, else 0.
int tq_heredocs_lost(const char *line);

// tq_infile for a piece whose documents its builder found: each `<<` reads the next of `docs`.
int tq_infile_with_documents(t_data *data, char *line, t_documents *docs);
// Address of the here-document register: the descriptor being read, or -1. The SIGINT handler
// may rewrite it during any read, so it is read afresh through this address every time.
volatile sig_atomic_t *tq_get_heredoc(void);
// open(2) of `path` with `flags`, close-on-exec and mode 0644 for a file it creates, made again
// when a signal interrupts it; the descriptor, or -1 with errno set.
int tq_open_file(const char *path, int flags);
// Descriptor of a target that passed its probe, opened with `flags`. A target that can no longer
// be opened must not leave the command reading or writing the terminal in its place: -2 after
// "tarvoline: <path>: <why>\n", the exit-code slot set to 1.
int tq_open_target(t_data *data, const char *path, int flags, const char *why);
// 1 when `path` can be opened and read, 0 after printing why not.
int tq_file_is_readable(const char *path);
// The same probe, keeping what it opened: a descriptor reading `path`, or -1 after the message.
int tq_file_open_readable(const char *path);

// The same as tq_infile for output redirections.
int tq_outfile(t_data *data, char *line);
// 1 when `path` can be opened for writing (created with mode 0644 when missing), 0 after printing
// why not. Kept for the interface: the shell probes with tq_file_open_writable, which keeps the
// descriptor.
int tq_file_is_writable(const char *path);
// The same probe, keeping what it opened: a descriptor writing `path`, opened with `flags`
// besides (0, O_TRUNC or O_APPEND), or -1 after the message.
int tq_file_open_writable(const char *path, int flags);

// Shared by the input and output passes.

// The four operators. Once the line is formatted an operator word is exactly one of them; any
// other word beginning with `<` counts as `<<`, any other beginning with `>` as `>`.
enum class t_redirection_op { input, heredoc, truncate, append };

// One redirection as the walk hands it to the routines of its direction.
struct t_redirection {
    t_redirection_op op;
    // The file name (expanded once, quotes removed), or a here-document's word as written.
    char *target;
    // The piece's last redirection of this direction: the one whose descriptor the command gets.
    bool last;
    // The piece's documents, counted as `<<` reads them; null for output, or a document read alone.
    t_documents *documents;
};

// An input target made only of these characters (the empty one too) is no file; nor is it a
// here-document's delimiter, so a refused piece has no document to throw away for it.
constexpr const char *kNotAnInfile = "| <>";

// What sets one direction apart in the walk: its operators and how their targets are refused.
struct t_redirection_kind {
    char op;  // the first character of the direction's operator words: '<' or '>'
    // A target made only of the characters of `not_a_file` (the empty one too) is refused with
    // "tarvoline: <target>: must be followed by an <wanted>\n"; after a failed probe, only when
    // `checked_after_failed_probe`.
    const char *not_a_file;
    const char *wanted;
    bool checked_after_failed_probe;
};

// How the targets of each direction are probed and opened; the walk picks the pair by the
// direction's operator. `kept` is a descriptor a probe may keep for the open step, closed by the
// walk whenever the piece fails.
// Probe: 1 when the target passed, 0 after printing why not (the walk then sets the slot to 1).
int tq_probe_input(t_data *data, t_redirection *redirection, int *kept);
int tq_probe_output(t_data *data, t_redirection *redirection, int *kept);
// Open: the target's descriptor, or -2 after its message.
int tq_open_input(t_data *data, t_redirection *redirection, int *kept);
int tq_open_output(t_data *data, t_redirection *redirection, int *kept);

// The walk tq_infile and tq_outfile share: the piece's operator words of `kind` are found in one
// pass, without splitting it; each redirection, in order, gets its file name (made once), its
// probe and its name check, the walk stopping at the first failure; then the targets are opened in
// order, each closing the one before; then their words are removed from `line` in place. The last
// descriptor, -1 when the piece has no redirection of `kind`, or -2 after the message (`line`
// unchanged, nothing left open).
int tq_redirection_walk(t_data *data, char *line, const t_redirection_kind *kind,
                        t_documents *documents);
// The next here-document of the formatted `piece` from *from on (a position between words): true
// with its delimiter word, as written, at [*begin, *end), and *from moved past it; false when there
// is none. A `<<` without a word after it, or with a word that is no file, has no document (its
// piece is refused for it).
bool tq_next_document(const char *piece, size_t *from, size_t *begin, size_t *end);
// Removes in place, in one pass, every operator word beginning with `op` that has a file word,
// with that word and one space (the one before the operator, else the one after the file word).
void tq_remove_redirection_words(char *line, char op);
