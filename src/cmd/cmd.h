#pragma once

// A built-in's row in the one table of them (builtins/builtins.h).
struct s_builtin_row;

// One pipeline stage.
typedef struct s_cmd {
    int fd_in[2];      // slot 0: the descriptor read from; slot 1: a spare held only to be closed
    int fd_out[2];     // the same two roles for output; -1 marks an empty slot
    int pid;           // 0 until started, -1 when the fork failed, else the child's id
    char *executable;  // program path (owned), null when lookup failed; args[0] for a built-in
    char **args;       // argument vector, a string table owned by the record
    bool own_cmd;      // one of the seven built-ins, run inside the shell
    const struct s_builtin_row *builtin;  // which one, found once when the command is
                                          // classified; null for a program
    bool failed;  // the piece failed while being built: it keeps its place in the pipeline,
                  // holds no words nor files, and is never run
    int not_run;  // why lookup gave no program: 127 none was found, 126 one was found that
                  // cannot be run (or memory ran out); 0 otherwise
} t_cmd;

// Releases one t_cmd (a list element) and closes the descriptors above 2 it still holds.
void tq_cmddel(void *ptr);
