/*
 * Finds a built-in by its name in one table whose adapters give routines of differing signatures a
 * common one. A caller gets a row from tq_builtin_of and calls its run with the command. The words
 * go on from args + 1, past the command's own name.
 */
#include "builtins/builtins.h"
#include "data/data.h"
#include "libtqx/libtq/libtq.h"

namespace {

// Each routine called with its own arguments from the command.

int run_cd(t_data *data, t_cmd *cmd) {
    return tq_cd(data->env, cmd->args + 1, cmd->fd_out[0]);
}

int run_echo(t_data *, t_cmd *cmd) {
    return echo(cmd->fd_out[0], cmd->args + 1);
}

int run_env(t_data *data, t_cmd *cmd) {
    // Words after the name are not looked at, so `env x` lists the same as `env`.
    return print_env(data->env, cmd->fd_out[0]);
}

// exit's value is the shell's status: it goes into the slot, and the shell stops.
int run_exit(t_data *data, t_cmd *cmd) {
    tq_set_exit_code(data, tq_exit(cmd->args + 1));
    // Outside the 0 and 1 of the other adapters, so it can't pass for a status.
    return -1;
}

int run_export(t_data *data, t_cmd *cmd) {
    return tq_export(data->env, cmd->args + 1, cmd->fd_out[0]);
}

int run_pwd(t_data *, t_cmd *cmd) {
    return pwd(cmd->fd_out[0]);
}

int run_unset(t_data *data, t_cmd *cmd) {
    return unset(data->env, cmd->args + 1, cmd->fd_out[0]);
}

}  // namespace

const t_builtin_row kBuiltins[] = {
    {"cd", run_cd, true},        {"echo", run_echo, false},     {"env", run_env, false},
    {"exit", run_exit, false},   {"export", run_export, false}, {"pwd", run_pwd, false},
    {"unset", run_unset, false},
};
const size_t kBuiltinCount = sizeof kBuiltins / sizeof kBuiltins[0];

const t_builtin_row *tq_builtin_of(const char *word) {
    if (!word) return nullptr;
    for (size_t at = 0; at < kBuiltinCount; ++at)
        if (tq_strcmp(word, kBuiltins[at].name) == 0) return &kBuiltins[at];
    return nullptr;
}
