/*
 * Writes the words to fd through one t_out, skipping option words until one holding an 'n' turns
 * off the final newline.
 */
#include <cstddef>

#include "builtins/builtins.h"
#include "output/output.h"
#include "utils/utils.h"

int is_space(char c) {
    return tq_isspace(c);
}

int check_argument(const char *str, int *check) {
    bool has_n = false;
    for (; *str; ++str) {
        if (*str == 'n')
            has_n = true;
        else if (*str != '-')
            return 1;
    }
    // A word of dashes alone also gives 0 but leaves *check as it was, so the newline stays.
    if (has_n) *check = 1;
    return 0;
}

int echo(int fd, char **strs) {
    t_out out;
    tq_out_init(&out, fd);
    int check = 0;
    for (size_t i = 0; strs && strs[i]; ++i) {
        const char *word = strs[i];
        while (is_space(*word))
            ++word;
        // Once the newline is off every later word prints, option words included.
        if (check == 0 && check_argument(word, &check) == 0) continue;
        tq_out_str(&out, word);
        if (strs[i + 1]) tq_out_str(&out, " ");
    }
    if (check == 0) tq_out_str(&out, "\n");
    // The name goes into the write error message.
    return tq_out_end(&out, "echo");
}
