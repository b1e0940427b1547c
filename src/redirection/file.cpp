#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "env/env.h"
#include "libtqx/printf/printf.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {

// End of the word starting at `start` (a position outside quotes): the next space outside quotes,
// or the terminator.
size_t word_end(const char *line, size_t start) {
    int quote_state = 0;
    size_t end = start;
    for (; line[end] && !(line[end] == ' ' && quote_state == 0); ++end)
        quote_state = tq_quote_step(quote_state, line[end]);
    return end;
}

}  // namespace

int tq_open_file(const char *path, int flags) {
    int fd;
    do
        fd = open(path, flags | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int tq_file_open_readable(const char *path) {
    const int fd = tq_open_file(path, O_RDONLY);
    if (fd < 0) {
        tq_eprintf("tarvoline: %s: No such file or directory\n", path);
        return -1;
    }
    // A directory opens read-only but refuses to be read.
    char probe;
    ssize_t got;
    do
        got = read(fd, &probe, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        tq_eprintf("tarvoline: %s: Permission denied\n", path);
        close(fd);
        return -1;
    }
    return fd;
}

int tq_file_is_readable(const char *path) {
    const int fd = tq_file_open_readable(path);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

int tq_file_open_writable(const char *path, int flags) {
    // O_TRUNC only when asked: a probe must not empty a file that a later redirection only
    // appends to, or that a later failure leaves unopened.
    const int fd = tq_open_file(path, O_WRONLY | O_CREAT | flags);
    if (fd < 0) {
        tq_eprintf("tarvoline: %s: Permission denied\n", path);
        return -1;
    }
    const char probe = '\0';
    ssize_t put;
    do
        put = write(fd, &probe, 0);
    while (put < 0 && errno == EINTR);
    if (put < 0) {
        tq_eprintf("tarvoline: %s: Permission denied\n", path);
        close(fd);
        return -1;
    }
    return fd;
}

int tq_file_is_writable(const char *path) {
    const int fd = tq_file_open_writable(path, 0);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

char **tq_redirection_words(const char *line) {
    char **words = tq_split_quoted(line, ' ');
    if (!words) tq_eprintf("tarvoline: malloc failed\n");
    return words;
}

char *tq_file_name(t_data *data, const char *file_word) {
    char *name = tq_env_filler(data, file_word);
    if (name) tq_quote_remover(name);
    return name;
}

int tq_lacks_file_word(char *const *words, size_t i) {
    if (words[i + 1]) return 0;
    tq_eprintf("tarvoline: syntax error near unexpected end of command after `%s`\n", words[i]);
    return 1;
}

void tq_remove_redirection_words(char *line, char op) {
    // The kept text is built over the text itself: it never outgrows what has been read, so the
    // kept prefix is always the text as earlier removals have left it.
    size_t read_at = 0;
    size_t kept = 0;
    while (line[read_at]) {
        if (line[read_at] == ' ') {
            line[kept++] = line[read_at++];
            continue;
        }
        const size_t end = word_end(line, read_at);
        size_t file_start = end;
        while (line[file_start] == ' ')
            ++file_start;
        if (line[read_at] != op || !line[file_start]) {
            while (read_at < end)
                line[kept++] = line[read_at++];
            continue;
        }
        size_t file_end = word_end(line, file_start);
        if (kept > 0 && line[kept - 1] == ' ')
            --kept;
        else if (line[file_end] == ' ')
            ++file_end;
        read_at = file_end;
    }
    line[kept] = '\0';
}
