#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "env/env.h"
#include "input/input.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {

// The register goes back to -1 before the duplicate is closed, with SIGINT held off meanwhile, so
// the handler can never close the same descriptor a second time.
void release_register() {
    sigset_t interrupt;
    sigset_t previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &previous);
    const int duplicate = *tq_get_heredoc();
    *tq_get_heredoc() = -1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (duplicate != -1) close(duplicate);
}

void drop_newline(char *line) {
    const size_t length = tq_strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
}

// Where the lines of a document are gathered. Static: one document is read at a time (the
// Ctrl-C handler only closes the register), and on the stack the block would be most of a small
// stack limit.
char document_block[65536];

// The document being stored: a memory file rather than a pipe, so a document of any size is
// held whole before the command that reads it has started. Lines are gathered and written in
// large blocks; the first failure is kept, and a document that could not be stored is dropped.
struct Document {
    int fd = -1;
    int error = 0;
    size_t length = 0;
    char *const block = document_block;

    void write_block() {
        if (!error && length > 0) error = tq_write_checked(fd, block, length);
        length = 0;
    }

    void put_line(const char *text) {
        const size_t size = tq_strlen(text);
        for (size_t done = 0; !error && done <= size;) {
            if (length == sizeof document_block) write_block();
            if (error) break;
            if (done == size) {
                block[length++] = '\n';
                break;
            }
            const size_t room = sizeof document_block - length;
            const size_t part = size - done < room ? size - done : room;
            memcpy(block + length, text + done, part);
            length += part;
            done += part;
        }
    }

    // Descriptor of the finished document, rewound to its start; -1 when it failed.
    int finish() {
        write_block();
        if (!error && lseek(fd, 0, SEEK_SET) != 0) error = errno ? errno : EIO;
        if (!error) return fd;
        if (fd >= 0) close(fd);
        fd = -1;
        return -1;
    }

    ~Document() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

volatile sig_atomic_t *tq_get_heredoc(void) {
    static volatile sig_atomic_t heredoc = -1;
    return &heredoc;
}

namespace {

// How the reading of one document ended.
enum class Reading { done, interrupted, failed };

// Documents read (or thrown away) so far; a piece that fails reads the rest of its own.
size_t documents_seen = 0;
bool last_interrupted = false;

// Reads one document up to the line `stop`, with a "> " prompt before every line. The lines go
// into `document` expanded, or nowhere when it is null (a document thrown away).
Reading read_document(t_data *data, const char *stop, Document *document) {
    ++documents_seen;
    // The handler closes the duplicate to interrupt the reading. Without one (no descriptor
    // left) the body is still read, through descriptor 0, so none of it is taken for commands.
    const int duplicate = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (duplicate < 0 && document && !document->error) document->error = errno;
    *tq_get_heredoc() = duplicate;
    const volatile sig_atomic_t standard_input = 0;
    const volatile sig_atomic_t *source = duplicate >= 0 ? tq_get_heredoc() : &standard_input;
    Reading result = Reading::done;
    for (;;) {
        tq_input_prompt("> ");
        char *line = nullptr;
        const t_input_status status = tq_input_line(source, &line);
        if (status == TQ_INPUT_END) break;
        if (status != TQ_INPUT_LINE) {
            // Interrupted, or the input failed (the shell then stops and says why).
            result = status == TQ_INPUT_INTERRUPTED ? Reading::interrupted : Reading::failed;
            break;
        }
        drop_newline(line);
        if (tq_strcmp(line, stop) == 0) {
            free(line);
            break;
        }
        if (!document || document->error) {
            free(line);
            continue;
        }
        char *expanded = tq_env_filler(data, line);
        free(line);
        if (expanded) {
            document->put_line(expanded);
            free(expanded);
        }
    }
    tq_input_flush();
    release_register();
    last_interrupted = result == Reading::interrupted;
    return result;
}

}  // namespace

int tq_heredoc(t_data *data, const char *stop) {
    Document document;
    document.fd = memfd_create("tarvoline-heredoc", MFD_CLOEXEC);
    if (document.fd < 0) document.error = errno;
    if (read_document(data, stop, &document) != Reading::done) return -2;
    const int fd = document.finish();
    if (fd < 0) {
        tq_eprintf("tarvoline: cannot store the here-document: %s\n", strerror(document.error));
        return -2;
    }
    document.fd = -1;
    return fd;
}

size_t tq_heredoc_count(void) {
    return documents_seen;
}

int tq_heredoc_interrupted(void) {
    return last_interrupted ? 1 : 0;
}

int tq_heredoc_discard(t_data *data, const char *text, size_t already_read) {
    if (!tq_is_in(text, '<')) return 0;
    char **words = tq_split_quoted(text, ' ');
    if (!words) {
        // The documents cannot be found, so their lines would be read as commands: stop.
        tq_input_abandon();
        return 1;
    }
    int result = 0;
    size_t seen = 0;
    for (size_t i = 0; words[i] && result == 0; ++i) {
        if (tq_strcmp(words[i], "<<") != 0 || !words[i + 1]) continue;
        ++i;
        // Not a document: the piece was refused for that word.
        if (tq_contain_only_str(words[i], kNotAnInfile)) continue;
        if (seen++ < already_read) continue;
        const Reading reading = read_document(data, tq_quote_remover(words[i]), nullptr);
        // An interrupt drops the piece's other documents with it.
        if (reading != Reading::done) result = reading == Reading::failed ? 1 : 0;
        if (reading != Reading::done) break;
    }
    tq_freer_tab(words);
    return result;
}
