#pragma once

// What the files of the input reader share: the buffer and its refills (buffer.cpp, refill.cpp),
// here-document lines on a terminal (terminal_line.cpp), the display without a terminal
// (display.cpp, draw.cpp) and command lines with what Readline's hooks call (readline_hooks.cpp).
// The rest of the shell uses input.h only.

#include <csignal>
#include <cstddef>

#include "input/input.h"
#include "terminal/terminal.h"

namespace tq_input {

// How standard input may be read without taking bytes a program should see.
enum class Kind {
    // Readline reads a key at a time through the shell's byte source; a here-document line is
    // read a byte at a time and edited by the shell (terminal_line.cpp), so type-ahead meant for
    // a program stays in the terminal. Nothing of it passes through the buffer.
    terminal,
    // Read in blocks; the offset is moved back to the first unused byte before a program runs.
    file,
    // Peeked with tee(2) and only the used bytes taken out, so the pipe keeps the rest.
    pipe,
    // Anything else (a socket, a device): one byte per read, never beyond what is used.
    other,
    // A command string given on the command line: its lines are the input, and standard input
    // is never read (it belongs to the programs the shell starts).
    text,
};

// ---------------------------------------------------------------------------------------------
// The buffer (buffer.cpp) and its refills (refill.cpp).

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
    // Terminal bytes that arrived while Readline had the terminal: nothing echoed them.
    size_t unechoed = 0;
    // For Kind::text: the bytes of the command string not copied into the buffer yet.
    const char *text = nullptr;
    size_t text_left = 0;
    // The bytes of a line an interrupt cut, taken before it: the next line read begins with them
    // (heap, null when none).
    char *cut = nullptr;
    size_t cut_length = 0;
    size_t cut_capacity = 0;
};

// The one buffer of standard input.
extern Buffer buffer;

// Outcome of a refill.
enum class Refill { more, end, failed, interrupted };

// Finds what standard input is; once, at start-up.
void find_kind();
Kind kind();

// What a line is read for: a command line (without a terminal) or a here-document line. Only a
// command line's wait shows a pending Ctrl-C.
enum class Purpose { command, document };

// Refills the used-up buffer from the descriptor `*source` holds (standard input when `source`
// is null), by kind of input; before a wait, before_wait(purpose) runs. Refill::failed leaves
// errno set; Refill::interrupted means the source was marked -1 (Ctrl-C).
Refill refill(const volatile sig_atomic_t *source, Purpose purpose);

// Reads the bytes up to and including the next newline, or up to the end of input, through the
// descriptor `*source` holds (read afresh before every read; -1 means interrupted), or standard
// input when `source` is null. On TQ_INPUT_LINE, *line is a new heap string of *length bytes,
// NUL bytes dropped from it; any other result leaves it null.
t_input_status read_text(const volatile sig_atomic_t *source, Purpose purpose, char **line,
                         size_t *length);

// True when `fd` can be read within `timeout_us` microseconds.
bool readable_within(int fd, long timeout_us);
// After a read of the terminal `fd` gave no byte: true when the terminal went away (hung up), with
// errno telling why its modes can no longer be read.
bool terminal_gone(int fd);
// Clears O_NONBLOCK on `fd`, which a program sharing the input, or whoever started the shell, may
// have set: the shell and the programs it starts wait for their input rather than fail.
void make_blocking(int fd);
// Bytes waiting to be read on `fd` (0 when it cannot tell).
size_t bytes_ready(int fd);
// Standard input handed back as the shell found it: a terminal out of the documents' mode
// (end_terminal_lines), and blocking. Before a program starts and before a terminal's prompt.
void give_input_back();
// Records a failed read's error number (the first one stays).
void record_failure(int error);

// On a terminal, the number of bytes that were waiting when Readline gave the terminal back:
// they arrived while Readline had the terminal in its own mode, so nothing echoed them.
void set_unechoed(size_t count);

// ---------------------------------------------------------------------------------------------
// Here-document lines on a terminal (terminal_line.cpp).

// Reads and edits one here-document line through the descriptor `*source` holds (read afresh
// before every read; -1 means interrupted), or standard input when `source` is null, with the
// terminal in the shell's document mode (tq_terminal_documents_begin), as read_text says.
t_input_status read_terminal_line(const volatile sig_atomic_t *source, char **line, size_t *length);
// The terminal in the document mode (tq_terminal_documents_begin) until end_terminal_lines, what
// was waiting then noted; nothing more when it already is. The keys of the modes found.
t_line_keys begin_terminal_lines();
// The document mode ends (before a prompt, a program, the end of the shell): what was waiting
// when it began has been dealt with.
void end_terminal_lines();

// ---------------------------------------------------------------------------------------------
// The display without a terminal: the gathered output (display.cpp) and what is drawn in it
// (draw.cpp), byte for byte what Readline would draw.

// Adds bytes to the display, written with the next tq_input_flush (or sooner when it is full).
void show(const char *text, size_t length);

// Reads the settings that change the display (screen width, locale, output-meta, mode strings,
// horizontal scrolling, erase-empty-line), once Readline has read the init file.
void draw_setup();
// Draws the prompt `prompt` (`length` bytes) at the start of a command line, on a fresh screen
// line. When memory runs out for the display (reported), the rest of the line shows as its bytes;
// false when that happened here.
bool draw_line_start(const char *prompt, size_t length);
// Draws the command line's text (`length` bytes, no newline) after the prompt, the cursor at its
// end. Nothing proportional to the text is kept: it is scanned once, and only what the screen's
// window shows is expanded.
void draw_text(const char *text, size_t length);
// Ends the line of `length` bytes just drawn, as accepting it does: a newline, unless the screen
// line is empty (or the line is empty and erase-empty-line is on).
void draw_end(size_t length);
// Draws the last prompt again on a fresh screen line (the display of a Ctrl-C).
void draw_prompt_again();

// ---------------------------------------------------------------------------------------------
// Command lines (readline_hooks.cpp).

// Before a read of `purpose` may wait: the gathered output goes out, and for a command line a
// pending Ctrl-C is shown first.
void before_wait(Purpose purpose);

}  // namespace tq_input
