#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <memory>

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
using heap_str = std::unique_ptr<char, decltype(&std::free)>;

constexpr char kOperator = '<';

// A word that is no file: the empty name and anything made only of operator characters.
constexpr const char *kNotAnInfile = "| <>";

// 1 valid; 0 invalid after a message about a file word, a missing one or memory; -1 invalid after
// a failed probe of a `<` file.
int tq_infile_is_valid(t_data *data, const char *line) {
    word_table words{tq_redirection_words(line)};
    if (!words) return 0;
    int result = 1;
    size_t i = 0;
    for (; words[i] && result == 1; ++i) {
        if (words[i][0] != kOperator) continue;
        if (tq_lacks_file_word(words.get(), i)) return 0;
        if (tq_strcmp(words[i], "<") == 0) {
            char *name = tq_file_name(data, words[i + 1]);
            if (!name) return 0;
            free(words[i + 1]);
            words[i + 1] = name;
            if (!tq_file_is_readable(name)) {
                data->exit_code = 1;
                result = -1;
            }
        }
        // Both checks run for the same redirection, so `< >` reports the probe and the word.
        if (tq_contain_only_str(words[i + 1], kNotAnInfile)) result = 0;
        // The file word is never taken for an operator, even when its name begins with `<`.
        if (result == 1) ++i;
    }
    if (result == 0) tq_eprintf("tarvoline: %s: must be followed by an infile\n", words[i]);
    return result;
}

int tq_get_infile(t_data *data, const char *line) {
    word_table words{tq_redirection_words(line)};
    if (!words) return -2;
    int current = -1;
    for (size_t i = 0; words[i]; ++i) {
        if (words[i][0] != kOperator || !words[i + 1]) continue;
        if (current > 0) close(current);
        current = -1;
        char *file_word = words[++i];
        if (tq_strcmp(words[i - 1], "<") == 0) {
            heap_str name{tq_file_name(data, file_word), &std::free};
            if (!name) return -2;
            current = tq_open_file(name.get(), O_RDONLY);
            // The file passed its probe and vanished since: the command must not read the
            // terminal in its place.
            if (current < 0) {
                tq_eprintf("tarvoline: %s: No such file or directory\n", name.get());
                data->exit_code = 1;
                return -2;
            }
        } else {
            current = tq_heredoc(data, tq_quote_remover(file_word));
            if (current == -2) return -2;
        }
    }
    return current;
}

void tq_remove_infile(char *line) {
    tq_remove_redirection_words(line, kOperator);
}

}  // namespace

int tq_infile(t_data *data, char *line) {
    // Without the character there is no operator word: every pass would find nothing to do.
    if (!tq_is_in(line, kOperator)) return -1;
    const size_t first_document = tq_heredoc_count();
    int fd = -2;
    if (tq_infile_is_valid(data, line) == 1) fd = tq_get_infile(data, line);
    if (fd == -2) {
        // The piece is dropped, but the documents it has not read yet are still on standard
        // input: they are read and thrown away, never taken for commands. After Ctrl-C the user
        // has given up the line's documents.
        const size_t read = tq_heredoc_count() - first_document;
        if (read == 0 || !tq_heredoc_interrupted()) (void)tq_heredoc_discard(data, line, read);
        return -2;
    }
    tq_remove_infile(line);
    return fd;
}
