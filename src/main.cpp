#include "main.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "cmd/cmd.h"
#include "completion/completion.h"
#include "env/env.h"
#include "execution/execution.h"
#include "format/format.h"
#include "input/input.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "parse/parse.h"
#include "readline_adapter/readline_adapter.h"
#include "redirection/redirection.h"
#include "signals/signals.h"
#include "syntax/syntax.h"
#include "terminal/terminal.h"
#include "utils/utils.h"

namespace {

// Why the last command of the last line run was not started, as a caller of a command string
// tests for: 127 no program was found, 126 one was found that cannot be run; 0 when it ran (or
// was a built-in, or the line stopped before it).
int last_not_run = 0;

// What the words after the shell's name ask for.
struct Invocation {
    const char *command = nullptr;  // the command string of -c, or null for no string
    bool refused = false;           // -c without a word after it
};

// Option words (`-l`, `-i`, `--login`, `-lic`, ...) change nothing, except that a word of single
// letters holding `c` makes the next word the command string; words after the string (another
// shell's $0 and positional parameters) are ignored. Only the words before the first one that is
// no option are looked at, so without -c every argument stays ignored.
[[nodiscard]] Invocation read_arguments(int ac, char **av) {
    Invocation invocation;
    for (int at = 1; at < ac && av[at]; ++at) {
        const char *word = av[at];
        if (word[0] != '-' || word[1] == '\0' || strcmp(word, "--") == 0) break;
        if (word[1] == '-' || !strchr(word + 1, 'c')) continue;
        if (at + 1 >= ac || !av[at + 1])
            invocation.refused = true;
        else
            invocation.command = av[at + 1];
        break;
    }
    return invocation;
}

// The last command of the line, if it was never started for want of a program: the status a
// caller of a command string expects for it.
int not_run_status(const t_list *cmds) {
    const t_cmd *last = nullptr;
    for (const t_list *current = cmds; current; current = current->next)
        last = static_cast<const t_cmd *>(current->content);
    if (!last || last->failed || last->own_cmd || last->executable) return 0;
    return last->not_run;
}

// Whether the line ran something that may have changed the working directory or its name.
bool may_move(const t_list *cmds) {
    for (const t_list *current = cmds; current; current = current->next) {
        const t_cmd *cmd = static_cast<const t_cmd *>(current->content);
        if (!cmd->own_cmd && cmd->pid > 0) return true;
        if (cmd->builtin && cmd->builtin->may_move_directory) return true;
    }
    return false;
}

// Waits, in list order, for every child the line started; each status word lands in the slot,
// marked as a program's. A failed wait leaves the slot as it was.
void wait_children(t_data *data) {
    for (t_list *current = *data->cmds; current; current = current->next) {
        const t_cmd *cmd = static_cast<const t_cmd *>(current->content);
        if (cmd->own_cmd || cmd->pid <= 0) continue;
        int status_word = 0;
        pid_t waited;
        do
            waited = waitpid(cmd->pid, &status_word, 0);
        while (waited < 0 && errno == EINTR);
        if (waited != cmd->pid) continue;
        tq_set_waited_status(data, status_word);
        tq_terminal_program_ended(status_word);
    }
}

}  // namespace

// Only what is safe in a handler: closing a descriptor, setting a flag. Readline's routines and the
// display are used by the main flow, which shows the fresh prompt (tq_input_interrupt).
void tq_ctrlc(int num) {
    (void)num;
    volatile sig_atomic_t *heredoc = tq_get_heredoc();
    if (*heredoc != -1) {
        // Closing the descriptor makes the pending read of the here-document fail.
        close(*heredoc);
        *heredoc = -1;
        return;
    }
    tq_input_interrupt();
}

void tq_quit(int num) {
    (void)num;
    tq_printf("%c%c %c%c", 0, 0, 0, 0);
    tq_terminal_quit_written();
}

char *tq_get_user_input(void) {
    // A directory that went away keeps the shell: the prompt shows the last one it could read.
    char *pwd = tq_prompt_pwd(2);
    if (!pwd) return nullptr;
    char *prompt = tq_strmerger(2, pwd, "$ ");
    free(pwd);
    if (!prompt) {
        tq_malloc_failed();
        return nullptr;
    }
    tq_terminal_before_prompt();
    char *line = tq_input_readline(prompt);
    free(prompt);
    return line;
}

int tq_tarvoline(t_data *data, char *line) {
    last_not_run = 0;
    if (tq_syntax_verif(data, line)) return 0;
    char *line_clean = tq_formater(line);
    // The line's documents follow it on standard input, and without the formatted line they
    // cannot be told apart from commands: the shell stops rather than run them.
    if (!line_clean) return tq_heredocs_lost(line);
    // The command list does not refer to the formatted line: it is cut in place.
    const int parsed = tq_cmds_parser_in_place(data, line_clean);
    free(line_clean);
    if (parsed) return tq_input_failed() ? 1 : 0;
    // Standard input failed inside a here-document: the line is not run and the shell stops.
    if (tq_input_failed()) return 1;
    // On a stop the line's children are not waited for; teardown releases its commands.
    if (tq_cmds_executor(data)) return 1;
    wait_children(data);
    last_not_run = not_run_status(*data->cmds);
    if (may_move(*data->cmds)) tq_prompt_pwd_may_change();
    tq_lstclear(data->cmds, tq_cmddel);
    return 0;
}

namespace {

// A command string: each of its lines runs as a line of a script would, and the shell ends.
// Nothing is shown and nothing of Readline is set up: no line is edited.
int run_command_string(t_data *data) {
    for (char *line = tq_input_text_line(); line; line = tq_input_text_line()) {
        const int stop = tq_tarvoline(data, line);
        free(line);
        if (stop) return tq_exit_status(data);
    }
    if (last_not_run) return last_not_run;
    return tq_exit_status(data);
}

// The interactive shell, or a script on standard input.
int run_read_loop(t_data *data) {
    char *line = tq_get_user_input();
    while (line) {
        const int stop = tq_tarvoline(data, line);
        free(line);
        if (stop) break;
        line = tq_get_user_input();
    }
    // A program started after the shell (sharing its input) reads on from the first unused byte.
    (void)tq_input_sync();
    if (tq_input_report()) tq_set_exit_code(data, 1);
    return tq_exit_status(data);
}

}  // namespace

int main(int ac, char **av, char **env) {
    // A standard descriptor left closed would go to the first file the shell opens, and the
    // messages and prompts meant for it would land in the user's file. The ones below `fd` are
    // open by then, so /dev/null takes exactly `fd`.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return 1;
    }
    const Invocation invocation = read_arguments(ac, av);
    if (invocation.refused) {
        tq_eprintf("tarvoline: -c: option requires an argument\n");
        return 2;
    }
    if (invocation.command) {
        // Not interactive: Ctrl-C and Ctrl-\ end the command string as they end any program.
        tq_input_use_text(invocation.command);
        tq_signals_install(nullptr, nullptr);
    } else {
        tq_signals_install(tq_ctrlc, tq_quit);
        tq_readline_start();
    }

    t_data data;
    if (tq_data_init(&data, env)) {
        tq_data_release(&data);
        return 1;
    }
    int status;
    if (invocation.command) {
        status = run_command_string(&data);
    } else {
        tq_completion_init(&data);
        status = run_read_loop(&data);
    }
    tq_input_release();
    tq_data_release(&data);
    return status;
}
