// The one buffer for standard input, and the lines read from it.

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

Buffer buffer;

namespace {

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

// A line that cannot be held stops the reading as a failed read would: the rest of the line
// (a command's, or a document's) must not be taken for commands.
t_input_status memory_failure() {
    tq_malloc_failed();
    record_failure(ENOMEM);
    buffer.failure_reported = true;
    return TQ_INPUT_FAILED;
}

}  // namespace

void find_kind() {
    static bool found = false;
    if (found) return;
    found = true;
    struct stat info;
    const bool known = fstat(0, &info) == 0;
    if (isatty(0))
        buffer.kind = Kind::terminal;
    else if (known && S_ISREG(info.st_mode) && lseek(0, 0, SEEK_CUR) >= 0)
        buffer.kind = Kind::file;
    else if (known && S_ISFIFO(info.st_mode))
        buffer.kind = Kind::pipe;
    else
        buffer.kind = Kind::other;
}

Kind kind() {
    return buffer.kind;
}

t_input_status read_text(const volatile sig_atomic_t *source, Purpose purpose, char **line,
                         size_t *length) {
    *line = nullptr;
    *length = 0;
    if (buffer.failure) return TQ_INPUT_FAILED;
    LineBuilder built;
    for (;;) {
        if (buffer.used < buffer.held) {
            const char *from = buffer.bytes + buffer.used;
            const size_t count = buffer.held - buffer.used;
            const void *newline = memchr(from, '\n', count);
            const size_t taken =
                newline ? static_cast<size_t>(static_cast<const char *>(newline) - from) + 1
                        : count;
            if (!built.append(from, taken)) {
                free(built.text);
                return memory_failure();
            }
            buffer.used += taken;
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

void record_failure(int error) {
    if (!buffer.failure) buffer.failure = error ? error : EIO;
}

void set_unechoed(size_t count) {
    buffer.unechoed = count;
}

}  // namespace tq_input

using namespace tq_input;

bool tq_input_is_terminal(void) {
    find_kind();
    return buffer.kind == Kind::terminal;
}

t_input_status tq_input_line(const volatile sig_atomic_t *source, char **line) {
    size_t length = 0;
    // On a terminal a document line is edited as typed; nothing else reads the terminal as text.
    if (buffer.kind == Kind::terminal) return read_terminal_line(source, line, &length);
    return read_text(source, Purpose::document, line, &length);
}

void tq_input_abandon(void) {
    (void)memory_failure();
}

int tq_input_failed(void) {
    return buffer.failure;
}

int tq_input_report(void) {
    if (buffer.failure && !buffer.failure_reported)
        tq_eprintf("tarvoline: cannot read input: %s\n", strerror(buffer.failure));
    buffer.failure_reported = true;
    return buffer.failure;
}
