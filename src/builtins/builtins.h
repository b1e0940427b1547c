#pragma once

#include <cstddef>

#include "cmd/cmd.h"
#include "libtqx/libtq/list.h"

struct s_data;

// The built-ins, one row each: the classifier (tq_builtin_of), the dispatcher (tq_own_cmd), the
// check of whether a line may have moved the working directory, and completion all read this
// table, so a new built-in is a row (with the adapter that calls its routine) and its own file.
typedef struct s_builtin_row {
    const char *name;
    // Runs the built-in for `cmd` (its words, its output descriptor cmd->fd_out[0]): 0 or 1 as the
    // routine gives, or -1 when the shell must stop (exit, having set the slot).
    int (*run)(struct s_data *data, t_cmd *cmd);
    // It may change the working directory, so the next prompt must read it again.
    bool may_move_directory;
} t_builtin_row;

// Every built-in, in name order: kBuiltins[0] to kBuiltins[kBuiltinCount - 1].
extern const t_builtin_row kBuiltins[];
extern const size_t kBuiltinCount;

// The row of the built-in `word` names exactly (case and all), or null for none.
const t_builtin_row *tq_builtin_of(const char *word);

// Every built-in writes to `fd` (the command's output), except cd and exit (standard error).
// Those writing to `fd` give 1 after a failed write, reported on standard error as
// "tarvoline: NAME: write error: REASON\n" (not when the reader went away), and write nothing more
// after it.

// 1 for space, \t, \n, \v, \f, \r (tq_isspace).
int is_space(char c);
// 1 when `str` holds a character other than '-' and 'n' (a word to print); 0 for an option word,
// which sets *check to 1 when it holds an 'n'.
int check_argument(const char *str, int *check);
// 0, or 1 after a failed write.
int echo(int fd, char **strs);

// 0, or 1 after a failed write or after writing "Error getcwd\n" to `fd`.
int pwd(int fd);
// New heap text of the working directory; null after writing "Error getcwd\n" to `fd`, or after
// the allocation message.
char *get_pwd(int fd);
// New heap text of the working directory for the prompt. When it cannot be read, after "Error
// getcwd\n" on `fd`, the last directory that could be read (empty before the first). Null only
// after the allocation message.
char *tq_prompt_pwd(int fd);
// Something that may change the working directory or its name has run (cd, or any program): the
// next prompt reads the directory again instead of using the one it knows. A directory renamed by
// an unrelated process shows from the next cd or program on.
void tq_prompt_pwd_may_change(void);
// Lists the imported variables; 0, or 1 after a failed write.
int print_env(t_list **env, int fd);

// 0, or 1 when any word was refused or a write failed.
int tq_export(t_list **env, char **args, int fd);
// Lists every variable; 0, or 1 after a failed write.
int print_export(t_list **env, int fd);
// 0 done, 1 refused (message written) or the message could not be written. Kept for the
// interface: tq_export takes its words through the same routine with one writer for them all.
int add_export(t_list **env, char *args, int fd);
// 0 with *key and *value new; 1 when the name part is empty or memory runs out.
int set_key_value_export(t_list **env, char *args, char **key, char **value);
// 0, or 1 when any word was refused or its message could not be written.
int unset(t_list **env, char **args, int fd);

// 0 directory changed, 1 failure (message on standard error).
int move_folder(char **args, int fd);
int make_move(const char *path, int fd);
// cd as typed: with no word, changes to $HOME from the store when it is set and not empty, else
// prints "tarvoline: cd: HOME not set\n" on standard error and gives 1; otherwise move_folder.
int tq_cd(t_list **env, char **args, int fd);
// The status the shell ends with, 0 to 255.
int tq_exit(char **args);
