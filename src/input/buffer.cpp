// The one buffer for standard input and its refills, by kind of input.

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "input/input_parts.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "utils/utils.h"

namespace tq_input {
namespace {

constexpr size_t kCapacity = 65536;
// Blocks start small after a program has run (its successor may be the next line alone) and
// grow while the shell reads on by itself.
constexpr size_t kFirstBlock = 4096;

struct Buffer {
    Kind kind = Kind::other;
    char bytes[kCapacity];
    // bytes[used, held) are not used yet. For a pipe, all of bytes[0, held) are still in it.
    size_t used = 0;
    size_t held = 0;
    size_t block = kFirstBlock;
    int failure = 0;  // errno of the failed read; sticky
    bool failure_reported = false;
    // Terminal bytes that arrived while Readline had the terminal: nothing echoed them, and a
    // carriage return among them is the Enter key, which the terminal did not turn into a newline.
    size_t unechoed = 0;
};

Buffer input;

// Waits until `fd` can be read without blocking (or is at its end), for at most `timeout`, or as
// long as it takes when `timeout` is null, with the signal mask `mask` during the wait (the
// current one when null). 1 when it can, 0 at the timeout, -1 when the wait failed (errno set).
[[nodiscard]] int wait_readable(int fd, const struct timespec *timeout, const sigset_t *mask) {
    if (fd < 0 || fd >= FD_SETSIZE) {
        errno = EBADF;
        return -1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    return pselect(fd + 1, &readable, nullptr, nullptr, timeout, mask);
}

// True when `fd` can be read at once.
bool readable_now(int fd) {
    return readable_within(fd, 0);
}

// Waits, as long as it takes, until `fd` can be read. What waits to be shown goes out first.
// SIGINT is held off from before that until the wait itself, so a Ctrl-C can never come between
// the look at what is pending and the wait, where nothing would show it. 0, or -1 after a
// failure (errno set; EINTR when a signal came, the caller then looks again).
[[nodiscard]] int wait_for_input(int fd, Purpose purpose) {
    sigset_t interrupt;
    sigset_t previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &previous);
    before_wait(purpose);
    const int result = wait_readable(fd, nullptr, &previous);
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return result < 0 ? -1 : 0;
}

// Input marked non-blocking (by a program that shares it, or whoever started the shell) is made
// blocking again, as other shells do: the shell waits for its input rather than fail, and so does a
// program it starts on that input. True when the flag was set and is now cleared.
bool make_blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || !(flags & O_NONBLOCK)) return false;
    return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Takes `count` bytes out of the pipe `fd` (bytes it is known to hold); they land in the
// buffer, whose content is no longer needed. False after a failure (errno set).
[[nodiscard]] bool consume(int fd, size_t count) {
    while (count > 0) {
        const size_t want = count < kCapacity ? count : kCapacity;
        const ssize_t got = read(fd, input.bytes, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            if (wait_readable(fd, nullptr, nullptr) < 0 && errno != EINTR) return false;
            continue;
        }
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        count -= static_cast<size_t>(got);
    }
    return true;
}

// Copies what the pipe `fd` holds (at most `want` bytes) into the buffer without taking it out
// of the pipe. Bytes read, 0 at end of input, -1 after a failure (errno set; EINVAL when the
// descriptor cannot be peeked at, EAGAIN when it holds nothing yet).
ssize_t peek_pipe(int fd, size_t want) {
    int spare[2];
    if (pipe2(spare, O_CLOEXEC) != 0) return -1;
    ssize_t copied;
    do
        copied = tee(fd, spare[1], want, SPLICE_F_NONBLOCK);
    while (copied < 0 && errno == EINTR);
    ssize_t got = copied;
    if (copied > 0) {
        size_t done = 0;
        while (done < static_cast<size_t>(copied)) {
            const ssize_t part = read(spare[0], input.bytes + done, copied - done);
            if (part < 0 && errno == EINTR) continue;
            if (part <= 0) {
                got = -1;
                break;
            }
            done += static_cast<size_t>(part);
        }
    }
    const int saved = errno;
    close(spare[0]);
    close(spare[1]);
    errno = saved;
    return got;
}

// Outcome of a refill.
enum class Refill { more, end, failed, interrupted };

// Tells an interrupt (the source was closed or marked -1 by the Ctrl-C handler) from a failure.
Refill interrupted_or_failed(const volatile sig_atomic_t *source) {
    if (source && *source == -1) return Refill::interrupted;
    return Refill::failed;
}

// One read of the descriptor `fd` into the empty buffer, by kind of input: the bytes read, 0 at
// end of input, -1 after a failure (errno set; EINTR and EAGAIN mean "look again").
ssize_t read_some(int fd, Purpose purpose) {
    switch (input.kind) {
        case Kind::file:
            return read(fd, input.bytes, input.block);
        case Kind::pipe: {
            // A peer that waits for each prompt before it writes the next line must see it.
            if (!readable_now(fd)) {
                (void)make_blocking(fd);
                if (wait_for_input(fd, purpose) < 0) return -1;
            }
            const ssize_t got = peek_pipe(fd, input.block);
            if (got < 0 && errno == EINVAL) {
                // Not a pipe tee can read after all: single bytes from now on.
                input.kind = Kind::other;
                errno = EAGAIN;
            }
            return got;
        }
        case Kind::terminal: {
            // A document line in the terminal's line mode; the terminal echoes what it is typed.
            before_wait(purpose);
            const ssize_t got = read(fd, input.bytes, 1);
            if (got == 1 && input.unechoed > 0 && input.bytes[0] == '\r') input.bytes[0] = '\n';
            return got;
        }
        case Kind::other:
            if (!readable_now(fd)) {
                (void)make_blocking(fd);
                if (wait_for_input(fd, purpose) < 0) return -1;
            }
            return read(fd, input.bytes, 1);
    }
    return -1;
}

// Reads the descriptor `*source` (or standard input when `source` is null) once the buffer is
// used up. Refill::failed leaves errno set.
Refill refill(const volatile sig_atomic_t *source, Purpose purpose) {
    const auto current_fd = [source]() { return source ? *source : 0; };
    // For a pipe every byte of the buffer has been used: take them out before looking further.
    if (input.kind == Kind::pipe && input.held > 0) {
        if (!consume(current_fd(), input.held)) return interrupted_or_failed(source);
    }
    input.used = 0;
    input.held = 0;
    for (;;) {
        const int fd = current_fd();
        if (fd < 0) return Refill::interrupted;
        const ssize_t got = read_some(fd, purpose);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            // Non-blocking input: made blocking, or else waited for; never an error.
            if (input.kind != Kind::pipe && !make_blocking(fd) && wait_for_input(fd, purpose) < 0 &&
                errno != EINTR)
                return interrupted_or_failed(source);
            continue;
        }
        if (got < 0) return interrupted_or_failed(source);
        if (got == 0) return Refill::end;
        input.held = static_cast<size_t>(got);
        if (input.block < kCapacity) input.block *= 2;
        return Refill::more;
    }
}

