#pragma once

#include "libtqx/libtq/list.h"

// The one record of the shell's state, handed by address to nearly every stage.
typedef struct s_data {
    t_list **env;         // environment list handle (elements t_env)
    t_list **cmds;        // command list handle (elements t_cmd); empty between lines
    int exit_code;        // the exit-code slot: a raw waitpid status word, 2, 1 or exit's value
    char *exit_code_str;  // decimal text of exit_code, what $? expands to; null after a failure
} t_data;

// Rebuilds exit_code_str from exit_code: 0 on success; 1 after printing
// "tarvoline: malloc failed" (no newline) on standard output, the text then being null.
int tq_gen_exit_code(t_data *data);
