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

constexpr char kOperator = '>';

// A name that is no file: the empty name and anything made only of these characters.
constexpr const char *kNotAnOutfile = "| >";

// Closes the kept probe descriptor; always 0, the result of an invalid walk.
int give_up(int *kept) {
    if (*kept > 2) close(*kept);
    *kept = -1;
    return 0;
}

// The newest probe's descriptor replaces the one kept before it.
void kept_close(int *kept, int probe) {
    if (*kept > 2) close(*kept);
    *kept = probe;
}

// Index of the last output operator word of `words`, or -1.
ssize_t last_operator(char *const *words) {
    ssize_t last = -1;
    for (size_t i = 0; words[i]; ++i) {
        if (words[i][0] != kOperator) continue;
        last = static_cast<ssize_t>(i);
        if (words[i + 1]) ++i;
    }
    return last;
}

// Validity walk over the piece's words, split once: each file word is replaced in `words` by its
// file name (expanded once, quotes removed) and probed, the probe creating a missing file. The
// descriptor of the last probe is kept in *kept for the open pass; the others are closed.
// 1 valid; 0 invalid after the message (nothing then left open).
int tq_outfile_is_valid(t_data *data, char **words, ssize_t last, int *kept) {
    *kept = -1;
    for (size_t i = 0; words[i]; ++i) {
        if (words[i][0] != kOperator) continue;
        if (tq_lacks_file_word(words, i)) return give_up(kept);
        char *name = tq_file_name(data, words[++i]);
        if (!name) return give_up(kept);
        free(words[i]);
        words[i] = name;
        // The probe comes first, so a name such as `>` is created before it is refused. The last
        // target's probe is opened as the command needs it: emptied or appending. Only a regular
        // file can be emptied, and there the probe's empty write cannot fail afterwards.
        int flags = 0;
        if (static_cast<ssize_t>(i - 1) == last && !tq_contain_only_str(name, kNotAnOutfile))
            flags = tq_strcmp(words[i - 1], ">>") == 0 ? O_APPEND : O_TRUNC;
        const int probe = tq_file_open_writable(name, flags);
        if (probe < 0) {
            data->exit_code = 1;
            return give_up(kept);
        }
        kept_close(kept, probe);
        if (tq_contain_only_str(name, kNotAnOutfile)) {
            tq_eprintf("tarvoline: %s: must be followed by an outfile\n", name);
            return give_up(kept);
        }
    }
    return 1;
}

// Open pass: every target before the last is opened again in order, truncated (`>`) or not
// (`>>`), and closed; the last one is the probe's descriptor, opened once as the command needs
// it. The last descriptor, or -2 after the message.
int tq_get_outfile(t_data *data, char **words, ssize_t last, int kept) {
    for (size_t i = 0; words[i] && static_cast<ssize_t>(i) != last; ++i) {
        if (words[i][0] != kOperator) continue;
        const int mode = tq_strcmp(words[i], ">>") == 0 ? O_APPEND : O_TRUNC;
        const char *name = words[++i];
        const int fd = tq_open_file(name, O_WRONLY | O_CREAT | mode);
        if (fd >= 0) {
            close(fd);
            continue;
        }
        // The file passed its probe and became unwritable since: the command must not write to
        // the terminal in its place.
        tq_eprintf("tarvoline: %s: Permission denied\n", name);
        data->exit_code = 1;
        if (kept > 2) close(kept);
        return -2;
    }
    return kept;
}

void tq_remove_outfile(char *line) {
    tq_remove_redirection_words(line, kOperator);
}

}  // namespace

int tq_outfile(t_data *data, char *line) {
    // Without the character there is no operator word: every pass would find nothing to do.
    if (!tq_is_in(line, kOperator)) return -1;
    word_table words{tq_redirection_words(line)};
    if (!words) return -2;
    // The last target's index: its probe is the descriptor the command gets.
    const ssize_t last = last_operator(words.get());
    int kept = -1;
    if (!tq_outfile_is_valid(data, words.get(), last, &kept)) return -2;
    if (kept < 0) return -1;
    const int fd = tq_get_outfile(data, words.get(), last, kept);
    if (fd == -2) return -2;
    tq_remove_outfile(line);
    return fd;
}