// Appends bytes to a growing heap line; false when memory runs out.
struct LineBuilder {
    char *text = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    [[nodiscard]] bool append(const char *from, size_t count) {
        if (!tq_text_reserve(&text, &capacity, length, length + count + 1)) return false;
        // A NUL byte would end the line's text early: it is dropped, the rest of the line kept.
        const char *const end = from + count;
        while (from < end) {
            const void *nul = memchr(from, '\0', static_cast<size_t>(end - from));
            const char *stop = nul ? static_cast<const char *>(nul) : end;
            memcpy(text + length, from, static_cast<size_t>(stop - from));
            length += static_cast<size_t>(stop - from);
            from = nul ? stop + 1 : end;
        }
        text[length] = '\0';
        return true;
    }
};

// On a terminal, shows what the terminal did not echo when it arrived.
void echo_unechoed(const char *from, size_t count) {
    if (input.kind != Kind::terminal || input.unechoed == 0) return;
    const size_t shown = count < input.unechoed ? count : input.unechoed;
    tq_write_all(1, from, shown);
    input.unechoed -= shown;
}

// A line that cannot be held stops the reading as a failed read would: the rest of the line
// (a command's, or a document's) must not be taken for commands.
t_input_status memory_failure() {
    tq_malloc_failed();
    record_failure(ENOMEM);
    input.failure_reported = true;
    return TQ_INPUT_FAILED;
}

}  // namespace

