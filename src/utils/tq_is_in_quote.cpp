#include "utils/utils.h"

int tq_is_in_quote(const char *str, size_t n) {
    int simple_quoted = 0;
    int double_quoted = 0;
    // Each call rescans from the start: the state at a position depends on everything before it.
    for (size_t i = 0; i < n && str[i]; ++i) {
        if (str[i] == '"' && !simple_quoted)
            double_quoted = !double_quoted;
        else if (str[i] == '\'' && !double_quoted)
            simple_quoted = !simple_quoted;
    }
    return simple_quoted + 2 * double_quoted;
}
