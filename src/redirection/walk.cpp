#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "env/env.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {

// A word of a text: [begin, end), up to the next space outside quotes.
struct Word {
    size_t begin = 0;
    size_t end = 0;

    bool empty() const { return begin == end; }
};

// The word at the first character not a space from `from` on (a position outside quotes); empty
// at the end of the text.
Word word_from(const char *line, size_t from) {
    while (line[from] == ' ')
        ++from;
    return {from, tq_find_unquoted(line, from, ' ')};
}

// An operator word and the word after it, its file word: empty when the operator ends the text.
struct Pair {
    Word op_word;
    Word file_word;
};

// The first operator word beginning with `op` at or after `from`, a position between words, and
// its file word; false when there is none. Only the operator characters outside quotes are looked
// at, not every word: one that begins a word is an operator word.
bool next_pair(const char *line, char op, size_t from, Pair &pair) {
    for (size_t at = from;;) {
        const size_t found = tq_find_unquoted(line, at, op);
        if (!line[found]) return false;
        // A space right before a character outside quotes is outside quotes as well.
        if (found == 0 || line[found - 1] == ' ') {
            pair.op_word = {found, tq_find_unquoted(line, found, ' ')};
            pair.file_word = word_from(line, pair.op_word.end);
            return true;
        }
        at = found + 1;
    }
}

// Removes in place, in one pass, the operator words and file words of the pairs `next` gives, in
// order, each with one space: the one before the operator, else the one after the file word.
// `next(from, pair)` finds the next pair at or after `from` or gives false. The text is rewritten
// over itself from left to right: the `kept` characters at its start are the text as the removals
// so far have left it, and they never reach `read_at`, so what is still to be read is intact (the
// character before `read_at` too, which tells whether an operator there begins a word).
template <typename Next>
void remove_pairs(char *line, Next next) {
    size_t kept = 0;
    size_t read_at = 0;
    auto keep_to = [&](size_t end) {
        std::memmove(line + kept, line + read_at, end - read_at);
        kept += end - read_at;
        read_at = end;
    };
    Pair pair;
    while (next(read_at, pair)) {
        // The spaces and words before the operator stay.
        keep_to(pair.op_word.begin);
        read_at = pair.file_word.end;
        if (kept > 0 && line[kept - 1] == ' ')
            --kept;
        else if (line[read_at] == ' ')
            ++read_at;
    }
    keep_to(read_at + std::strlen(line + read_at));
    line[kept] = '\0';
}

t_redirection_op operator_of(std::string_view word) {
    if (word[0] == '<') return word == "<" ? t_redirection_op::input : t_redirection_op::heredoc;
    return word == ">>" ? t_redirection_op::append : t_redirection_op::truncate;
}

// Ends the text at `end` for as long as it lives, so that a word of the piece reads as a string of
// its own without being copied; the character is put back on every way out.
class Terminated {
  public:
    Terminated(char *line, size_t end) : at_(line + end), saved_(*at_) { *at_ = '\0'; }
    ~Terminated() { *at_ = saved_; }
    Terminated(const Terminated &) = delete;
    Terminated &operator=(const Terminated &) = delete;

  private:
    char *at_;
    char saved_;
};

// New heap file name of a redirection's file word: expanded, then stripped of its quotes. Null
// after an expansion failure (already reported).
char *tq_file_name(t_data *data, const char *file_word) {
    char *name = tq_env_filler(data, file_word);
    if (name) tq_quote_remover(name);
    return name;
}

// New heap copy of a here-document's word, its delimiter as written; null after the report.
char *tq_delimiter_word(const char *line, Word word) {
    const size_t length = word.end - word.begin;
    char *copy = static_cast<char *>(malloc(length + 1));
    if (!copy) {
        tq_malloc_failed();
        return nullptr;
    }
    std::memcpy(copy, line + word.begin, length);
    copy[length] = '\0';
    return copy;
}

