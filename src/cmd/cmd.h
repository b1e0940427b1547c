#pragma once

// The seven built-ins, and none: a program. Their names are kBuiltinNames (builtins/builtins.h).
enum class t_builtin { none, cd, echo, env, exit, export_, pwd, unset };

// One pipeline stage.
typedef struct s_cmd {
    int fd_in[2];       // slot 0: the descriptor read from; slot 1: a spare held only to be closed
    int fd_out[2];      // the same two roles for output; -1 marks an empty slot
    int pid;            // 0 until started, -1 when the fork failed, else the child's id
    char *executable;   // program path (owned), null when lookup failed; args[0] for a built-in
    char **args;        // argument vector, a string table owned by the record
    bool own_cmd;       // one of the seven built-ins, run inside the shell
    t_builtin builtin;  // which one, found once when the command is classified; none otherwise
    bool failed;        // the piece failed while being built: it keeps its place in the pipeline,
                        // holds no words nor files, and is never run
    int not_run;        // why lookup gave no program: 127 none was found, 126 one was found that
                        // cannot be run (or memory ran out); 0 otherwise
} t_cmd;

// Releases one t_cmd (a list element) and closes the descriptors above 2 it still holds.
void tq_cmddel(void *ptr);
