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

// Keeps `data` for Tab to read (it must outlive every later readline call); reads no file.
void tq_completion_init(t_data *data);

// How Tab completes with the shell's rules through Readline's completion machinery: what the
// Readline adapter gives Readline, on a terminal only.

// The characters that end a word outside quotes: spaces and the operators (a tab is text to the
// shell). The characters that quote. The characters a file name is quoted for.
inline constexpr char kCompletionWordBreaks[] = " |<>";
inline constexpr char kCompletionQuotes[] = "'\"";
inline constexpr char kCompletionFileQuoting[] = " '\"|<>$";

// Readline's completion function (rl_attempted_completion_function): the new match list for the
// word of the line from byte `start` to `end` (`text`), by the role the shell gives that word;
// null for none. Readline's own file-name completion never stands in.
char **tq_completion_matches(const char *text, int start, int end);
// Readline's quote test (rl_char_is_quoted_p): 1 when byte `index` of `line` is inside quotes.
int tq_completion_quoted_at(char *line, int index);
// Readline's file-name quoting (rl_filename_quoting_function): `name` as it must be typed after
// the quote *quote (0 for none), which gets the quote left open at its end; `name` itself when
// memory runs out.
char *tq_completion_quote_match(char *name, int match_type, char *quote);
// Readline's dequoting (rl_filename_dequoting_function): new copy of `text` read from inside
// `quote` without the shell's quotes.
char *tq_completion_dequote_text(char *text, int quote);
// Readline's directory hook (rl_directory_rewrite_hook), while a file name is being completed:
// *dirname made again from the typed text, as the shell opens it. 1 when it was replaced.
int tq_completion_directory(char **dirname);
