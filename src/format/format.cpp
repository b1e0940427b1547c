#include "format/format.h"

#include <cstdlib>
#include <memory>

#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

// Where a pass puts a space beside an unquoted operator run.
enum class Side { after, before };

// One walk of `str` with the quote state carried along: copies it into `out` with the spaces
// `side` calls for, or only measures the result when `out` is null. Measuring first and then
// filling builds each pass in linear time, where one copy per insertion would be quadratic.
size_t space_runs(const char *str, Side side, char *out) {
    size_t written = 0;
    auto put = [&](char c) {
        if (out) out[written] = c;
        ++written;
    };
    int quote_state = 0;
    size_t at = 0;
    while (str[at]) {
        const char c = str[at];
        if (quote_state != 0 || !tq_is_operator(c)) {
            quote_state = tq_quote_step(quote_state, c);
            put(c);
            ++at;
            continue;
        }
        if (side == Side::before && at > 0 && str[at - 1] != ' ') put(' ');
        while (str[at] == c)
            put(str[at++]);
        if (side == Side::after && str[at]) put(' ');
    }
    return written;
}

// New copy of `str` spaced on one side of its operator runs; null when memory runs out.
char *space_copy(const char *str, Side side) {
    const size_t len = space_runs(str, side, nullptr);
    char *result = static_cast<char *>(malloc(len + 1));
    if (!result) return nullptr;
    space_runs(str, side, result);
    result[len] = '\0';
    return result;
}

// A space after every operator run that does not end the line.
char *tq_spacer_after(const char *str) {
    return space_copy(str, Side::after);
}

// A space before every operator run that neither begins the line nor follows a space.
char *tq_spacer_before(const char *str) {
    return space_copy(str, Side::before);
}

// Every unquoted run of spaces becomes one space, in place and in one pass.
void tq_space_simplifier(char *str) {
    int quote_state = 0;
    size_t kept = 0;
    bool after_space = false;
    for (size_t read = 0; str[read]; ++read) {
        const char c = str[read];
        const bool free_space = c == ' ' && quote_state == 0;
        quote_state = tq_quote_step(quote_state, c);
        if (free_space && after_space) continue;
        after_space = free_space;
        str[kept++] = c;
    }
    str[kept] = '\0';
}

// True when formatting would give `str` back unchanged: every unquoted operator run already has
// one space on each side (none before one that begins the line, none after one that ends it), no
// unquoted run of spaces is longer than one, and the line does not end with a space. Lines typed
// or written in scripts mostly look like this, and a copy is all they need.
bool already_formatted(const char *str) {
    int quote_state = 0;
    size_t at = 0;
    for (; str[at]; ++at) {
        const char c = str[at];
        if (quote_state == 0 && c == ' ' && str[at + 1] == ' ') return false;
        if (quote_state == 0 && tq_is_operator(c)) {
            if (at > 0 && str[at - 1] != ' ') return false;
            size_t end = at;
            while (str[end] == c)
                ++end;
            if (str[end] && str[end] != ' ') return false;
            at = end - 1;
            continue;
        }
        quote_state = tq_quote_step(quote_state, c);
    }
    return at > 0 && str[at - 1] != ' ';
}

}  // namespace

char *tq_formater(const char *str) {
    if (tq_str_is_empty(str)) return tq_strdup(" ");
    if (already_formatted(str)) return tq_strdup(str);
    heap_str after{tq_spacer_after(str), &std::free};
    if (!after) return nullptr;
    char *line = tq_spacer_before(after.get());
    if (!line) return nullptr;
    tq_space_simplifier(line);
    // Runs of spaces are single by now, so one trailing space at most is left.
    const size_t len = tq_strlen(line);
    if (len > 0 && line[len - 1] == ' ') line[len - 1] = '\0';
    return line;
}
