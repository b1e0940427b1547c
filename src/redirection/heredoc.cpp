#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "env/env.h"
#include "libtqx/gnl/gnl.h"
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

}  // namespace

int *tq_get_heredoc(void) {
    static int heredoc = -1;
    return &heredoc;
}

int tq_heredoc(t_data *data, const char *stop) {
    // A memory file rather than a pipe: a document of any size is held whole before the command
    // that reads it has started.
    const int document = memfd_create("tarvoline-heredoc", MFD_CLOEXEC);
    if (document < 0) return -2;
    // A failed duplicate leaves -1, which reads as an interrupt at once.
    heredoc_register() = fcntl(0, F_DUPFD_CLOEXEC, 3);
    for (;;) {
        tq_printf("> ");
        char *line = get_next_line(heredoc_register());
        if (!line) {
            if (heredoc_register() == -1) {
                close(document);
                return -2;
            }
            break;
        }
        drop_newline(line);
        if (tq_strcmp(line, stop) == 0) {
            free(line);
            break;
        }
        char *expanded = tq_env_filler(data, line);
        free(line);
        if (expanded) {
            tq_putendl_fd(expanded, document);
            free(expanded);
        }
    }
    release_register();
    if (lseek(document, 0, SEEK_SET) != 0) {
        close(document);
        return -2;
    }
    return document;
}
