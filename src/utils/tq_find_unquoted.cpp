#include "utils/utils.h"

namespace {

// What a walk outside quotes stops at: the character looked for and the quotes. The stages look
// for the two separators they split at and the redirection operators; these are ready, any other
// character gets its set built per call.
constexpr t_byte_set kSpaceStops = tq_byte_set(" '\"");
constexpr t_byte_set kPipeStops = tq_byte_set("|'\"");
constexpr t_byte_set kInputStops = tq_byte_set("<'\"");
constexpr t_byte_set kOutputStops = tq_byte_set(">'\"");

}  // namespace

size_t tq_find_unquoted(const char *str, size_t at, char c) {
    if (c == ' ') return tq_skip_unquoted(str, at, kSpaceStops);
    if (c == '|') return tq_skip_unquoted(str, at, kPipeStops);
    if (c == '<') return tq_skip_unquoted(str, at, kInputStops);
    if (c == '>') return tq_skip_unquoted(str, at, kOutputStops);
    const char set[] = {c, '\'', '"'};
    return tq_skip_unquoted(str, at, tq_byte_set({set, sizeof set}));
}
