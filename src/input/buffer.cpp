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

// Looks, a piece at a time, for a `<<` outside quotes in a command line the shell passes over.
struct DocumentFinder {
    char quote = 0;
    bool after_less = false;
    bool found = false;

    void scan(const char *text, size_t count) {
        for (size_t at = 0; at < count && !found; ++at) {
            const char c = text[at];
            if (quote) {
                if (c == quote) quote = 0;
                after_less = false;
            } else if (c == '\'' || c == '"') {
                quote = c;
                after_less = false;
            } else {
                found = c == '<' && after_less;
                after_less = c == '<';
            }
        }
    }
};

// A command line the shell could not hold is refused, and the next line runs: it is given as an
// empty line, which the line's checks refuse. One with a here-document stops the reading, since
// the document's lines could not be told from commands.
t_input_status refused_line(const DocumentFinder &documents, char **line, size_t *length) {
    if (documents.found) return memory_failure();
    char *empty = static_cast<char *>(malloc(1));
    if (!empty) return memory_failure();
    tq_malloc_failed();
    *empty = '\0';
    *line = empty;
    *length = 0;
    return TQ_INPUT_LINE;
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
    // A line an interrupt cut goes on where it stopped.
    LineBuilder built{buffer.cut, buffer.cut_length, buffer.cut_capacity};
    buffer.cut = nullptr;
    buffer.cut_length = 0;
    buffer.cut_capacity = 0;
    // A command line too long to hold is passed over to its newline, watched for documents.
    bool passing_over = false;
    DocumentFinder documents;
    for (;;) {
        if (buffer.used < buffer.held) {
            const char *from = buffer.bytes + buffer.used;
            const size_t count = buffer.held - buffer.used;
            const void *newline = memchr(from, '\n', count);
            const size_t taken =
                newline ? static_cast<size_t>(static_cast<const char *>(newline) - from) + 1
                        : count;
            if (!passing_over && !built.append(from, taken)) {
                // A document line cannot be passed over: the document would lose it unseen.
                if (purpose != Purpose::command) {
                    free(built.text);
                    return memory_failure();
                }
                documents.scan(built.text, built.length);
                free(built.text);
                built = LineBuilder{};
                passing_over = true;
            }
            if (passing_over) documents.scan(from, taken);
            buffer.used += taken;
            if (newline) break;
        }
        const Refill result = refill(source, purpose);
        if (result == Refill::more) continue;
        if (result == Refill::end) {
            // A last line without a newline keeps all its characters.
            if (built.text || passing_over) break;
            return TQ_INPUT_END;
        }
        if (result == Refill::interrupted) {
            buffer.cut = built.text;
            buffer.cut_length = built.length;
            buffer.cut_capacity = built.capacity;
            return TQ_INPUT_INTERRUPTED;
        }
        free(built.text);
        record_failure(errno);
        return TQ_INPUT_FAILED;
    }
    if (passing_over) return refused_line(documents, line, length);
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

void tq_input_use_text(const char *text) {
    find_kind();
    buffer.kind = Kind::text;
    buffer.text = text;
    buffer.text_left = strlen(text);
}

char *tq_input_text_line(void) {
    char *line = nullptr;
    size_t length = 0;
    if (read_text(nullptr, Purpose::command, &line, &length) != TQ_INPUT_LINE) return nullptr;
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    return line;
}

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

void tq_input_drop_cut(void) {
    free(buffer.cut);
    buffer.cut = nullptr;
    buffer.cut_length = 0;
    buffer.cut_capacity = 0;
}

bool tq_input_document_goes_on(void) {
    return buffer.kind != Kind::terminal;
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
