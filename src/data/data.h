#pragma once

#include "libtqx/libtq/list.h"

// The one record of the shell's state, handed by address to nearly every stage.
typedef struct s_data {
    t_list **env;         // environment list handle (elements t_env)
    t_list **cmds;        // command list handle (elements t_cmd); empty between lines
    int exit_code;        // the exit-code slot: a waitpid status word with kWaitedMark set, or a
                          // value the shell set itself, stored bare (2, 1 or exit's value)
    char *exit_code_str;  // decimal text of exit_code, what $? expands to; null after a failure
} t_data;

// Makes the shell's state as start-up does: the slot at 0 and its text (a failed text prints its
// message and start-up goes on without it), an empty command list, and the environment store
// imported from `environment` (a process environment). 0, or 1 without a message when the list's
// cell or the store cannot be made; either way tq_data_release releases what was made.
int tq_data_init(t_data *data, char **environment);
// Releases the text, the command list (closing what its commands hold) and the store, leaving the
// record empty.
void tq_data_release(t_data *data);

// Marks a status word from waitpid in the slot. Every other writer stores a plain value from 0
// to 255, so the mark alone tells a program's ending from a value the shell chose, which the
// status word's own number cannot (2 is both SIGINT's word and a refused line's value).
constexpr int kWaitedMark = 1 << 30;

// Rebuilds exit_code_str from exit_code, without the mark: the text is the raw status word or
// the value. 0 on success; 1 after printing "tarvoline: malloc failed" (no newline) on standard
// output, the text then being null.
int tq_gen_exit_code(t_data *data);
// Stores a value the shell chose itself (0 at start-up, 2 for a refused line, 1 for a failure,
// exit's status) into the slot, bare; the text is not rebuilt.
void tq_set_exit_code(t_data *data, int value);
// Stores a status word waitpid gave into the slot, marked.
void tq_set_waited_status(t_data *data, int status_word);
// The shell's exit status for the slot: a program's exit code, or 128 + the signal that ended
// it; a value the shell set, as it is.
int tq_exit_status(const t_data *data);
