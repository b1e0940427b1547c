#include "syntax/syntax.h"

#include <cstdlib>
#include <memory>

#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "utils/utils.h"

namespace {

// Forward walk over the line that carries the quote state along, so each check is one pass.
struct Cursor {
    const char *str;
    size_t at = 0;
    int quote_state = 0;

    char current() const { return str[at]; }
    void step() { quote_state = tq_quote_step(quote_state, str[at++]); }
    void skip_quoted() {
        while (str[at] && quote_state != 0)
            step();
    }
};

int tq_quote_verif(const char *str) {
    if (tq_is_in_quote(str, tq_strlen(str)) == 0) return 0;
    tq_eprintf("tarvoline: Quote is not closed\n");
    return 1;
}

// A blank line is refused silently: there is nothing to run and nothing went wrong.
int tq_empty_verif(const char *str) {
    return tq_str_is_empty(str);
}

int pipe_alone_error() {
    tq_eprintf("tarvoline: Pipe must be followed and ");
    tq_eprintf("preced by a command or redirection\n");
    return 1;
}

// Every pipe needs something other than a pipe between it and the line's start, the previous pipe
// and the line's end.
int tq_pipe_is_alone(const char *str) {
    Cursor cursor{str};
    bool check = false;
    for (;;) {
        while (cursor.current() == ' ')
            cursor.step();
        cursor.skip_quoted();
        if (!cursor.current()) break;
        if (cursor.current() != '|')
            check = true;
        else if (check)
            check = false;
        else
            return pipe_alone_error();
        cursor.step();
    }
    return check ? 0 : pipe_alone_error();
}

int tq_special_char_dub(const char *str) {
    Cursor cursor{str};
    while (cursor.current()) {
        cursor.skip_quoted();
        const char c = cursor.current();
        if (c != '<' && c != '>' && c != '|') {
            if (c) cursor.step();
            continue;
        }
        size_t run = 0;
        while (str[cursor.at + run] == c)
            ++run;
        if (c != '|' && run >= 3) {
            // The run is shown as typed, so the user sees which character repeats how often.
            heap_str shown{tq_substr(str + cursor.at, 0, run), &std::free};
            if (!shown)
                tq_malloc_failed();
            else
                tq_eprintf("tarvoline: too many %s in a row\n", shown.get());
            return 1;
        }
        // Operator characters are never quotes, so the state is unchanged across the run.
        cursor.at += run;
    }
    return 0;
}

}  // namespace

int tq_syntax_verif(t_data *data, const char *str) {
    if (tq_quote_verif(str) || tq_empty_verif(str) || tq_pipe_is_alone(str) ||
        tq_special_char_dub(str)) {
        tq_set_exit_code(data, 2);
        return 1;
    }
    return 0;
}
