/*
 * Alternates scans outside and inside quotes, in one forward walk over the text.
 */
#include "utils/utils.h"

size_t tq_skip_unquoted(const char *str, size_t at, const t_byte_set &stops, bool *left_open) {
    for (;;) {
        at = tq_skip_to(str, at, stops);
        const char found = str[at];
        if (found != '\'' && found != '"') return at;
        // Inside quotes only the matching quote matters.
        at = tq_quote_end(str, at);
        if (!str[at]) {
            // Written only in this case, so the caller must set it false beforehand.
            if (left_open) *left_open = true;
            return at;
        }
        ++at;
    }
}
