// The refills of the input buffer, by kind of input, and the waits for input.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "input/input_parts.h"
#include "signals/signals.h"

namespace tq_input {
namespace {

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
    const t_interrupt_hold held;
    before_wait(purpose);
    return wait_readable(fd, nullptr, held.before()) < 0 ? -1 : 0;
}

// Waits for input that is not there yet, input marked non-blocking made blocking first. 0, or -1
// as wait_for_input.
[[nodiscard]] int await_input(int fd, Purpose purpose) {
    make_blocking(fd);
    return wait_for_input(fd, purpose);
}

// Takes `count` bytes out of the pipe `fd` (bytes it is known to hold); they land in the
// buffer, whose content is no longer needed. False after a failure (errno set).
[[nodiscard]] bool consume(int fd, size_t count) {
    while (count > 0) {
        const size_t want = count < kCapacity ? count : kCapacity;
        const ssize_t got = read(fd, buffer.bytes, want);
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
    // The Ctrl-C handler closed `fd` (a here-document's duplicate) and its number went to the
    // spare pipe: that is an interrupt, not a pipe tee cannot read.
    if (fd == spare[0] || fd == spare[1]) {
        close(spare[0]);
        close(spare[1]);
        errno = EBADF;
        return -1;
    }
    ssize_t copied;
    do
        copied = tee(fd, spare[1], want, SPLICE_F_NONBLOCK);
    while (copied < 0 && errno == EINTR);
    ssize_t got = copied;
    if (copied > 0) {
        size_t done = 0;
        while (done < static_cast<size_t>(copied)) {
            const ssize_t part = read(spare[0], buffer.bytes + done, copied - done);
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

// Tells an interrupt (the source was closed or marked -1 by the Ctrl-C handler) from a failure.
Refill interrupted_or_failed(const volatile sig_atomic_t *source) {
    if (source && *source == -1) return Refill::interrupted;
    return Refill::failed;
}

// One read of the descriptor `fd` into the empty buffer, by kind of input: the bytes read, 0 at
// end of input, -1 after a failure (errno set; EINTR and EAGAIN mean "look again").
ssize_t read_some(int fd, Purpose purpose) {
    switch (buffer.kind) {
        case Kind::file:
            return read(fd, buffer.bytes, buffer.block);
        case Kind::pipe: {
            // A peer that waits for each prompt before it writes the next line must see it.
            if (!readable_now(fd) && await_input(fd, purpose) < 0) return -1;
            const ssize_t got = peek_pipe(fd, buffer.block);
            if (got < 0 && errno == EINVAL) {
                // Not a pipe tee can read after all: single bytes from now on.
                buffer.kind = Kind::other;
                errno = EAGAIN;
            }
            return got;
        }
        // Nothing reads a terminal through the buffer (terminal_line.cpp edits document lines);
        // were it to, it would take single bytes, as from anything else.
        case Kind::terminal:
        case Kind::other:
            if (!readable_now(fd) && await_input(fd, purpose) < 0) return -1;
            return read(fd, buffer.bytes, 1);
        case Kind::text: {
            const size_t count = buffer.text_left < buffer.block ? buffer.text_left : buffer.block;
            memcpy(buffer.bytes, buffer.text, count);
            buffer.text += count;
            buffer.text_left -= count;
            return static_cast<ssize_t>(count);
        }
    }
    return -1;
}

}  // namespace

bool terminal_gone(int fd) {
    struct termios modes;
    return tcgetattr(fd, &modes) != 0;
}

size_t bytes_ready(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

void give_input_back() {
    end_terminal_lines();
    make_blocking(STDIN_FILENO);
}

void make_blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool readable_within(int fd, long timeout_us) {
    const struct timespec timeout = {timeout_us / 1000000, (timeout_us % 1000000) * 1000};
    return wait_readable(fd, &timeout, nullptr) > 0;
}

// Reads the descriptor `*source` (or standard input when `source` is null) once the buffer is
// used up. Refill::failed leaves errno set.
Refill refill(const volatile sig_atomic_t *source, Purpose purpose) {
    const auto current_fd = [source]() { return source ? *source : 0; };
    // For a pipe every byte of the buffer has been used: take them out before looking further.
    if (buffer.kind == Kind::pipe && buffer.held > 0) {
        if (!consume(current_fd(), buffer.held)) return interrupted_or_failed(source);
    }
    buffer.used = 0;
    buffer.held = 0;
    for (;;) {
        const int fd = current_fd();
        if (fd < 0) return Refill::interrupted;
        const ssize_t got = read_some(fd, purpose);
        if (got < 0 && errno == EINTR) continue;
        // Non-blocking input is waited for, never an error (an empty pipe has been waited for).
        if (got < 0 && errno == EAGAIN) {
            if (buffer.kind != Kind::pipe && await_input(fd, purpose) < 0 && errno != EINTR)
                return interrupted_or_failed(source);
            continue;
        }
        if (got < 0) return interrupted_or_failed(source);
        if (got == 0) return Refill::end;
        buffer.held = static_cast<size_t>(got);
        if (buffer.block < kCapacity) buffer.block *= 2;
        return Refill::more;
    }
}

}  // namespace tq_input

using namespace tq_input;

int tq_input_sync(void) {
    tq_input_flush();
    // A program finds the terminal as the shell found it, and its input blocking, as other shells
    // hand it over.
    give_input_back();
    // A command string is the shell's input; standard input was never read.
    if (buffer.kind == Kind::text) return 0;
    const size_t unused = buffer.held - buffer.used;
    int result = 0;
    if (buffer.kind == Kind::file && unused > 0) {
        if (lseek(0, -static_cast<off_t>(unused), SEEK_CUR) < 0) {
            record_failure(errno);
            result = 1;
        }
    } else if (buffer.kind == Kind::pipe && buffer.used > 0) {
        if (!consume(0, buffer.used)) {
            record_failure(errno);
            result = 1;
        }
    }
    // What a program reads is its own: the buffer is read anew after it.
    buffer.used = 0;
    buffer.held = 0;
    buffer.block = kFirstBlock;
    return result;
}
