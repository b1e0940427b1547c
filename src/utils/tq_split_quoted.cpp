#include <cstdlib>
#include <cstring>

#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

// A quote character as the separator changes the quote state as it is skipped, so these walks
// carry the state through every character, as the definition of a piece reads.
struct Cursor {
    const char *str;
    char sep;
    size_t at = 0;
    int quote_state = 0;

    void step() { quote_state = tq_quote_step(quote_state, str[at++]); }
    void skip_separators() {
        while (str[at] && str[at] == sep)
            step();
    }
    void skip_piece() {
        while (str[at] && (str[at] != sep || quote_state != 0))
            step();
    }
};

bool is_quote(char c) {
    return c == '\'' || c == '"';
}

// Where a piece stands in the text: [begin, end).
struct Bounds {
    size_t begin = 0;
    size_t end = 0;
};

// Any separator but a quote: the separators between pieces are skipped by comparison, and a
// piece ends at the next separator standing outside quotes, which tq_find_unquoted finds.
bool next_plain(const char *s, char c, size_t from, Bounds &piece) {
    // A NUL separator must not carry the walk past the terminator.
    while (s[from] && s[from] == c)
        ++from;
    if (!s[from]) return false;
    piece = {from, tq_find_unquoted(s, from, c)};
    return true;
}

// Grows as pieces are found, so the text is walked once: counting the pieces first would walk it
// twice. Until `release` hands the table over, the destructor frees what was made.
class Table {
  public:
    ~Table() {
        if (tab_) tq_cancel(reinterpret_cast<void **>(tab_), count_);
    }

    // The first room is made at once, so a text without pieces still gets its table.
    [[nodiscard]] bool start() { return grow(8); }

    // A copy of [begin, end) of `s`, which holds no terminator there, as the next entry.
    [[nodiscard]] bool add(const char *s, Bounds piece) {
        if (count_ == capacity_ && !grow(capacity_ * 2)) return false;
        const size_t length = piece.end - piece.begin;
        char *copy = static_cast<char *>(malloc(length + 1));
        if (!copy) return false;
        std::memcpy(copy, s + piece.begin, length);
        copy[length] = '\0';
        tab_[count_++] = copy;
        return true;
    }

    char **release() {
        tab_[count_] = nullptr;
        char **tab = tab_;
        tab_ = nullptr;
        return tab;
    }

  private:
    // Room for `capacity` pieces and the closing null entry.
    bool grow(size_t capacity) {
        void *grown = realloc(tab_, (capacity + 1) * sizeof(char *));
        if (!grown) return false;
        tab_ = static_cast<char **>(grown);
        capacity_ = capacity;
        return true;
    }

    char **tab_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

char **split_at_quote(const char *s, char c) {
    Cursor cursor{s, c};
    Table table;
    if (!table.start()) return nullptr;
    for (;;) {
        cursor.skip_separators();
        if (!s[cursor.at]) return table.release();
        const size_t begin = cursor.at;
        cursor.skip_piece();
        if (!table.add(s, {begin, cursor.at})) return nullptr;
    }
}

}  // namespace

size_t tq_seglen_quoted(const char *str, char c) {
    size_t count = 0;
    if (is_quote(c)) {
        Cursor cursor{str, c};
        for (;;) {
            cursor.skip_separators();
            if (!str[cursor.at]) return count;
            ++count;
            cursor.skip_piece();
        }
    }
    Bounds piece;
    for (size_t at = 0; next_plain(str, c, at, piece); at = piece.end)
        ++count;
    return count;
}

char **tq_split_quoted(const char *s, char c) {
    if (!s) return nullptr;
    if (is_quote(c)) return split_at_quote(s, c);
    Table table;
    if (!table.start()) return nullptr;
    Bounds piece;
    for (size_t at = 0; next_plain(s, c, at, piece); at = piece.end)
        if (!table.add(s, piece)) return nullptr;
    return table.release();
}
