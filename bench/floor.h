#pragma once

// Pieces shared by the floor programs: the shell's prompt, and one program started the plain way.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace floor_parts {

// The shell's prompt, the working directory followed by "$ "; false when it cannot be read.
// Built once: the shell's per-line getcwd is part of what is being measured.
inline bool make_prompt(char *prompt, size_t size) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return false;
    snprintf(prompt, size, "%s$ ", cwd);
    return true;
}

// Splits `line` at spaces in place, forks, execs it through PATH and waits: 0 when it ended with
// status 0 or the line was blank, 1 when it failed, -1 when fork failed.
inline int run_line(char *line) {
    char *argv[64];
    int argc = 0;
    for (char *word = strtok(line, " "); word && argc < 63; word = strtok(nullptr, " "))
        argv[argc++] = word;
    argv[argc] = nullptr;
    if (argc == 0) return 0;
    // A plain fork, as the shell does: a cheaper spawn would not be the same design.
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    int status;
    return waitpid(pid, &status, 0) == pid && status == 0 ? 0 : 1;
}

}  // namespace floor_parts
