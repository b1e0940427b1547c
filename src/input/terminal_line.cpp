// Here-document lines on a terminal. While documents are read the terminal is in a mode of the
// shell's own (bytes as they come, no echo), whatever mode a program left it in, and each line is
// edited here as the terminal's line mode would: every byte echoed, the erase, kill, word-erase
// and literal-next keys of the modes found, Ctrl-D, and a carriage return or a newline ending the
// line. A line has no length limit (the terminal's own line mode stops at 4095 bytes). Bytes are
// read one at a time, so nothing past the document's last line is taken from the terminal: what
// follows belongs to a program or to the next command line.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "input/input_parts.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "terminal/terminal.h"

namespace tq_input {
namespace {

// Columns of the "> " prompt before every document line: where a tab there ends depends on it.
constexpr size_t kPromptColumns = 2;
constexpr size_t kTabStop = 8;

// What was waiting when the document mode began: bytes that came while Readline had the terminal
// were never echoed; those that came after it, in the modes found, were echoed by the terminal
// if those modes echo.
struct Waiting {
    size_t unshown = 0;
    size_t shown = 0;

    // Whether the next byte read is to be echoed.
    bool echo_next() {
        if (unshown > 0) {
            --unshown;
            return true;
        }
        if (shown > 0) {
            --shown;
            return false;
        }
        return true;
    }
};

Waiting waiting;

void plan_waiting(const t_line_keys &keys) {
    const size_t count = bytes_ready(STDIN_FILENO);
    waiting.unshown = buffer.unechoed < count ? buffer.unechoed : count;
    waiting.shown = keys.echoed ? count - waiting.unshown : 0;
    buffer.unechoed = 0;
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

bool is_control(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f;
}

// The echo, gathered and written when the reader is about to wait, and at the end of the line.
struct Echo {
    char bytes[4096];
    size_t length = 0;

    void flush() {
        if (length > 0) tq_write_all(STDOUT_FILENO, bytes, length);
        length = 0;
    }

    void put(char byte) {
        if (length == sizeof bytes) flush();
        bytes[length++] = byte;
    }

    // As the terminal's line mode echoes it: a control character as ^ and a letter.
    void show(unsigned char byte) {
        if (byte != '\t' && is_control(byte)) {
            put('^');
            put(static_cast<char>(byte ^ 0x40));
        } else {
            put(static_cast<char>(byte));
        }
    }

    // Takes `columns` columns before the cursor off the screen.
    void rub_out(size_t columns) {
        for (size_t column = 0; column < columns; ++column) {
            put('\b');
            put(' ');
            put('\b');
        }
    }
};

// The line being typed.
struct Line {
    char *text = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    // Bytes handed on with Ctrl-D: no key takes them back any more.
    size_t kept = 0;
    // Where the cursor is after the line's bytes.
    size_t column = kPromptColumns;
    bool utf8 = false;
    bool out_of_memory = false;

    [[nodiscard]] bool add(unsigned char byte) {
        if (!tq_text_reserve(&text, &capacity, length, length + 2)) {
            out_of_memory = true;
            return false;
        }
        text[length++] = static_cast<char>(byte);
        text[length] = '\0';
        column += width_at(byte, column);
        return true;
    }

    size_t width_at(unsigned char byte, size_t at) const {
        if (byte == '\t') return kTabStop - at % kTabStop;
        if (is_control(byte)) return 2;
        return utf8 && is_continuation(byte) ? 0 : 1;
    }

    // The column where the byte at `index` starts.
    size_t column_of(size_t index) const {
        size_t at = kPromptColumns;
        for (size_t each = 0; each < index; ++each)
            at += width_at(static_cast<unsigned char>(text[each]), at);
        return at;
    }

    // The bytes from `from` on taken back, and off the screen when they were shown.
    void erase_from(size_t from, Echo &echo, bool shown) {
        if (from >= length) return;
        size_t width = 0;
        bool tab = false;
        for (size_t each = from; each < length && !tab; ++each) {
            tab = text[each] == '\t';
            width += width_at(static_cast<unsigned char>(text[each]), 0);
        }
        // A tab's width depends on where it starts: the columns are counted from the prompt.
        const size_t start = tab ? column_of(from) : column - width;
        if (shown) echo.rub_out(column - start);
        length = from;
        text[length] = '\0';
        column = start;
    }

    // Where the last character starts (a character of several bytes goes whole).
    size_t last_character() const {
        size_t start = length - 1;
        while (utf8 && start > kept && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        return start;
    }

    // Where the last word starts, the blanks after it included.
    size_t last_word() const {
        size_t start = length;
        while (start > kept && (text[start - 1] == ' ' || text[start - 1] == '\t'))
            --start;
        while (start > kept && text[start - 1] != ' ' && text[start - 1] != '\t')
            --start;
        return start;
    }
};

}  // namespace

t_input_status read_terminal_line(const volatile sig_atomic_t *source, char **line,
                                  size_t *length) {
    *line = nullptr;
    *length = 0;
    if (buffer.failure) return TQ_INPUT_FAILED;
    const t_line_keys keys = begin_terminal_lines();
    // The prompt goes out before any echo.
    tq_input_flush();
    Line typed;
    typed.utf8 = keys.utf8;
    Echo echo;
    bool literal = false;
    size_t ready = 0;
    const auto give_up = [&](t_input_status status) {
        echo.flush();
        free(typed.text);
        return status;
    };
    for (;;) {
        const int fd = source ? *source : STDIN_FILENO;
        if (fd < 0) {
            // The line given up with Ctrl-C ends its row; what was waiting is gone with it.
            waiting = Waiting{};
            echo.put('\n');
            return give_up(TQ_INPUT_INTERRUPTED);
        }
        if (ready == 0) {
            echo.flush();
            ready = bytes_ready(fd);
        }
        unsigned char byte = 0;
        const ssize_t got = read(fd, &byte, 1);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                make_blocking(fd);
                continue;
            }
            // Ctrl-C closes the descriptor under the read and marks the source -1.
            if (errno == EINTR || (source && *source == -1)) continue;
            record_failure(errno);
            return give_up(TQ_INPUT_FAILED);
        }
        if (got == 0) {
            // In the document mode a terminal gives no end of input (Ctrl-D is a key): it went
            // away, which is a read error like any other.
            if (terminal_gone(fd)) {
                record_failure(errno);
                return give_up(TQ_INPUT_FAILED);
            }
            if (typed.length > 0) break;
            return give_up(TQ_INPUT_END);
        }
        if (ready > 0) --ready;
        const bool shown = waiting.echo_next();
        if (literal) {
            literal = false;
        } else if (byte == '\r' || byte == '\n') {
            if (!typed.add('\n')) break;
            if (shown) echo.put('\n');
            break;
        } else if (byte == keys.end_of_file) {
            // At the start of the line, or right after an earlier Ctrl-D, the input ends; a line
            // typed so far is the last one, without its newline. Elsewhere what was typed is
            // handed on.
            if (typed.length == typed.kept) {
                if (typed.length > 0) break;
                return give_up(TQ_INPUT_END);
            }
            typed.kept = typed.length;
            continue;
        } else if (keys.erase && byte == keys.erase) {
            if (typed.length > typed.kept) typed.erase_from(typed.last_character(), echo, shown);
            continue;
        } else if (keys.kill && byte == keys.kill) {
            typed.erase_from(typed.kept, echo, shown);
            continue;
        } else if (keys.word_erase && byte == keys.word_erase) {
            typed.erase_from(typed.last_word(), echo, shown);
            continue;
        } else if (keys.literal_next && byte == keys.literal_next) {
            literal = true;
            continue;
        }
        // A NUL byte would end the line's text early: it is dropped.
        if (byte == '\0') continue;
        if (!typed.add(byte)) break;
        if (shown) echo.show(byte);
    }
    echo.flush();
    if (typed.out_of_memory) {
        free(typed.text);
        tq_input_abandon();
        return TQ_INPUT_FAILED;
    }
    *line = typed.text;
    *length = typed.length;
    return TQ_INPUT_LINE;
}

t_line_keys begin_terminal_lines() {
    t_line_keys keys{};
    if (tq_terminal_documents_begin(&keys) == 1) plan_waiting(keys);
    return keys;
}

void end_terminal_lines() {
    tq_terminal_documents_end();
    waiting = Waiting{};
}

}  // namespace tq_input
