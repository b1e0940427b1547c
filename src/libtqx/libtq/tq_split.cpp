#include <cstdlib>

#include "libtqx/libtq/libtq.h"

namespace {

// Number of maximal runs of bytes other than `c`.
size_t tq_seglen(const char *s, char c) {
    size_t count = 0;
    for (size_t index = 0; s[index]; ++index)
        if (s[index] != c && (index == 0 || s[index - 1] == c)) ++count;
    return count;
}

// Fills `table` with copies of the pieces; false (table released) when a copy fails.
bool tq_segsplitter(char **table, const char *s, char c) {
    size_t stored = 0;
    size_t index = 0;
    while (s[index]) {
        while (s[index] == c)
            ++index;
        if (!s[index]) break;
        const size_t start = index;
        while (s[index] && s[index] != c)
            ++index;
        table[stored] = tq_substr(s, static_cast<unsigned int>(start), index - start);
        if (!table[stored]) {
            tq_cancel(reinterpret_cast<void **>(table), stored);
            return false;
        }
        ++stored;
    }
    return true;
}

}  // namespace

char **tq_split(const char *s, char c) {
    if (!s) return nullptr;
    const size_t count = tq_seglen(s, c);
    char **table = static_cast<char **>(malloc((count + 1) * sizeof(char *)));
    if (!table) return nullptr;
    table[count] = nullptr;
    if (!tq_segsplitter(table, s, c)) return nullptr;
    return table;
}
