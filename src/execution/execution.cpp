#include "execution/execution.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "env/env.h"
#include "input/input.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "signals/signals.h"
#include "terminal/terminal.h"
#include "utils/utils.h"

namespace {

// A built-in runs to its end before its reader starts, so it writes into a memory file, which
// never fills up as a pipe would. The read side is a second descriptor of the same file, rewound
// to the first byte once the built-in is done (`rewind_connection`); nothing of /proc is needed.
// 0, or 1 with nothing open.
int memory_connection(int ends[2]) {
    const int write_end = memfd_create("tarvoline-pipe", MFD_CLOEXEC);
    if (write_end < 0) return 1;
    const int read_end = fcntl(write_end, F_DUPFD_CLOEXEC, 3);
    if (read_end < 0) {
        close(write_end);
        return 1;
    }
    ends[0] = read_end;
    ends[1] = write_end;
    return 0;
}

// The reader of a built-in's memory file starts at its first byte. 0, or 1 when it cannot.
int rewind_connection(int read_end) {
    return lseek(read_end, 0, SEEK_SET) == 0 ? 0 : 1;
}

// Joins `cmd` to the command after it: ends[0] is read by `next`, ends[1] written by `cmd`.
int make_connection(const t_cmd *cmd, int ends[2]) {
    if (cmd->own_cmd) return memory_connection(ends);
    // Close-on-exec keeps every other command's pipe ends out of a started program; a child
    // holding the read end of its own output would never see its reader go.
    return pipe2(ends, O_CLOEXEC) == 0 ? 0 : 1;
}

// Appends `text` to buf at *len, within `size`.
void append(char *buf, size_t size, size_t *len, const char *text) {
    while (*text && *len < size)
        buf[(*len)++] = *text++;
}

// In the child after a failed execve: one write from a stack buffer, nothing that allocates.
[[noreturn]] void exec_failed(const char *name, const char *path) {
    int error = errno;
    // execve refuses a directory as it refuses a file without permission; say which it was.
    struct stat info;
    if (error == EACCES && stat(path, &info) == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
    char message[512];
    size_t len = 0;
    const char *reason = strerrordesc_np(error);
    append(message, sizeof message - 1, &len, "tarvoline: ");
    append(message, sizeof message - 1, &len, name);
    append(message, sizeof message - 1, &len, ": ");
    append(message, sizeof message - 1, &len, reason ? reason : "Unknown error");
    message[len++] = '\n';
    tq_write_all(2, message, len);
    _exit(error == ENOENT ? 127 : 126);
}

// Puts `fd` on descriptor `target` in the child; false after a failure.
bool move_onto(int fd, int target) {
    int result;
    do
        result = dup2(fd, target);
    while (result < 0 && errno == EINTR);
    return result >= 0;
}

// In the child between vfork and exec: only async-signal-safe calls, nothing that allocates or
// writes to the shell's memory beyond its own stack.
[[noreturn]] void start_program(const t_cmd *cmd, char **env, const sigset_t *mask) {
    // An exec keeps an ignored signal ignored, and the child must not run a handler of the shell
    // before its exec.
    tq_signals_reset_in_child(mask);
    // A program that did not get its input or output would read or write the shell's own.
    if (!move_onto(cmd->fd_in[0], 0) || !move_onto(cmd->fd_out[0], 1))
        exec_failed(cmd->args[0], cmd->executable);
    tq_close_unless_std(cmd->fd_in[0]);
    tq_close_unless_std(cmd->fd_out[0]);
    execve(cmd->executable, cmd->args, env);
    exec_failed(cmd->args[0], cmd->executable);
}

}  // namespace

int tq_cmds_executor(t_data *data) {
    int memory_read_end = -1;
    for (t_list *current = *data->cmds; current; current = current->next) {
        t_cmd *cmd = static_cast<t_cmd *>(current->content);
        if (current->next) {
            t_cmd *next = static_cast<t_cmd *>(current->next->content);
            int ends[2];
            if (make_connection(cmd, ends)) {
                // The shell stops: say why, and do not end with a status that reads as success.
                tq_eprintf("tarvoline: cannot connect the commands: %s\n", strerror(errno));
                tq_set_exit_code(data, 1);
                return 1;
            }
            tq_add_fd(cmd->fd_out, ends[1]);
            tq_add_fd(next->fd_in, ends[0]);
            if (cmd->own_cmd) memory_read_end = ends[0];
        }
        // A failed piece runs nothing: closing the pipe ends it was given is what stops its
        // neighbours' data. It is no handled command, so the text of $? is not rebuilt for it.
        if (!cmd->failed && tq_cmd_executor(data, cmd)) return 1;
        if (memory_read_end >= 0 && rewind_connection(memory_read_end)) {
            tq_eprintf("tarvoline: cannot connect the commands: %s\n", strerror(errno));
            tq_set_exit_code(data, 1);
            return 1;
        }
        memory_read_end = -1;
        tq_closer(cmd->fd_in);
        tq_closer(cmd->fd_out);
    }
    return 0;
}

int tq_cmd_executor(t_data *data, t_cmd *cmd) {
    if (cmd->own_cmd) {
        if (tq_own_cmd(data, cmd) == -1) return 1;
    } else {
        char **env = env_to_strs(data->env);
        if (!env) return 1;
        (void)tq_executor(cmd, env);
        tq_freer_tab(env);
    }
    return tq_gen_exit_code(data) ? 1 : 0;
}

int tq_own_cmd(t_data *data, t_cmd *cmd) {
    return cmd->builtin ? cmd->builtin->run(data, cmd) : 0;
}

int tq_executor(t_cmd *cmd, char **env) {
    if (cmd->fd_in[0] == -1 || cmd->fd_out[0] == -1 || !cmd->executable) return 0;
    // The program may read the shell's standard input: it starts at the first unused byte.
    (void)tq_input_sync();
    tq_terminal_program_starts();
    // The child shares the shell's memory until its exec, so none of the shell's handlers may
    // run in it: every signal is held off across the start, and the child sets its own back.
    sigset_t everything;
    sigset_t previous;
    sigfillset(&everything);
    sigprocmask(SIG_SETMASK, &everything, &previous);
    cmd->pid = vfork();
    if (cmd->pid == 0) start_program(cmd, env, &previous);
    const int start_error = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (cmd->pid == -1) {
        // The line goes on without this command; it must not vanish without a word.
        tq_eprintf("tarvoline: %s: cannot start: %s\n", cmd->args[0], strerror(start_error));
        return 1;
    }
    return 0;
}
