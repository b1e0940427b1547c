#include "format/format.h"

#include <cstdlib>
#include <cstring>

#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

// How the formatter treats each byte outside quotes.
enum class Kind : unsigned char { other, space, quote, op, end };

struct Kinds {
    Kind of[256] = {};
};

constexpr Kinds make_kinds() {
    Kinds kinds;
    kinds.of[static_cast<unsigned char>(' ')] = Kind::space;
    kinds.of[static_cast<unsigned char>('\'')] = Kind::quote;
    kinds.of[static_cast<unsigned char>('"')] = Kind::quote;
    kinds.of[static_cast<unsigned char>('<')] = Kind::op;
    kinds.of[static_cast<unsigned char>('>')] = Kind::op;
    kinds.of[static_cast<unsigned char>('|')] = Kind::op;
    kinds.of[0] = Kind::end;
    return kinds;
}

constexpr Kinds kKinds = make_kinds();

Kind kind_of(char c) {
    return kKinds.of[static_cast<unsigned char>(c)];
}

// Room the formatted line may need: every operator run gains two spaces at most, and a run is at
// least one operator character long; nothing else grows.
size_t formatted_bound(const char *str, size_t len) {
    size_t operators = 0;
    for (size_t at = 0; at < len; ++at)
        operators += tq_is_operator(str[at]);
    return len + 2 * operators;
}

// The formatting rules in one pass, writing into `out`, which has room for the bound above; the
// length written. The rules, as separate passes would apply them one after the other:
// - a space after every operator run outside quotes that does not end the line;
// - a space before every such run that does not begin the line and follows no space (a space
//   before a run outside quotes is itself outside quotes, and one is kept of every run of them,
//   so "follows no space" can be read from what is written already);
// - every run of spaces outside quotes reduced to one, the inserted ones included;
// - quoted text copied as it stands.
size_t tq_format_into(const char *str, char *out) {
    size_t written = 0;
    // The last byte written is a space outside quotes: a space after it adds nothing.
    bool after_space = false;
    size_t at = 0;
    for (;;) {
        const char c = str[at];
        switch (kind_of(c)) {
            case Kind::other:
                do
                    out[written++] = str[at++];
                while (kind_of(str[at]) == Kind::other);
                after_space = false;
                continue;
            case Kind::space:
                if (!after_space) out[written++] = ' ';
                after_space = true;
                ++at;
                continue;
            case Kind::quote: {
                // Up to the closing quote, or to the end of a quote left open.
                const char *close = strchrnul(str + at + 1, c);
                const size_t stop = static_cast<size_t>(close - str) + (*close ? 1 : 0);
                std::memcpy(out + written, str + at, stop - at);
                written += stop - at;
                at = stop;
                after_space = false;
                continue;
            }
            case Kind::op:
                if (written > 0 && out[written - 1] != ' ') out[written++] = ' ';
                do
                    out[written++] = str[at++];
                while (str[at] == c);
                after_space = str[at] != '\0';
                if (after_space) out[written++] = ' ';
                continue;
            case Kind::end:
                return written;
        }
    }
}

}  // namespace

char *tq_formater(const char *str) {
    if (tq_str_is_empty(str)) return tq_strdup(" ");
    const size_t len = tq_strlen(str);
    char *line = static_cast<char *>(malloc(formatted_bound(str, len) + 1));
    if (!line) return nullptr;
    size_t written = tq_format_into(str, line);
    // Runs of spaces are single by now, so one trailing space at most is left.
    if (written > 0 && line[written - 1] == ' ') --written;
    line[written] = '\0';
    return line;
}
