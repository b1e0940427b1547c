#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "env/env.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {

struct table_deleter {
    void operator()(char **table) const { tq_freer_tab_ultimate(1, table); }
};
using word_table = std::unique_ptr<char *[], table_deleter>;

// New table of the words of `line`, quotes kept; null after printing "tarvoline: malloc failed\n".
char **tq_redirection_words(const char *line) {
    char **words = tq_split_quoted(line, ' ');
    if (!words) tq_malloc_failed();
    return words;
}

// New heap file name of a redirection's file word: expanded, then stripped of its quotes. Null
// after an expansion failure (already reported).
char *tq_file_name(t_data *data, const char *file_word) {
    char *name = tq_env_filler(data, file_word);
    if (name) tq_quote_remover(name);
    return name;
}

// 1 after printing the message when the operator word `words[i]` is the last word, else 0.
int tq_lacks_file_word(char *const *words, size_t i) {
    if (words[i + 1]) return 0;
    tq_eprintf("tarvoline: syntax error near unexpected end of command after `%s`\n", words[i]);
    return 1;
}

t_redirection_op operator_of(const char *word) {
    if (word[0] == '<')
        return tq_strcmp(word, "<") == 0 ? t_redirection_op::input : t_redirection_op::heredoc;
    return tq_strcmp(word, ">>") == 0 ? t_redirection_op::append : t_redirection_op::truncate;
}

// Index of the first operator word beginning with `op` at or after `i`, or of the table's end.
size_t next_operator(char *const *words, size_t i, char op) {
    while (words[i] && words[i][0] != op)
        ++i;
    return i;
}

// The operator word after the one at `i`. The word after an operator is its file word, never taken
// for an operator, even when it begins with one.
size_t operator_after(char *const *words, size_t i, char op) {
    return next_operator(words, words[i + 1] ? i + 2 : i + 1, op);
}

// The piece's words, split once, and what the probes and the opens share.
struct Walk {
    t_data *data;
    const t_redirection_kind *kind;
    char **words;
    size_t last;    // index of the last operator word of the kind
    int kept = -1;  // the descriptor a probe kept for the open step

    size_t first() const { return next_operator(words, 0, kind->op); }
    size_t after(size_t i) const { return operator_after(words, i, kind->op); }

    t_redirection redirection_at(size_t i) const {
        return {operator_of(words[i]), words[i + 1], i == last};
    }

    // Every target in order: its file name is made once and takes the place of its file word; it
    // is probed, then refused if it is no file. 1 when all passed; 0 at the first failure, after
    // its messages.
    int check_targets() {
        for (size_t i = first(); words[i]; i = after(i)) {
            if (tq_lacks_file_word(words, i)) return 0;
            // A here-document's word is its delimiter, taken as written.
            if (operator_of(words[i]) != t_redirection_op::heredoc) {
                char *name = tq_file_name(data, words[i + 1]);
                if (!name) return 0;
                free(words[i + 1]);
                words[i + 1] = name;
            }
            t_redirection redirection = redirection_at(i);
            const int probed = kind->op == '<' ? tq_probe_input(data, &redirection, &kept)
                                               : tq_probe_output(data, &redirection, &kept);
            if (!probed) tq_set_exit_code(data, 1);
            if (!probed && !kind->checked_after_failed_probe) return 0;
            // The probe comes before this check, so a name such as `>` is created as a file.
            if (tq_contain_only_str(redirection.target, kind->not_a_file)) {
                tq_eprintf("tarvoline: %s: must be followed by an %s\n", redirection.target,
                           kind->wanted);
                return 0;
            }
            if (!probed) return 0;
        }
        return 1;
    }

    // Every target in order, each one closing the one opened before it, so that only the last is
    // handed on. Its descriptor, -1 without targets, or -2 after the message.
    int open_targets() {
        int current = -1;
        for (size_t i = first(); words[i]; i = after(i)) {
            if (current >= 0) close(current);
            t_redirection redirection = redirection_at(i);
            current = kind->op == '<' ? tq_open_input(data, &redirection, &kept)
                                      : tq_open_output(data, &redirection, &kept);
            if (current == -2) return -2;
        }
        return current;
    }
};

// Index of the last operator word beginning with `op`; 0 when there is none.
size_t last_operator(char *const *words, char op) {
    size_t last = 0;
    for (size_t i = next_operator(words, 0, op); words[i]; i = operator_after(words, i, op))
        last = i;
    return last;
}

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
    int quote_state = 0;
    size_t end = from;
    for (; line[end] && !(line[end] == ' ' && quote_state == 0); ++end)
        quote_state = tq_quote_step(quote_state, line[end]);
    return {from, end};
}

}  // namespace

int tq_redirection_walk(t_data *data, char *line, const t_redirection_kind *kind) {
    // Without the character there is no operator word: the walk would find nothing to do.
    if (!tq_is_in(line, kind->op)) return -1;
    word_table words{tq_redirection_words(line)};
    if (!words) return -2;
    Walk walk{data, kind, words.get(), last_operator(words.get(), kind->op)};
    const int fd = walk.check_targets() ? walk.open_targets() : -2;
    // The last target's probe handed its descriptor on, unless the walk failed.
    tq_close_unless_std(walk.kept);
    if (fd == -2) return -2;
    tq_remove_redirection_words(line, kind->op);
    return fd;
}

void tq_remove_redirection_words(char *line, char op) {
    // The text is rewritten over itself from left to right: the `kept` characters at its start are
    // the text as the removals so far have left it, and they never reach `read_at`, so what is
    // still to be read is intact.
    size_t kept = 0;
    size_t read_at = 0;
    for (;;) {
        const Word word = word_from(line, read_at);
        if (word.empty()) break;
        const Word file_word = line[word.begin] == op ? word_from(line, word.end) : Word{};
        const bool redirection = !file_word.empty();
        // The spaces before the word are kept, and so is the word unless it is an operator.
        const size_t keep_to = redirection ? word.begin : word.end;
        while (read_at < keep_to)
            line[kept++] = line[read_at++];
        if (!redirection) continue;
        // The pair goes with one space: the one before the operator, else the one after the file.
        read_at = file_word.end;
        if (kept > 0 && line[kept - 1] == ' ')
            --kept;
        else if (line[read_at] == ' ')
            ++read_at;
    }
    // Spaces at the end of the text.
    while (line[read_at])
        line[kept++] = line[read_at++];
    line[kept] = '\0';
}
