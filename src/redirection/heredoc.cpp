#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "signals/signals.h"
#include "utils/utils.h"

namespace {

// The register goes back to -1 before the duplicate is closed, with SIGINT held off meanwhile, so
// the handler can never close the same descriptor a second time.
void release_register() {
    int duplicate;
    {
        const t_interrupt_hold held;
        duplicate = *tq_get_heredoc();
        *tq_get_heredoc() = -1;
    }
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

// Reads the first `length` bytes of the file `fd` into `into`. False after a failure (errno set).
bool read_back(int fd, char *into, size_t length) {
    for (size_t done = 0; done < length;) {
        const ssize_t got = pread(fd, into + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// Writes into the pipe `fd` what it takes without waiting; the bytes written.
size_t write_what_fits(int fd, const char *text, size_t length) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
    size_t done = 0;
    while (done < length) {
        const ssize_t wrote = write(fd, text + done, length - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    return done;
}

// The writer of a document's rest: it holds nothing of the shell's but the pipe, so it keeps no
// output, file or other pipe open, and it ends once the text is written or the reader has gone
// (SIGPIPE, back at its default action).
[[noreturn]] void write_and_end(int fd, const char *text, size_t length) {
    sigset_t none;
    sigemptyset(&none);
    tq_signals_reset_in_child(&none);
    if (fd > 0) close_range(0, static_cast<unsigned>(fd) - 1, 0);
    close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    _exit(tq_write_checked(fd, text, length) == 0 ? 0 : 1);
}

// Starts a process that writes `text` into the pipe `fd` while the command reads it. The writer
// is the child of a child that ends at once, so nobody has to wait for it. False when it could
// not be started (errno set).
bool start_writer(int fd, const char *text, size_t length) {
    const pid_t middle = fork();
    if (middle < 0) return false;
    if (middle == 0) {
        const pid_t writer = fork();
        if (writer == 0) write_and_end(fd, text, length);
        _exit(writer < 0 ? 1 : 0);
    }
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(middle, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited == middle && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    errno = EAGAIN;
    return false;
}

// Read end of a pipe that gives `text`: what the pipe holds is written at once, and a writer
// process is started only for a text larger than that. -1 after a failure (errno set).
int feed_through_pipe(const char *text, size_t length) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    const size_t written = write_what_fits(ends[1], text, length);
    const bool fed = written == length || start_writer(ends[1], text + written, length - written);
    const int error = errno;
    close(ends[1]);
    if (fed) return ends[0];
    close(ends[0]);
    errno = error;
    return -1;
}

// The document being stored: a memory file rather than a pipe, so a document of any size is
// held whole before the command that reads it has started. Lines are gathered and written in
// large blocks. A memory file counts against the limit on the size of files (ulimit -f): once it
// may grow no more, the document is held on the heap and reaches its command through a pipe, as
// it does whatever the limit. The first other failure is kept, and a document that could not be
// stored is dropped.
struct Document {
    int fd;
    int error = 0;
    size_t stored = 0;    // bytes in the memory file
    size_t gathered = 0;  // bytes of document_block not written yet
    // Once the memory file could not grow: the document, on the heap.
    bool on_heap = false;
    char *held = nullptr;
    size_t held_length = 0;
    size_t held_capacity = 0;

    Document() : fd(memfd_create("tarvoline-heredoc", MFD_CLOEXEC)) {
        if (fd < 0) error = errno;
    }
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    ~Document() {
        if (fd >= 0) close(fd);
        free(held);
    }

    void hold(const char *bytes, size_t length) {
        if (error) return;
        if (!tq_text_reserve(&held, &held_capacity, held_length, held_length + length)) {
            error = ENOMEM;
            return;
        }
        memcpy(held + held_length, bytes, length);
        held_length += length;
    }

    // The memory file reached the limit while `bytes` were written: it holds `stored` bytes and
    // the first of `bytes`. All of it moves to the heap, with the rest of `bytes`.
    void move_to_heap(const char *bytes, size_t length) {
        struct stat file;
        if (fstat(fd, &file) != 0) {
            error = errno;
            return;
        }
        const size_t in_file = static_cast<size_t>(file.st_size);
        const size_t taken = in_file > stored ? in_file - stored : 0;
        on_heap = true;
        if (!tq_text_reserve(&held, &held_capacity, 0, in_file + (length - taken))) {
            error = ENOMEM;
            return;
        }
        if (!read_back(fd, held, in_file)) {
            error = errno;
            return;
        }
        held_length = in_file;
        close(fd);
        fd = -1;
        hold(bytes + taken, length - taken);
    }

    void store(const char *bytes, size_t length) {
        if (error) return;
        if (on_heap) {
            hold(bytes, length);
            return;
        }
        const int failed = tq_write_checked(fd, bytes, length);
        if (failed == EFBIG)
            move_to_heap(bytes, length);
        else if (failed)
            error = failed;
        else
            stored += length;
    }

    void flush() {
        if (gathered > 0) store(document_block, gathered);
        gathered = 0;
    }

    void put(const char *bytes, size_t length) {
        if (gathered + length > sizeof document_block) flush();
        if (length >= sizeof document_block) {
            store(bytes, length);
            return;
        }
        memcpy(document_block + gathered, bytes, length);
        gathered += length;
    }

    void put_line(const char *text) {
        put(text, strlen(text));
        put("\n", 1);
    }

    // Descriptor of the finished document, read from its start; -1 when it failed.
    int finish() {
        flush();
        if (error) return -1;
        if (on_heap) {
            const int pipe_end = feed_through_pipe(held, held_length);
            if (pipe_end < 0) error = errno;
            return pipe_end;
        }
        if (lseek(fd, 0, SEEK_SET) != 0) {
            error = errno ? errno : EIO;
            return -1;
        }
        const int finished = fd;
        fd = -1;
        return finished;
    }
};

}  // namespace

volatile sig_atomic_t *tq_get_heredoc(void) {
    static volatile sig_atomic_t heredoc = -1;
    return &heredoc;
}

namespace {

// How the reading of one document ended. Without a terminal an interrupted document is still
// read to its delimiter (its lines thrown away): the rest of it is on standard input, and none of
// it may be taken for commands. On a terminal the user gives the rest up and types no more of it.
enum class Reading { done, interrupted, failed };

// Puts a new duplicate of descriptor 0 in the register, for the handler to close; -1 when none
// can be made. SIGINT is held off meanwhile: one that found the register empty would be taken
// for a Ctrl-C at the prompt.
int hold_register() {
    const t_interrupt_hold held;
    const int duplicate = fcntl(0, F_DUPFD_CLOEXEC, 3);
    *tq_get_heredoc() = duplicate;
    return duplicate;
}

// Without a terminal: the handler closed the register's duplicate while a line came from what
// was read before it, or after the last line; an interrupt all the same. (On a terminal every
// byte is a read of its own, which the handler interrupts.)
bool given_up_meanwhile(const volatile sig_atomic_t *source,
                        const volatile sig_atomic_t *standard_input) {
    return source != standard_input && *tq_get_heredoc() == -1 && tq_input_document_goes_on();
}

// Reads one document up to the line `stop`, with a "> " prompt before every line. The lines go
// into `document` expanded, or nowhere when it is null (a document thrown away).
Reading read_document(t_data *data, const char *stop, Document *document) {
    // The handler closes the duplicate to interrupt the reading. Without one (no descriptor
    // left) the body is still read, through descriptor 0, so none of it is taken for commands.
    const int duplicate = hold_register();
    if (duplicate < 0 && document && !document->error) document->error = errno;
    const volatile sig_atomic_t standard_input = 0;
    const volatile sig_atomic_t *source = duplicate >= 0 ? tq_get_heredoc() : &standard_input;
    Reading result = Reading::done;
    // An interrupted read goes on with the same line, which has had its prompt; the bytes taken
    // of it before the interrupt are kept, so a line cut in two is still the delimiter or a line
    // of the document, never its tail alone.
    bool prompted = false;
    for (;;) {
        if (!prompted) tq_input_prompt("> ");
        prompted = false;
        char *line = nullptr;
        const t_input_status status = tq_input_line(source, &line);
        if (status == TQ_INPUT_END) break;
        if (status == TQ_INPUT_FAILED) {
            // The shell then stops and says why.
            result = Reading::failed;
            break;
        }
        if (status == TQ_INPUT_INTERRUPTED || given_up_meanwhile(source, &standard_input)) {
            result = Reading::interrupted;
            if (!tq_input_document_goes_on()) {
                tq_input_drop_cut();
                break;
            }
            document = nullptr;
            if (*tq_get_heredoc() == -1 && hold_register() < 0) source = &standard_input;
        }
        if (status == TQ_INPUT_INTERRUPTED) {
            prompted = true;
            continue;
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
    // An interrupt after the last line gives the piece up as well; nothing is left to read.
    if (given_up_meanwhile(source, &standard_input)) result = Reading::interrupted;
    tq_input_flush();
    release_register();
    return result;
}

// False when no `<<` stands anywhere in `line`, so it holds no document.
bool may_hold_documents(const char *line) {
    return tq_strnstr(line, "<<", tq_strlen(line)) != nullptr;
}

// Adds the documents of the formatted `piece` to `docs`, their delimiters with the quotes removed.
// False when memory ran out.
bool add_documents(t_documents *docs, const char *piece) {
    size_t from = 0;
    size_t begin = 0;
    size_t end = 0;
    while (tq_next_document(piece, &from, &begin, &end)) {
        char **grown = static_cast<char **>(
            realloc(docs->delimiters, (docs->count + 2) * sizeof *docs->delimiters));
        if (!grown) return false;
        docs->delimiters = grown;
        grown[docs->count] = nullptr;
        char *delimiter = tq_strndup(piece + begin, end - begin);
        if (!delimiter) return false;
        docs->delimiters[docs->count++] = tq_quote_remover(delimiter);
        docs->delimiters[docs->count] = nullptr;
    }
    return true;
}

void release_documents(t_documents *docs) {
    if (docs->delimiters) tq_freer_tab(docs->delimiters);
    *docs = t_documents{};
}

// Reads one document into a memory file, as tq_heredoc; how the reading ended in *reading.
int read_stored(t_data *data, const char *stop, Reading *reading) {
    Document document;
    *reading = read_document(data, stop, &document);
    if (*reading != Reading::done) return -2;
    const int fd = document.finish();
    if (fd >= 0) return fd;
    if (document.error == ENOMEM)
        tq_malloc_failed();
    else
        tq_eprintf("tarvoline: cannot store the here-document: %s\n", strerror(document.error));
    return -2;
}

}  // namespace

int tq_heredoc(t_data *data, const char *stop) {
    Reading reading;
    return read_stored(data, stop, &reading);
}

int tq_documents_find(t_documents *docs, const char *piece) {
    *docs = t_documents{};
    // A piece without `<<` has no document, and its list needs nothing.
    if (!may_hold_documents(piece)) return 0;
    if (add_documents(docs, piece)) return 0;
    release_documents(docs);
    tq_input_abandon();
    return 1;
}

int tq_documents_read(t_data *data, t_documents *docs, const char *stop) {
    Reading reading;
    const int fd = read_stored(data, stop, &reading);
    if (docs->read < docs->count) ++docs->read;
    docs->given_up = reading == Reading::interrupted && !tq_input_document_goes_on();
    return fd;
}

int tq_documents_drain(t_data *data, t_documents *docs) {
    int failed = 0;
    // After Ctrl-C on a terminal the user has given up the piece's documents; without one they
    // are on standard input all the same, and none of their lines may be taken for commands.
    while (!docs->given_up && docs->read < docs->count) {
        const Reading reading = read_document(data, docs->delimiters[docs->read++], nullptr);
        if (reading == Reading::failed) {
            failed = 1;
            break;
        }
        docs->given_up = reading == Reading::interrupted && !tq_input_document_goes_on();
    }
    release_documents(docs);
    return failed;
}

int tq_heredocs_lost(const char *line) {
    if (!may_hold_documents(line)) return 0;
    tq_input_abandon();
    return 1;
}
