// The two floors in one: read each line through Readline with the shell's prompt, then fork, exec
// and wait as the fork floor does. The least a shell of this design pays per program started.

#include <cstdio>
#include <cstdlib>

#include <readline/history.h>
#include <readline/readline.h>

#include "floor.h"

int main() {
    rl_catch_signals = 0;
    char prompt[4096 + 2];
    if (!floor_parts::make_prompt(prompt, sizeof prompt)) return 1;
    int failures = 0;
    while (char *line = readline(prompt)) {
        if (*line) add_history(line);
        const int result = floor_parts::run_line(line);
        free(line);
        if (result < 0) return 1;
        failures += result;
    }
    return failures ? 1 : 0;
}