bool readable_within(int fd, long timeout_us) {
    const struct timespec timeout = {timeout_us / 1000000, (timeout_us % 1000000) * 1000};
    return wait_readable(fd, &timeout, nullptr) > 0;
}

void find_kind() {
    static bool found = false;
    if (found) return;
    found = true;
    struct stat info;
    if (isatty(0))
        input.kind = Kind::terminal;
    else if (fstat(0, &info) == 0 && S_ISREG(info.st_mode) && lseek(0, 0, SEEK_CUR) >= 0)
        input.kind = Kind::file;
    else if (fstat(0, &info) == 0 && S_ISFIFO(info.st_mode))
        input.kind = Kind::pipe;
    else
        input.kind = Kind::other;
}

Kind kind() {
    return input.kind;
}

t_input_status read_text(const volatile sig_atomic_t *source, Purpose purpose, char **line,
                         size_t *length) {
    *line = nullptr;
    *length = 0;
    if (input.failure) return TQ_INPUT_FAILED;
    LineBuilder built;
    for (;;) {
        if (input.used < input.held) {
            const char *from = input.bytes + input.used;
            const size_t count = input.held - input.used;
            const void *newline = memchr(from, '\n', count);
            const size_t taken =
                newline ? static_cast<size_t>(static_cast<const char *>(newline) - from) + 1
                        : count;
            if (!built.append(from, taken)) {
                free(built.text);
                return memory_failure();
            }
            echo_unechoed(from, taken);
            input.used += taken;
            if (newline) break;
        }
        const Refill result = refill(source, purpose);
        if (result == Refill::more) continue;
        if (result == Refill::end) {
            // A last line without a newline keeps all its characters.
            if (built.text) break;
            return TQ_INPUT_END;
        }
        free(built.text);
        if (result == Refill::interrupted) return TQ_INPUT_INTERRUPTED;
        record_failure(errno);
        return TQ_INPUT_FAILED;
    }
    *line = built.text;
    *length = built.length;
    return TQ_INPUT_LINE;
}

bool bytes_waiting() {
    return input.used < input.held;
}

int next_byte() {
    return static_cast<unsigned char>(input.bytes[input.used++]);
}

void record_failure(int error) {
    if (!input.failure) input.failure = error ? error : EIO;
}

void set_unechoed(size_t count) {
    input.unechoed = count;
}

}  // namespace tq_input

using namespace tq_input;

bool tq_input_is_terminal(void) {
    find_kind();
    return input.kind == Kind::terminal;
}

t_input_status tq_input_line(const volatile sig_atomic_t *source, char **line) {
    size_t length = 0;
    return read_text(source, Purpose::document, line, &length);
}

int tq_input_sync(void) {
    tq_input_flush();
    const size_t unused = input.held - input.used;
    int result = 0;
    if (input.kind == Kind::file && unused > 0) {
        if (lseek(0, -static_cast<off_t>(unused), SEEK_CUR) < 0) {
            record_failure(errno);
            result = 1;
        }
    } else if (input.kind == Kind::pipe && input.used > 0) {
        if (!consume(0, input.used)) {
            record_failure(errno);
            result = 1;
        }
    }
    // What a program reads is its own: the buffer is read anew after it.
    input.used = 0;
    input.held = 0;
    input.block = kFirstBlock;
    return result;
}

void tq_input_abandon(void) {
    (void)memory_failure();
}

int tq_input_failed(void) {
    return input.failure;
}

int tq_input_report(void) {
    if (input.failure && !input.failure_reported)
        tq_eprintf("tarvoline: cannot read input: %s\n", strerror(input.failure));
    input.failure_reported = true;
    return input.failure;
}
