#include <cstring>

#include "utils/utils.h"

char *tq_quote_remover(char *str) {
    // Compacts in one pass: `kept` is the length of the result so far, `open` the index in it of
    // the quote waiting for its partner.
    size_t kept = 0;
    size_t open = 0;
    bool is_open = false;
    for (size_t read = 0; str[read]; ++read) {
        const char c = str[read];
        if (c == '\'' || c == '"') {
            if (!is_open) {
                is_open = true;
                open = kept;
            } else if (c == str[open]) {
                // Dropping the opening quote moves the quoted text left by one; the closing quote
                // is simply not kept. Each character is moved at most once, so this stays linear.
                std::memmove(str + open, str + open + 1, kept - open - 1);
                --kept;
                is_open = false;
                continue;
            }
        }
        str[kept++] = c;
    }
    str[kept] = '\0';
    return str;
}
