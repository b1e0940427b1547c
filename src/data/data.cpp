/*
 * Holds the shell's exit code in one int, bit 30 telling a waitpid word from a bare value, and
 * creates and releases the record around it. The setters leave the text stale until
 * tq_gen_exit_code runs. Release checks and nulls each pointer, so it also accepts a half-built
 * record.
 */
#include "data/data.h"

#include <sys/wait.h>
#include <cstdlib>

#include "cmd/cmd.h"
#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

// A negative value is never a marked word: the mark is the only bit above the word.
bool is_waited(int slot) {
    return slot >= 0 && (slot & kWaitedMark);
}

int value_of(int slot) {
    return is_waited(slot) ? slot & ~kWaitedMark : slot;
}

}  // namespace

int tq_gen_exit_code(t_data *data) {
    free(data->exit_code_str);
    data->exit_code_str = tq_itoa(value_of(data->exit_code));
    if (data->exit_code_str) return 0;
    tq_malloc_failed_on_stdout();
    return 1;
}

void tq_set_exit_code(t_data *data, int value) {
    data->exit_code = value;
}

void tq_set_waited_status(t_data *data, int status_word) {
    data->exit_code = status_word | kWaitedMark;
}

int tq_exit_status(const t_data *data) {
    if (!is_waited(data->exit_code)) return data->exit_code;
    const int word = value_of(data->exit_code);
    // A marked 2 (ended by signal 2) gives 130 and a marked 768 gives 3, while a bare 2 has
    // already returned as 2.
    if (WIFSIGNALED(word)) return 128 + WTERMSIG(word);
    return WEXITSTATUS(word);
}

int tq_data_init(t_data *data, char **environment) {
    *data = t_data{};
    // The record must be zeroed by now: tq_gen_exit_code frees the old text pointer before
    // replacing it.
    tq_set_exit_code(data, 0);
    (void)tq_gen_exit_code(data);
    data->cmds = static_cast<t_list **>(malloc(sizeof(t_list *)));
    if (!data->cmds) return 1;
    *data->cmds = nullptr;
    data->env = init_env(environment);
    return data->env ? 0 : 1;
}

void tq_data_release(t_data *data) {
    free(data->exit_code_str);
    data->exit_code_str = nullptr;
    if (data->cmds) {
        tq_lstclear(data->cmds, tq_cmddel);
        free(data->cmds);
        data->cmds = nullptr;
    }
    if (data->env) {
        tq_lstclear(data->env, env_del);
        free(data->env);
        data->env = nullptr;
    }
}