// One redirection of the walk's direction, with what the walk makes of it.
struct Found {
    Pair words;
    t_redirection_op op = t_redirection_op::input;
    char *target = nullptr;  // its file name (or delimiter), once made
    int kept = -1;           // the descriptor its probe kept for the open step
};

constexpr size_t kInPlace = 4;

// Room for twice as many redirections as `capacity`: `items`, in place or on the heap, moved to a
// heap block. False when memory runs out; nothing changes then.
bool tq_grow_redirections(Found *&items, size_t &capacity, Found *in_place) {
    const size_t grown_capacity = capacity * 2;
    Found *grown = static_cast<Found *>(
        realloc(items == in_place ? nullptr : items, grown_capacity * sizeof(Found)));
    if (!grown) return false;
    if (items == in_place) std::memcpy(grown, in_place, kInPlace * sizeof(Found));
    items = grown;
    capacity = grown_capacity;
    return true;
}

// The redirections of one direction in the order of the piece. A few fit in place; more take the
// heap. Names made and descriptors still kept are released with it, whichever way the walk ends.
class Redirections {
  public:
    Redirections() = default;
    Redirections(const Redirections &) = delete;
    Redirections &operator=(const Redirections &) = delete;
    ~Redirections() {
        for (size_t i = 0; i < count_; ++i) {
            free(items_[i].target);
            tq_close_unless_std(items_[i].kept);
        }
        if (items_ != in_place_) free(items_);
    }

    // False after the report when there is no room for it.
    [[nodiscard]] bool add(const Pair &words) {
        if (count_ == capacity_ && !tq_grow_redirections(items_, capacity_, in_place_)) {
            tq_malloc_failed();
            return false;
        }
        items_[count_++] = Found{words};
        return true;
    }

    size_t size() const { return count_; }
    Found &operator[](size_t i) { return items_[i]; }

  private:
    Found in_place_[kInPlace];
    Found *items_ = in_place_;
    size_t count_ = 0;
    size_t capacity_ = kInPlace;
};

// Descriptors below which the probes of a walk may keep theirs until the open step: all but the
// last few of the table. The rest of the walk needs few at a time (a probe not kept, or one
// target opened again, and the last target's probe), so however many redirections a piece has,
// the walk never runs out of descriptors where opening its targets one at a time would not.
int tq_keep_below() {
    constexpr rlim_t kSpare = 16;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= kSpare) return 0;
    const rlim_t below = limit.rlim_cur - kSpare;
    return below < static_cast<rlim_t>(INT_MAX) ? static_cast<int>(below) : INT_MAX;
}

// The piece's redirections of one direction and what the probes and the opens share.
struct Walk {
    t_data *data;
    const t_redirection_kind *kind;
    char *line;
    Redirections &found;
    t_documents *documents;
    int keep_below = 0;  // see tq_keep_below; only the last target's probe is kept above it

    // The piece's operator words of the direction in order, each with its file word; the one after
    // an operator is its file word, never taken for an operator, even when it begins with one.
    // False after the report when they cannot be held.
    bool find() {
        Pair words;
        for (size_t at = 0; next_pair(line, kind->op, at, words); at = words.file_word.end) {
            if (!found.add(words)) return false;
            if (words.file_word.empty()) break;
        }
        return true;
    }

    t_redirection redirection_at(size_t i) {
        return {found[i].op, found[i].target, i + 1 == found.size(), documents};
    }

    // The operator word of `redirection` ends the piece: 1 after the message, else 0.
    int lacks_file_word(const Found &redirection) {
        if (!redirection.words.file_word.empty()) return 0;
        const Terminated op_word(line, redirection.words.op_word.end);
        tq_eprintf("tarvoline: syntax error near unexpected end of command after `%s`\n",
                   line + redirection.words.op_word.begin);
        return 1;
    }

    // The target of `redirection`: a file name made of its file word, or a here-document's
    // delimiter, taken as written. False after the report.
    bool make_target(Found &redirection) {
        const Word word = redirection.words.file_word;
        if (redirection.op == t_redirection_op::heredoc) {
            redirection.target = tq_delimiter_word(line, word);
        } else {
            const Terminated file_word(line, word.end);
            redirection.target = tq_file_name(data, line + word.begin);
        }
        return redirection.target != nullptr;
    }

