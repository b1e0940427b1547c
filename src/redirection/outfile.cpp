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

constexpr char kOperator = '>';

// A name that is no file: the empty name and anything made only of these characters.
constexpr const char *kNotAnOutfile = "| >";

int tq_outfile_is_valid(t_data *data, const char *line) {
    word_table words{tq_redirection_words(line)};
    if (!words) return 0;
    for (size_t i = 0; words[i]; ++i) {
        if (words[i][0] != kOperator) continue;
        if (tq_lacks_file_word(words.get(), i)) return 0;
        heap_str name{tq_file_name(data, words[++i]), &std::free};
        if (!name) return 0;
        // The probe comes first, so a name such as `>` is created before it is refused.
        if (!tq_file_is_writable(name.get())) {
            data->exit_code = 1;
            return 0;
        }
        if (tq_contain_only_str(name.get(), kNotAnOutfile)) {
            tq_eprintf("tarvoline: %s: must be followed by an outfile\n", name.get());
            return 0;
        }
    }
    return 1;
}

int tq_get_outfile(t_data *data, const char *line) {
    word_table words{tq_redirection_words(line)};
    if (!words) return -2;
    int current = -1;
    for (size_t i = 0; words[i]; ++i) {
        if (words[i][0] != kOperator || !words[i + 1]) continue;
        if (current > 0) close(current);
        current = -1;
        const bool append = tq_strcmp(words[i], ">>") == 0;
        heap_str name{tq_file_name(data, words[++i]), &std::free};
        if (!name) return -2;
        const int mode = append ? O_APPEND : O_TRUNC;
        current = open(name.get(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0644);
        // The file passed its probe and became unwritable since: the command must not write to
        // the terminal in its place.
        if (current < 0) {
            tq_eprintf("tarvoline: %s: Permission denied\n", name.get());
            data->exit_code = 1;
            return -2;
        }
    }
    return current;
}

void tq_remove_outfile(char *line) {
    tq_remove_redirection_words(line, kOperator);
}

}  // namespace

int tq_outfile(t_data *data, char *line) {
    // Without the character there is no operator word: every pass would find nothing to do.
    if (!tq_is_in(line, kOperator)) return -1;
    if (!tq_outfile_is_valid(data, line)) return -2;
    const int fd = tq_get_outfile(data, line);
    if (fd == -2) return -2;
    tq_remove_outfile(line);
    return fd;
}
