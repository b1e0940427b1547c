#include "utils/utils.h"

namespace {

// What a walk outside quotes stops at: the character looked for and the quotes. The stages look
// for the two separators they split at and the redirection operators; these are ready, any other
// character gets its set built per call.
constexpr t_byte_set kSpaceStops = tq_byte_set(" '\"");
constexpr t_byte_set kPipeStops = tq_byte_set("|'\"");
constexpr t_byte_set kInputStops = tq_byte_set("<'\"");
constexpr t_byte_set kOutputStops = tq_byte_set(">'\"");

size_t find_with(const char *str, size_t at, const t_byte_set &stops) {
    for (;;) {
        at = tq_skip_to(str, at, stops);
        const char found = str[at];
        if (found != '\'' && found != '"') return at;
        // Inside quotes only the matching quote matters.
        at = tq_quote_end(str, at);
        if (!str[at]) return at;
        ++at;
    }
}

}  // namespace

size_t tq_find_unquoted(const char *str, size_t at, char c) {
    if (c == ' ') return find_with(str, at, kSpaceStops);
    if (c == '|') return find_with(str, at, kPipeStops);
    if (c == '<') return find_with(str, at, kInputStops);
    if (c == '>') return find_with(str, at, kOutputStops);
    const char set[] = {c, '\'', '"'};
    return find_with(str, at, tq_byte_set({set, sizeof set}));
}
