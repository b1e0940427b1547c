// The least a Readline shell can do per line: show the shell's prompt, read the line, keep it in
// the history and drop it. Timing the shell against this shows what its own stages cost.

#include <cstdio>
#include <cstdlib>

#include <readline/history.h>
#include <readline/readline.h>

#include "floor.h"

int main() {
    // Same Readline setup as the shell: its own handlers, none of Readline's.
    rl_catch_signals = 0;
    char prompt[4096 + 2];
    if (!floor_parts::make_prompt(prompt, sizeof prompt)) return 1;
    while (char *line = readline(prompt)) {
        if (*line) add_history(line);
        free(line);
    }
    return 0;
}
