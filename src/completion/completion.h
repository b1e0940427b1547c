#pragma once

#include <cstddef>

#include "data/data.h"
#include "libtqx/libtq/list.h"

// What Tab offers for the word that ends at the cursor.
enum class t_complete_kind {
    nothing,       // a here-document delimiter, or a command word the shell could never run
    command,       // a built-in or a program found through PATH
    program_path,  // a command word starting with '.' or '/', a path the lookup takes as typed
    below_path,    // a command word with a '/' further in, joined by the lookup to PATH entries
    variable,      // the name of a `$` reference that runs up to the cursor
    file,          // a file name: an argument, or the target of <, > or >>
};

// The word at the cursor as the shell reads it: only ' and " quote, a backslash is an ordinary
// character, words end at unquoted spaces and at the operators |, <, <<, > and >>.
typedef struct s_complete_word {
    t_complete_kind kind;
    size_t start;       // first byte a completion replaces: after an open quote, else the word's
    size_t name_start;  // variable: first byte of the name after its '$'; otherwise `start`
    char open_quote;    // the ' or " left open before the cursor, else 0
} t_complete_word;

// The word of `line` that ends at byte `end` (nothing after `end` is read); allocates nothing.
t_complete_word tq_complete_word(const char *line, size_t end);

// New text that reads as the file name `name` where it follows an open quote `open_quote` (0 for
// none), quoting only what needs it; *ends_in gets the quote left open at its end (0 for none),
// the one a finished name is closed with. Null when memory runs out.
char *tq_complete_quote(const char *name, char open_quote, char *ends_in);
// New copy of `text` without the characters the shell reads as quotes, read from inside
// `open_quote` (0 for none): the name the user means. Null when memory runs out.
char *tq_complete_dequote(const char *text, char open_quote);

// New sorted string table of the built-in names and of the executable non-directory entries of
// the store's PATH directories (read now, in order, each name once) that start with `prefix`;
// names the shell could not run as one plain word are left out. Null when memory runs out.
char **tq_complete_commands(t_list **env, const char *prefix);
// The same for a command word with a '/' that does not start it: the entries of each PATH
// directory joined with `word` up to its last '/' that start with the rest, executables and
// directories (with a '/' added), each written as `word` up to that '/' followed by the entry.
char **tq_complete_below_path(t_list **env, const char *word);
// New string table, in key order, of the store's variable names that start with `prefix` and
// that a `$` reference can reach. Null when memory runs out.
char **tq_complete_variables(t_list **env, const char *prefix);

// Makes Tab complete with the shell's rules through Readline's completion machinery. Keeps
// `data` (read at every Tab, so it must outlive every later readline call); reads no file.
void tq_completion_init(t_data *data);
