// What the shell shows while it reads without a terminal, and the output it gathers: nobody
// watches a screen, yet Readline draws one, the prompt and then the line. A line of printable
// text that fits the screen shows as the prompt, its bytes and a newline, and the shell writes
// those itself (a test runs Readline's own display beside it and compares every byte); any other
// line is drawn by Readline.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <readline/readline.h>

#include "input/input_parts.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "output/output.h"

namespace tq_input {
namespace {

// Output for standard output gathered and written in one go: the prompts of here-document
// lines while the next line is already at hand, and, without a terminal, the display (the
// prompt and the echo of each line), written once per line instead of in pieces. A failed write
// is told and forgotten: the next one is tried again.
struct Gathered {
    const char *failed;  // message of a failed write, with the reason for %s
    bool once;           // said at the first failure only, and not for a reader gone away
    bool told = false;
    char storage[16384];
    t_out out;

    Gathered(const char *message, bool only_once) : failed(message), once(only_once) {
        tq_out_init_with(&out, 1, storage, sizeof storage);
    }

    void look() {
        const int error = out.error;
        if (!error) return;
        out.error = 0;
        if (once && (told || error == EPIPE)) return;
        tq_eprintf(failed, strerror(error));
        told = true;
    }

    void flush() {
        (void)tq_out_flush(&out);
        look();
    }

    void add(const char *from, size_t count) {
        if (out.len + count > out.size) flush();
        // Into the buffer, or straight out when larger than it.
        tq_out_put(&out, from, count);
        look();
    }
};

// The prompts are lost, not the document: the reading goes on after the message.
Gathered prompts{"tarvoline: here-document prompt: %s\n", false};
// Standard output stays broken, as a rule, and a message per line would bury the others.
Gathered display{"tarvoline: cannot show the prompt: %s\n", true};

// Readline's output stream without a terminal, gathered into `display`.
FILE *display_stream = nullptr;
// The stream drops what it is given while Readline draws what is already shown.
bool discarding = false;
// The shell wrote the prompt of the line Readline is about to draw.
bool prompt_written = false;
// Whether the settings let the shell write a prompt: no mode string in it. Settings change only
// through keys Readline dispatches, and without a terminal it dispatches none but the newline.
bool settings_known = false;
bool settings_allow = false;

ssize_t display_write(void *, const char *text, size_t length) {
    if (!discarding) display.add(text, length);
    return static_cast<ssize_t>(length);
}

[[nodiscard]] bool printable(unsigned char c) {
    return c >= 0x20 && c < 0x7f;
}

// Eight bytes at a time: a line of a script can be a mebibyte long.
[[nodiscard]] bool all_printable(const char *text, size_t length) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kTops = 0x8080808080808080ULL;
    size_t at = 0;
    for (; at + sizeof(uint64_t) <= length; at += sizeof(uint64_t)) {
        uint64_t bytes;
        memcpy(&bytes, text + at, sizeof bytes);
        // The top bit of a byte below 0x20 (a borrow starts only at such a byte), and of a byte
        // from 0x7f up (a carry starts only at such a byte).
        const uint64_t below = (bytes - kOnes * 0x20) & ~bytes & kTops;
        const uint64_t above = ((bytes + kOnes) | bytes) & kTops;
        if (below | above) return false;
    }
    for (; at < length; ++at) {
        if (!printable(static_cast<unsigned char>(text[at]))) return false;
    }
    return true;
}

// True when `length` characters fit the screen clear of its last column.
[[nodiscard]] bool fits(size_t length) {
    int rows = 0;
    int columns = 0;
    rl_get_screen_size(&rows, &columns);
    return columns > 0 && length + 2 <= static_cast<size_t>(columns);
}

// Readline is made to draw the prompt the shell wrote into nothing, so what it believes is on the
// screen is what is there; it draws the line from there. Its line is still empty.
void hand_over() {
    fflush(display_stream);
    discarding = true;
    rl_on_new_line();
    rl_redisplay();
    fflush(display_stream);
    discarding = false;
}

// Readline's display function without a terminal.
void show_line() {
    if (prompt_written) {
        prompt_written = false;
        hand_over();
    }
    rl_redisplay();
}

}  // namespace

bool display_init() {
    cookie_io_functions_t gathered = {};
    gathered.write = display_write;
    FILE *shown = fopencookie(nullptr, "w", gathered);
    if (!shown) return false;
    // Buffered as stdout was: Readline writes a byte at a time and flushes where it needs to;
    // tq_input_flush flushes it too.
    setvbuf(shown, nullptr, _IOFBF, 4096);
    rl_outstream = shown;
    display_stream = shown;
    rl_redisplay_function = show_line;
    return true;
}

bool prompt_shows_plain(const char *prompt, size_t length) {
    if (!display_stream || rl_outstream != display_stream || rl_redisplay_function != show_line)
        return false;
    if (!all_printable(prompt, length) || !fits(length)) return false;
    if (!settings_known) {
        const char *mode_shown = rl_variable_value("show-mode-in-prompt");
        settings_allow = !mode_shown || strcmp(mode_shown, "off") == 0;
        settings_known = true;
    }
    return settings_allow;
}

bool text_shows_plain(size_t prompt_length, const char *text, size_t length) {
    return fits(prompt_length + length) && all_printable(text, length);
}

void prompt_shown_before_readline() {
    prompt_written = true;
}

void show(const char *text, size_t length) {
    display.add(text, length);
}

void show_in_readline(char byte) {
    fputc(byte, display_stream ? display_stream : rl_outstream);
}

}  // namespace tq_input

using namespace tq_input;

void tq_input_prompt(const char *text) {
    // A command string's documents are no one's typing: nothing asks for their lines.
    if (kind() == Kind::text) return;
    prompts.add(text, strlen(text));
    // A terminal shows each prompt at once: the user is the one waiting for it.
    if (kind() == Kind::terminal) tq_input_flush();
}

void tq_input_flush(void) {
    if (display_stream) fflush(display_stream);
    display.flush();
    prompts.flush();
}
