#include "input/input.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <readline/history.h>
#include <readline/readline.h>

#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "utils/utils.h"

namespace {

// How standard input may be read without taking bytes a program should see.
enum class Kind {
    // Readline reads a key at a time itself; a here-document line is read a byte at a time in
    // the terminal's line mode, so type-ahead meant for a program stays in the terminal.
    terminal,
    // Read in blocks; the offset is moved back to the first unused byte before a program runs.
    file,
    // Peeked with tee(2) and only the used bytes taken out, so the pipe keeps the rest.
    pipe,
    // Anything else (a socket, a device): one byte per read, never beyond what is used.
    other,
};

constexpr size_t kCapacity = 65536;
// Blocks start small after a program has run (its successor may be the next line alone) and
// grow while the shell reads on by itself.
constexpr size_t kFirstBlock = 4096;

struct Input {
    Kind kind = Kind::other;
    char bytes[kCapacity + 1];  // one more, for a terminator put after a full buffer
    // bytes[used, held) are not used yet. For a pipe, all of bytes[0, held) are still in it.
    size_t used = 0;
    size_t held = 0;
    size_t block = kFirstBlock;
    int failure = 0;  // errno of the failed read; sticky
    bool failure_reported = false;
    bool ended = false;
    // Terminal bytes that arrived before their here-document prompt was shown, while nothing
    // echoed them: the shell shows them as it takes them.
    size_t unechoed = 0;
    // Readline's display without a terminal: gathered, written by tq_input_flush.
    FILE *display_stream = nullptr;
};

Input input;

// Output for standard output gathered and written in one go: the prompts of here-document
// lines while the next line is already at hand, and, without a terminal, what Readline shows
// (the prompt and the echo of each line), written once per line instead of in its three writes.
struct Gathered {
    const char *failed;  // message of a failed write, with the reason for %s
    bool once;           // said at the first failure only, and not for a reader gone away
    bool told = false;
    size_t length = 0;
    char text[16384];

    Gathered(const char *message, bool only_once) : failed(message), once(only_once) {}

    void write_out(const char *from, size_t count) {
        const int error = tq_write_checked(1, from, count);
        if (!error || (once && (told || error == EPIPE))) return;
        tq_eprintf(failed, strerror(error));
        told = true;
    }

    void flush() {
        if (length == 0) return;
        write_out(text, length);
        length = 0;
    }

