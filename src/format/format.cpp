#include "format/format.h"

#include <cstdlib>
#include <cstring>

#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

// Occurrences of `c` in the `len` bytes of `str`, found by the C library's bulk search.
size_t count_of(const char *str, size_t len, char c) {
    size_t count = 0;
    const char *end = str + len;
    while ((str = static_cast<const char *>(std::memchr(str, c, static_cast<size_t>(end - str))))) {
        ++count;
        ++str;
    }
    return count;
}

// Room the formatted line may need: every operator run gains two spaces at most, and a run is at
// least one operator character long; nothing else grows.
size_t formatted_bound(const char *str, size_t len) {
    return len + 2 * (count_of(str, len, '<') + count_of(str, len, '>') + count_of(str, len, '|'));
}

// What the pass stops at: where the formatted line may differ from the raw one, or quotes begin.
constexpr t_byte_set kStops = tq_byte_set(" '\"<>|");

// The formatted line, written into `out`, which has room for the bound above. It differs from
// the raw line only around operator runs and in runs of spaces, so the text between is copied in
// bulk; quoted stretches are passed over whole. The rules, as separate passes would apply them
// one after the other:
// - a space after every operator run outside quotes that does not end the line;
// - a space before every such run that does not begin the line and follows no space (a space
//   before a run outside quotes is itself outside quotes, and one is kept of every run of them,
//   so "follows no space" can be read from what is written already);
// - every run of spaces outside quotes reduced to one, the inserted ones included.
// The length written.
size_t tq_format_into(const char *str, char *out) {
    size_t written = 0;
    size_t copied_to = 0;  // what comes before it in the raw line is written
    auto copy_to = [&](size_t end) {
        std::memcpy(out + written, str + copied_to, end - copied_to);
        written += end - copied_to;
        copied_to = end;
    };
    auto skip_spaces = [&](size_t from) {
        while (str[from] == ' ')
            ++from;
        copied_to = from;
        return from;
    };
    size_t at = 0;
    for (;;) {
        at = tq_skip_unquoted(str, at, kStops);
        const char c = str[at];
        if (c == ' ') {
            // A lone space stays where it is; of a run, the first.
            ++at;
            if (str[at] == ' ') {
                copy_to(at);
                at = skip_spaces(at);
            }
        } else if (c != '\0') {
            copy_to(at);
            if (written > 0 && out[written - 1] != ' ') out[written++] = ' ';
            while (str[at] == c)
                ++at;
            copy_to(at);
            if (str[at]) {
                out[written++] = ' ';
                at = skip_spaces(at);
            }
        } else {
            copy_to(at);
            return written;
        }
    }
}

}  // namespace

char *tq_formater(const char *str) {
    if (tq_str_is_empty(str)) return tq_strdup(" ");
    const size_t len = std::strlen(str);
    char *line = static_cast<char *>(malloc(formatted_bound(str, len) + 1));
    if (!line) return nullptr;
    size_t written = tq_format_into(str, line);
    // Runs of spaces are single by now, so one trailing space at most is left.
    if (written > 0 && line[written - 1] == ' ') --written;
    line[written] = '\0';
    return line;
}
