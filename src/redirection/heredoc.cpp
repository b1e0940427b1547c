#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "env/env.h"
#include "input/input.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "redirection/redirection.h"

namespace {

// The SIGINT handler may rewrite the register during any read, so it is read afresh every time.
volatile int &heredoc_register() {
    return *static_cast<volatile int *>(tq_get_heredoc());
}

// The register goes back to -1 before the duplicate is closed, with SIGINT held off meanwhile, so
// the handler can never close the same descriptor a second time.
void release_register() {
    sigset_t interrupt;
    sigset_t previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &previous);
    const int duplicate = heredoc_register();
    heredoc_register() = -1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (duplicate != -1) close(duplicate);
}

void drop_newline(char *line) {
    const size_t length = tq_strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
}

// The document being stored: a memory file rather than a pipe, so a document of any size is
// held whole before the command that reads it has started. Lines are gathered and written in
// large blocks; the first failure is kept, and a document that could not be stored is dropped.
struct Document {
    int fd = -1;
    int error = 0;
    size_t length = 0;
    char block[65536];

    void write_block() {
        if (error || length == 0) return;
        size_t done = 0;
        while (done < length) {
            const ssize_t put = write(fd, block + done, length - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error = put < 0 ? errno : EIO;
                break;
            }
            done += static_cast<size_t>(put);
        }
        length = 0;
    }

    void put_line(const char *text) {
        const size_t size = tq_strlen(text);
        for (size_t done = 0; !error && done <= size;) {
            if (length == sizeof block) write_block();
            if (error) break;
            if (done == size) {
                block[length++] = '\n';
                break;
            }
            const size_t room = sizeof block - length;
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

int *tq_get_heredoc(void) {
    static int heredoc = -1;
    return &heredoc;
}

int tq_heredoc(t_data *data, const char *stop) {
    Document document;
    document.fd = memfd_create("tarvoline-heredoc", MFD_CLOEXEC);
    if (document.fd < 0) document.error = errno;
    // The handler closes the duplicate to interrupt the reading. Without one (no descriptor
    // left) the body is still read, through descriptor 0, so none of it is taken for commands.
    const int duplicate = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (duplicate < 0 && !document.error) document.error = errno;
    heredoc_register() = duplicate;
    const int standard_input = 0;
    const int *source = duplicate >= 0 ? tq_get_heredoc() : &standard_input;
    for (;;) {
        tq_input_prompt("> ");
        char *line = nullptr;
        const t_input_status status = tq_input_line(source, &line);
        if (status == TQ_INPUT_END) break;
        if (status != TQ_INPUT_LINE) {
            // Interrupted, or the input failed (the shell then stops and says why).
            tq_input_flush();
            release_register();
            return -2;
        }
        drop_newline(line);
        if (tq_strcmp(line, stop) == 0) {
            free(line);
            break;
        }
        if (document.error) {
            free(line);
            continue;
        }
        char *expanded = tq_env_filler(data, line);
        free(line);
        if (expanded) {
            document.put_line(expanded);
            free(expanded);
        }
    }
    tq_input_flush();
    release_register();
    const int fd = document.finish();
    if (fd < 0) {
        tq_eprintf("tarvoline: cannot store the here-document: %s\n", strerror(document.error));
        return -2;
    }
    document.fd = -1;
    return fd;
}
