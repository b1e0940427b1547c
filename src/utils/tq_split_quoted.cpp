#include <cstdlib>

#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

// Walks a string once, keeping the quote state of the current position, so finding pieces costs
// one pass instead of a rescan from the start at every character.
struct Cursor {
    const char *str;
    char sep;
    size_t at = 0;
    int quote_state = 0;

    void step() { quote_state = tq_quote_step(quote_state, str[at++]); }
    // A NUL separator must not carry the walk past the terminator.
    void skip_separators() {
        while (str[at] && str[at] == sep)
            step();
    }
    void skip_piece() {
        while (str[at] && (str[at] != sep || quote_state != 0))
            step();
    }
};

char **tq_segsplitter(char **tab, size_t len, const char *s, char c) {
    Cursor cursor{s, c};
    for (size_t piece = 0; piece < len; ++piece) {
        cursor.skip_separators();
        const size_t start = cursor.at;
        cursor.skip_piece();
        // A piece is never empty, so tq_strndup's null means memory ran out; unlike tq_substr it
        // reads only the piece, not the whole rest of the line, which would make splitting
        // quadratic.
        tab[piece] = tq_strndup(s + start, cursor.at - start);
        if (!tab[piece])
            return static_cast<char **>(tq_cancel(reinterpret_cast<void **>(tab), piece));
    }
    return tab;
}

}  // namespace

size_t tq_seglen_quoted(const char *str, char c) {
    Cursor cursor{str, c};
    size_t count = 0;
    for (;;) {
        cursor.skip_separators();
        if (!str[cursor.at]) return count;
        ++count;
        cursor.skip_piece();
    }
}

char **tq_split_quoted(const char *s, char c) {
    if (!s) return nullptr;
    const size_t len = tq_seglen_quoted(s, c);
    char **tab = static_cast<char **>(malloc((len + 1) * sizeof(char *)));
    if (!tab) return nullptr;
    tab[len] = nullptr;
    return tq_segsplitter(tab, len, s, c);
}