    void add(const char *from, size_t count) {
        if (length + count > sizeof text) flush();
        if (count > sizeof text) {
            write_out(from, count);
            return;
        }
        memcpy(text + length, from, count);
        length += count;
    }
};

// The prompts are lost, not the document: the reading goes on after the message.
Gathered prompts{"tarvoline: here-document prompt: %s\n", false};
// Standard output stays broken, as a rule, and a message per line would bury the others.
Gathered display{"tarvoline: cannot show the prompt: %s\n", true};

void record_failure(int error) {
    if (!input.failure) input.failure = error ? error : EIO;
}

// Waits until `fd` can be read without blocking (or is at its end), for at most `timeout`, or as
// long as it takes when `timeout` is null. 1 when it can, 0 at the timeout, -1 when the wait
// failed (errno set; EINTR is given back to the caller, which knows whether the interrupt ends the
// read).
[[nodiscard]] int wait_readable(int fd, const struct timespec *timeout) {
    if (fd < 0 || fd >= FD_SETSIZE) {
        errno = EBADF;
        return -1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    return pselect(fd + 1, &readable, nullptr, nullptr, timeout, nullptr);
}

// True when `fd` can be read within `timeout_us` microseconds.
bool readable_within(int fd, long timeout_us) {
    const struct timespec timeout = {timeout_us / 1000000, (timeout_us % 1000000) * 1000};
    return wait_readable(fd, &timeout) > 0;
}

// Takes `count` bytes out of the pipe `fd` (bytes it is known to hold); they land in the
// buffer, whose content is no longer needed. False after a failure (errno set).
[[nodiscard]] bool consume(int fd, size_t count) {
    while (count > 0) {
        const size_t want = count < kCapacity ? count : kCapacity;
        const ssize_t got = read(fd, input.bytes, want);
        if (got < 0 && errno == EINTR) continue;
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
// descriptor cannot be peeked at).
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

// Reads the descriptor `*source` (or standard input when `source` is null) once the buffer is
// used up. Refill::failed leaves errno set.
Refill refill(const volatile sig_atomic_t *source) {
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
        ssize_t got;
        switch (input.kind) {
            case Kind::file:
                got = read(fd, input.bytes, input.block);
                break;
            case Kind::pipe:
                // A peer that waits for each prompt before it writes the next line must see it.
                if (!readable_within(fd, 0)) {
                    tq_input_flush();
                    if (wait_readable(fd, nullptr) < 0) {
                        if (errno == EINTR) continue;
                        return interrupted_or_failed(source);
                    }
                }
                got = peek_pipe(fd, input.block);
                if (got < 0 && errno == EAGAIN) continue;
                if (got < 0 && errno == EINVAL) {
                    // Not a pipe tee can read after all: fall back to single bytes.
                    input.kind = Kind::other;
                    continue;
                }
                break;
            default:
                tq_input_flush();
                got = read(fd, input.bytes, 1);
                break;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return interrupted_or_failed(source);
        if (got == 0) return Refill::end;
        input.held = static_cast<size_t>(got);
        if (input.block < kCapacity) input.block *= 2;
        return Refill::more;
    }
}

// Refill for Readline, which only ever reads standard input.
bool refill_for_readline() {
    if (input.failure || input.ended) return false;
    const Refill result = refill(nullptr);
    if (result == Refill::more) return true;
    if (result == Refill::end)
        input.ended = true;
    else
        record_failure(errno);
    return false;
}

// Appends bytes to a growing heap line; false when memory runs out.
struct LineBuilder {
    char *text = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    [[nodiscard]] bool append(const char *from, size_t count) {
        if (!tq_text_reserve(&text, &capacity, length, length + count + 1)) return false;
        // A NUL byte would end the line's text early: it is dropped, the rest of the line kept.
        for (size_t i = 0; i < count; ++i) {
            if (from[i] != '\0') text[length++] = from[i];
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

// A line that cannot be held stops the reading as a failed read would: the rest of the document
// must not be taken for commands.
t_input_status memory_failure() {
    tq_malloc_failed();
    record_failure(ENOMEM);
    input.failure_reported = true;
    return TQ_INPUT_FAILED;
}

// Readline's preparation finds no terminal and settles on echoing the line itself; once is
// enough to learn that.
void prepare_once(int meta_flag) {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    rl_prep_terminal(meta_flag);
}

// Without a terminal nobody watches a screen, yet Readline draws one: the prompt, then the line as
// it grows. While the line is printable text added at its end and fits the screen, the prompt and
// the text are written here as they come, the bytes Readline's redisplay writes for them (a test
// runs both and compares); that is the whole line for almost every line of a script. Before
// anything else happens to the line (a key Readline dispatches itself, text that is not
// printable, a line wider than the screen), Readline is handed what is shown so far, drawn into
// nothing, and draws the rest itself.
enum Display : sig_atomic_t { undecided, by_readline, plain };

struct PlainLine {
    volatile sig_atomic_t mode = undecided;
    size_t shown = 0;         // characters of the line written so far
    bool discarding = false;  // the display stream drops what it is given
    // Whether the settings allow a plain line (no mode string in the prompt). Settings change
    // only through keys Readline dispatches itself, so they are looked at again after such a line.
    bool settings_known = false;
    bool settings_allow = false;
};

PlainLine plain_line;

ssize_t display_write(void *, const char *text, size_t length) {
    if (!plain_line.discarding) display.add(text, length);
    return static_cast<ssize_t>(length);
}

int accept_line(int count, int key);

[[nodiscard]] bool printable(unsigned char c) {
    return c >= 0x20 && c < 0x7f;
}

// True when the prompt and `length` characters fit the screen clear of its last column.
[[nodiscard]] bool fits(size_t length) {
    int rows = 0;
    int columns = 0;
    rl_get_screen_size(&rows, &columns);
    return columns > 0 && strlen(rl_prompt) + length + 2 <= static_cast<size_t>(columns);
}

// True when the line about to be read can start as a plain line.
[[nodiscard]] bool line_may_be_plain() {
    if (!input.display_stream || rl_outstream != input.display_stream) return false;
    if (rl_end != 0 || rl_point != 0 || !rl_prompt || rl_display_prompt != rl_prompt) return false;
    for (const char *c = rl_prompt; *c; ++c) {
        if (!printable(static_cast<unsigned char>(*c))) return false;
    }
    if (!fits(0)) return false;
    if (!plain_line.settings_known) {
        const char *mode_shown = rl_variable_value("show-mode-in-prompt");
        plain_line.settings_allow = !mode_shown || strcmp(mode_shown, "off") == 0;
        plain_line.settings_known = true;
    }
    return plain_line.settings_allow;
}

// Readline takes over the display: it is made to draw the prompt and the text shown so far into
// nothing, so what it believes is on the screen is what is there.
void hand_over() {
    plain_line.mode = by_readline;
    const size_t shown = plain_line.shown;
    const int end = rl_end;
    const int point = rl_point;
    const char kept = rl_line_buffer[shown];
    fflush(input.display_stream);
    plain_line.discarding = true;
    rl_line_buffer[shown] = '\0';
    rl_end = rl_point = static_cast<int>(shown);
    rl_on_new_line();
    rl_redisplay();
    fflush(input.display_stream);
    rl_line_buffer[shown] = kept;
    rl_end = end;
    rl_point = point;
    plain_line.discarding = false;
}

// Readline's display function without a terminal.
void show_line() {
    if (plain_line.mode == undecided) {
        plain_line.mode = line_may_be_plain() ? plain : by_readline;
        if (plain_line.mode == plain) fputs(rl_prompt, input.display_stream);
    }
    if (plain_line.mode == plain) {
        const size_t end = static_cast<size_t>(rl_end);
        bool appended = end >= plain_line.shown && rl_point == rl_end && fits(end);
        for (size_t i = plain_line.shown; appended && i < end; ++i)
            appended = printable(static_cast<unsigned char>(rl_line_buffer[i]));
        if (appended) {
            fwrite(rl_line_buffer + plain_line.shown, 1, end - plain_line.shown,
                   input.display_stream);
            plain_line.shown = end;
            return;
        }
        hand_over();
    }
    rl_redisplay();
}

// Before Readline dispatches a key of a plain line: only the newline that accepts it keeps the
// line plain.
void before_key(int key) {
    if (plain_line.mode != plain) return;
    const Keymap keys = rl_get_keymap();
    // At the end of input Readline accepts a line that is not empty as if a newline came.
    const int as_key = key == EOF ? (rl_end > 0 ? '\n' : EOF) : key;
    if (as_key == EOF) return;
    if (keys && keys[as_key].type == ISFUNC && keys[as_key].function == accept_line) return;
    hand_over();
}

// A line starts undecided.
rl_hook_func_t *chained_startup = nullptr;

int begin_line() {
    if (plain_line.mode == by_readline) plain_line.settings_known = false;
    plain_line.mode = undecided;
    plain_line.shown = 0;
    return chained_startup ? chained_startup() : 0;
}

// Readline frees the undo list of every accepted line and first clears each history entry that
// refers to it: a walk of the whole history per line. A line typed fresh (the history is not being
// browsed) has an undo list no entry refers to, so it is freed here without that walk.
int accept_line(int count, int key) {
    const bool fresh = where_history() == history_length;
    const int result = rl_newline(count, key);
    // Readline ends the line it drew itself; a plain line is ended here.
    if (plain_line.mode == plain) {
        // As Readline: nothing to end on an empty screen line (an empty prompt, an empty line).
        if (plain_line.shown > 0 || *rl_prompt) fputc('\n', input.display_stream);
    }
    if (fresh) {
        while (rl_undo_list) {
            UNDO_LIST *entry = rl_undo_list;
            rl_undo_list = entry->next;
            if (entry->what == UNDO_DELETE) free(entry->text);
            free(entry);
        }
    }
    return result;
}

// Every key bound to accept-line (in the maps and their sub-maps) accepts through accept_line.
void bind_accept_line(Keymap map, int depth) {
    if (!map || depth > 4) return;
    for (int key = 0; key < KEYMAP_SIZE; ++key) {
        if (map[key].type == ISFUNC && map[key].function == rl_newline)
            map[key].function = accept_line;
        else if (map[key].type == ISKMAP)
            bind_accept_line(reinterpret_cast<Keymap>(map[key].function), depth + 1);
    }
}

// While Readline holds the terminal it echoes what it reads itself; bytes still waiting when it
// gives the terminal back were never shown, and the terminal will not show them either.
void prepare_terminal(int meta_flag) {
    input.unechoed = 0;
    rl_prep_terminal(meta_flag);
}

void restore_terminal() {
    int pending = 0;
    input.unechoed =
        ioctl(fileno(rl_instream ? rl_instream : stdin), FIONREAD, &pending) == 0 && pending > 0
            ? static_cast<size_t>(pending)
            : 0;
    rl_deprep_terminal();
}

// A pre-input hook set before the shell's own, called after it.
rl_hook_func_t *chained_pre_input = nullptr;

// Without a terminal, the bytes of the next line are handed to Readline in pieces as large as
// the buffer while each is a printable character the keymap binds to self-insert: Readline would
// insert them one call per byte to the same result. The first other byte (the newline, a control
// key, a byte the keymap binds to something else) and all after it are left to Readline, which
// reads them key by key as before.
int insert_ready_line() {
    const Keymap keys = rl_get_keymap();
    bool inserted = false;
    while (keys) {
        if (input.used == input.held && !refill_for_readline()) break;
        const size_t first = input.used;
        size_t last = first;
        while (last < input.held) {
            const unsigned char c = static_cast<unsigned char>(input.bytes[last]);
            // Readline inserts a run of keys bound to self-insert as they come, but dispatches
            // the first key of a run, which may turn a byte from 0x80 up into a meta key; and in
            // a multibyte locale it puts such bytes together into characters. Those are its own.
            const bool high = c >= 0x80;
            if (keys[c].type != ISFUNC || keys[c].function != rl_insert) break;
            if (high && (!inserted && last == first)) break;
            if (high && MB_CUR_MAX > 1) break;
            ++last;
        }
        if (last > first) {
            // The next byte stands in for the terminator while Readline copies the text.
            const char kept = input.bytes[last];
            input.bytes[last] = '\0';
            rl_insert_text(input.bytes + first);
            input.bytes[last] = kept;
            input.used = last;
            inserted = true;
        }
        if (last < input.held) break;
    }
    // Shown as Readline shows what it inserted, before it reads the next key.
    if (inserted) (*rl_redisplay_function)();
    return chained_pre_input ? chained_pre_input() : 0;
}

}  // namespace

void tq_input_init(void) {
    struct stat info;
    if (isatty(0))
        input.kind = Kind::terminal;
    else if (fstat(0, &info) == 0 && S_ISREG(info.st_mode) && lseek(0, 0, SEEK_CUR) >= 0)
        input.kind = Kind::file;
    else if (fstat(0, &info) == 0 && S_ISFIFO(info.st_mode))
        input.kind = Kind::pipe;
    else
        input.kind = Kind::other;
    rl_getc_function = tq_input_getc;
    rl_input_available_hook = tq_input_available;
    if (input.kind == Kind::terminal) {
        rl_prep_term_function = prepare_terminal;
        rl_deprep_term_function = restore_terminal;
    } else {
        // Readline's display is written once per line (tq_input_flush), before any read that
        // may wait and whenever the shell is about to write or run something itself.
        cookie_io_functions_t gathered = {};
        gathered.write = display_write;
        FILE *shown = fopencookie(nullptr, "w", gathered);
        if (shown) {
            // Buffered as stdout was: Readline writes a byte at a time and flushes where it
            // needs to; tq_input_flush flushes it too.
            setvbuf(shown, nullptr, _IOFBF, 4096);
            rl_outstream = shown;
            input.display_stream = shown;
        }
        // Without a terminal there are no modes to set and no window to follow: what Readline
        // would try for every line fails, so it is not tried.
        rl_catch_sigwinch = 0;
        rl_prep_term_function = prepare_once;
        // The next line's printable keys go to Readline in runs, not one by one.
        tq_chain_hook(rl_pre_input_hook, insert_ready_line, chained_pre_input);
        // A plain line is shown by the shell; each line starts undecided.
        rl_redisplay_function = show_line;
        tq_chain_hook(rl_startup_hook, begin_line, chained_startup);
    }
    // The user's inputrc is read here, so the setting below has the last word: a paste must run
    // line by line, and Readline's bracketed paste would make one line of it.
    rl_initialize();
    rl_variable_bind("enable-bracketed-paste", "off");
    constexpr const char *kKeymaps[] = {"emacs", "vi-insert", "vi-command"};
    for (const char *name : kKeymaps)
        bind_accept_line(rl_get_keymap_by_name(name), 0);
}

int tq_input_getc(FILE *stream) {
    if (input.kind == Kind::terminal) {
        if (input.used < input.held) return static_cast<unsigned char>(input.bytes[input.used++]);
        if (input.failure) return EOF;
        errno = 0;
        const int key = rl_getc(stream);
        // Readline gives EOF for end of input and for a failed read alike; an interrupted read
        // is made again inside, so a leftover EINTR means a real end.
        if (key == READERR || (key == EOF && errno != 0 && errno != EINTR)) {
            record_failure(errno);
            return EOF;
        }
        return key;
    }
    int key = EOF;
    if (input.used < input.held || refill_for_readline())
        key = static_cast<unsigned char>(input.bytes[input.used++]);
    before_key(key);
    return key;
}

int tq_input_available(void) {
    if (input.used < input.held) return 1;
    if (input.failure || input.ended) return 1;
    // As Readline's own test: standard input readable within its keyboard timeout.
    return readable_within(0, rl_set_keyboard_input_timeout(-1)) ? 1 : 0;
}

t_input_status tq_input_line(const volatile sig_atomic_t *source, char **line) {
    *line = nullptr;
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
        const Refill result = refill(source);
        if (result == Refill::more) continue;
        if (result == Refill::end) {
            // A last line without a newline keeps all its characters.
            if (built.text) break;
            free(built.text);
            return TQ_INPUT_END;
        }
        free(built.text);
        if (result == Refill::interrupted) return TQ_INPUT_INTERRUPTED;
        record_failure(errno);
        return TQ_INPUT_FAILED;
    }
    if (!built.text && !built.append("", 0)) return memory_failure();
    *line = built.text;
    return TQ_INPUT_LINE;
}

void tq_input_prompt(const char *text) {
    prompts.add(text, strlen(text));
    // A terminal shows each prompt at once: the user is the one waiting for it.
    if (input.kind == Kind::terminal) tq_input_flush();
}

void tq_input_flush(void) {
    if (input.display_stream) fflush(input.display_stream);
    display.flush();
    prompts.flush();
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
    input.ended = false;
    return result;
}

void tq_input_redrawn(void) {
    if (plain_line.mode == plain) plain_line.mode = by_readline;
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