    // Every target in order: its name is made once, it is probed, then refused if it is no file.
    // 1 when all passed; 0 at the first failure, after its messages.
    int check_targets() {
        for (size_t i = 0; i < found.size(); ++i) {
            Found &redirection = found[i];
            if (lacks_file_word(redirection)) return 0;
            const Word op_word = redirection.words.op_word;
            redirection.op = operator_of({line + op_word.begin, op_word.end - op_word.begin});
            if (!make_target(redirection)) return 0;
            t_redirection target = redirection_at(i);
            const int probed = kind->op == '<' ? tq_probe_input(data, &target, &redirection.kept)
                                               : tq_probe_output(data, &target, &redirection.kept);
            if (!target.last && redirection.kept >= keep_below) {
                tq_close_unless_std(redirection.kept);
                redirection.kept = -1;
            }
            if (!probed) tq_set_exit_code(data, 1);
            if (!probed && !kind->checked_after_failed_probe) return 0;
            // The probe comes before this check, so a name such as `>` is created as a file.
            if (tq_contain_only_str(target.target, kind->not_a_file)) {
                tq_eprintf("tarvoline: %s: must be followed by an %s\n", target.target,
                           kind->wanted);
                return 0;
            }
            if (!probed) return 0;
        }
        return 1;
    }

    // Every target in order, each one closing the one opened before it, so that only the last is
    // handed on. Its descriptor, or -2 after the message.
    int open_targets() {
        int current = -1;
        for (size_t i = 0; i < found.size(); ++i) {
            if (current >= 0) close(current);
            t_redirection target = redirection_at(i);
            current = kind->op == '<' ? tq_open_input(data, &target, &found[i].kept)
                                      : tq_open_output(data, &target, &found[i].kept);
            if (current == -2) return -2;
        }
        return current;
    }
};

}  // namespace

int tq_redirection_walk(t_data *data, char *line, const t_redirection_kind *kind,
                        t_documents *documents) {
    // Without the character there is no operator word: the walk would find nothing to do.
    if (!std::strchr(line, kind->op)) return -1;
    Redirections found;
    Walk walk{data, kind, line, found, documents};
    if (!walk.find()) return -2;
    if (found.size() == 0) return -1;
    if (found.size() > 1) walk.keep_below = tq_keep_below();
    const int fd = walk.check_targets() ? walk.open_targets() : -2;
    // Whatever the probes still keep is closed as `found` goes, the last target's descriptor
    // having been handed on unless the walk failed.
    if (fd == -2) return -2;
    // The words are where the walk found them: every redirection has its file word by now.
    size_t next = 0;
    remove_pairs(line, [&found, &next](size_t, Pair &pair) {
        if (next == found.size()) return false;
        pair = found[next++].words;
        return true;
    });
    return fd;
}

void tq_remove_redirection_words(char *line, char op) {
    remove_pairs(line, [line, op](size_t from, Pair &pair) {
        return next_pair(line, op, from, pair) && !pair.file_word.empty();
    });
}

bool tq_next_document(const char *piece, size_t *from, size_t *begin, size_t *end) {
    Pair pair;
    while (next_pair(piece, '<', *from, pair)) {
        // The word after an operator is never taken for one.
        *from = pair.file_word.empty() ? pair.op_word.end : pair.file_word.end;
        const std::string_view op{piece + pair.op_word.begin,
                                  pair.op_word.end - pair.op_word.begin};
        if (operator_of(op) != t_redirection_op::heredoc || pair.file_word.empty()) continue;
        const std::string_view word{piece + pair.file_word.begin,
                                    pair.file_word.end - pair.file_word.begin};
        if (word.find_first_not_of(kNotAnInfile) == std::string_view::npos) continue;
        *begin = pair.file_word.begin;
        *end = pair.file_word.end;
        return true;
    }
    return false;
}
