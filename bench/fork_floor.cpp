// The least a shell can do per program: read a line, fork, exec it and wait. Words are split at
// spaces only and the program is found with execvp, so `/bin/true` costs one fork and one exec.

#include <cstdio>
#include <cstdlib>

#include "floor.h"

int main() {
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    int failures = 0;
    while ((length = getline(&line, &capacity, stdin)) >= 0) {
        if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
        const int result = floor_parts::run_line(line);
        if (result < 0) return 1;
        failures += result;
    }
    free(line);
    // Non-zero when any program failed, so a broken run is seen.
    return failures ? 1 : 0;
}
