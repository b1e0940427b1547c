#include "syntax/syntax.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "utils/utils.h"

namespace {

// What one walk of the line finds out for the four checks. Each check reads its own part, and
// the first check that fails is the one that reports, however the walk met them.
struct LineFacts {
    bool quote_open = false;  // the line ends inside quotes
    bool blank = false;       // nothing but spaces (0x20)
    bool pipe_alone = false;  // a pipe with nothing but spaces or pipes on one side
    size_t run_at = 0;        // the first run of three or more `<` or `>`, when `run_length`
    size_t run_length = 0;    // is not 0
};

// What the walk stops at; any other byte matters to none of the checks.
constexpr t_byte_set kStops = tq_byte_set("'\"|<>");

// True when only spaces stand between the start of the line and `end`, or between `end` and the
// pipe before it: what a pipe at `end`, or the end of the line, must not have before it. The
// first byte other than a space before an operator or the end of a line whose quotes are closed
// stands outside quotes, or closes them: a pipe there is an operator.
bool nothing_before(const char *str, size_t end) {
    while (end > 0 && str[end - 1] == ' ')
        --end;
    return end == 0 || str[end - 1] == '|';
}

// One pass over the line. Quoted stretches are skipped whole (inside quotes nothing counts for
// the checks, and a quote counts as something next to a pipe), and so is every run of bytes that
// are no quote and no operator.
LineFacts tq_line_facts(const char *str) {
    LineFacts facts;
    size_t at = 0;
    for (;;) {
        at = tq_skip_unquoted(str, at, kStops, &facts.quote_open);
        if (facts.quote_open) return facts;
        const char c = str[at];
        if (c == '|') {
            if (nothing_before(str, at)) facts.pipe_alone = true;
            ++at;
        } else if (c == '<' || c == '>') {
            size_t run = 1;
            while (str[at + run] == c)
                ++run;
            if (run >= 3 && facts.run_length == 0) {
                facts.run_at = at;
                facts.run_length = run;
            }
            at += run;
        } else {
            facts.blank = tq_str_is_empty(str);
            if (nothing_before(str, at)) facts.pipe_alone = true;
            return facts;
        }
    }
}

int tq_quote_verif(const LineFacts &facts) {
    if (!facts.quote_open) return 0;
    tq_eprintf("tarvoline: Quote is not closed\n");
    return 1;
}

// A blank line is refused silently: there is nothing to run and nothing went wrong.
int tq_empty_verif(const LineFacts &facts) {
    return facts.blank ? 1 : 0;
}

// Every pipe needs something other than a pipe between it and the line's start, the previous pipe
// and the line's end.
int tq_pipe_is_alone(const LineFacts &facts) {
    if (!facts.pipe_alone) return 0;
    tq_eprintf("tarvoline: Pipe must be followed and ");
    tq_eprintf("preced by a command or redirection\n");
    return 1;
}

int tq_special_char_dub(const char *str, const LineFacts &facts) {
    if (facts.run_length == 0) return 0;
    // The run is shown as typed, so the user sees which character repeats how often.
    heap_str shown{tq_substr(str + facts.run_at, 0, facts.run_length), &std::free};
    if (!shown)
        tq_malloc_failed();
    else
        tq_eprintf("tarvoline: too many %s in a row\n", shown.get());
    return 1;
}

}  // namespace

int tq_syntax_verif(t_data *data, const char *str) {
    const LineFacts facts = tq_line_facts(str);
    if (tq_quote_verif(facts) || tq_empty_verif(facts) || tq_pipe_is_alone(facts) ||
        tq_special_char_dub(str, facts)) {
        tq_set_exit_code(data, 2);
        return 1;
    }
    return 0;
}
