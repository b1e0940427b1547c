#include <cstddef>

#include "builtins/builtins.h"
#include "libtqx/libtq/libtq.h"

int is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int check_argument(const char *str, int *check) {
    bool has_n = false;
    for (; *str; ++str) {
        if (*str == 'n')
            has_n = true;
        else if (*str != '-')
            return 1;
    }
    if (has_n) *check = 1;
    return 0;
}

int echo(int fd, char **strs) {
    int check = 0;
    for (size_t i = 0; strs && strs[i]; ++i) {
        const char *word = strs[i];
        while (is_space(*word))
            ++word;
        // Once the newline is off every later word prints, option words included.
        if (check == 0 && check_argument(word, &check) == 0) continue;
        tq_putstr_fd(word, fd);
        if (strs[i + 1]) tq_putstr_fd(" ", fd);
    }
    if (check == 0) tq_putstr_fd("\n", fd);
    return 0;
}
