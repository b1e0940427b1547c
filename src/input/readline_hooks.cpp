// How a command line is read, and what the input reader does in Readline's hooks (installed by
// the Readline adapter, src/readline_adapter/). On a terminal Readline reads keys and edits the
// line. Without one every byte up to the newline is text: the shell reads the line itself and
// draws it as Readline would (draw.cpp); readline() is never called, so no byte of a script is a
// key and no binding of the init file acts (only its display settings apply).

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <readline/history.h>
#include <readline/readline.h>

#include "input/input_parts.h"
#include "libtqx/libtq/libtq.h"
#include "readline_adapter/readline_adapter.h"
#include "signals/signals.h"
#include "terminal/terminal.h"

namespace tq_input {
namespace {

// A Ctrl-C the main flow has not shown yet (set by the SIGINT handler).
volatile sig_atomic_t interrupt_pending = 0;

// Readline is reading a command line on the terminal.
bool in_readline = false;

// The work of a Ctrl-C, in the main flow: Readline's routines and the display are never touched
// from inside the handler. On a terminal this is a Ctrl-C that came while a line ran; one at the
// prompt gives the line up (below).
void show_interrupt_on_terminal() {
    interrupt_pending = 0;
    rl_replace_line("", 0);
    rl_on_new_line();
    tq_putchar_fd('\n', 1);
    rl_redisplay();
}

// Without a terminal no byte of the script is thrown away: the prompt is shown again.
void show_interrupt_as_text() {
    interrupt_pending = 0;
    show("\n", 1);
    draw_prompt_again();
}

// ---------------------------------------------------------------------------------------------
// Ctrl-C at a terminal's prompt. Whatever Readline is doing (a search, a numeric argument, a key
// sequence half typed, vi's motions, the completion question or pager), it reads its next key
// from the byte source below, and each of its modes ends at a key of its own: after a Ctrl-C
// every such read gets that key, until Readline is back to reading a command; that read gets the
// end of input on an emptied line, and readline() returns. Readline draws nothing and rings no
// bell meanwhile, so the screen keeps what the user saw; a fresh readline() then starts the new
// line below it. Each mode is ended by its own code, so nothing it holds is lost.

// A key no mode reads: the wait for a key was interrupted by a signal.
constexpr int kNoKey = -3;

// The completion matches being shown by the shell's display of them (show_matches).
enum class Matches { none, asking, listing };

// A mode that takes more keys than this is one no Ctrl-G ends (a paste bound to a key of the init
// file reads to its end marker): it gets the end of input instead.
constexpr int kEndingKeys = 64;

struct Cancel {
    bool active = false;  // Readline's modes are being ended
    bool over = false;    // readline() returns because of the Ctrl-C
    int keys = 0;         // keys given to end them
    Matches matches = Matches::none;
    // Put back once readline() has returned (and Readline's display).
    char bell_style[16] = "";
    Keymap keymap = nullptr;
    KEYMAP_ENTRY abort_entry{};
};

Cancel cancel;

// The line Readline shows is one row scrolled sideways (a dumb terminal, or the setting): its end
// may lie out of view.
bool scrolls_sideways() {
    const char *mode = rl_variable_value("horizontal-scroll-mode");
    if (mode && strcmp(mode, "on") == 0) return true;
    const char *up = rl_get_termcap("up");
    return !up || !*up;
}

void begin_cancel() {
    interrupt_pending = 0;
    // The completion question and pager are written below the line already.
    if (cancel.matches == Matches::none) tq_input_move_below_line();
    cancel.active = true;
    tq_readline_quiet(true);
    const char *bell = rl_variable_value("bell-style");
    snprintf(cancel.bell_style, sizeof cancel.bell_style, "%s", bell ? bell : "audible");
    rl_variable_bind("bell-style", "none");
    // A numeric argument hands its key to the keymap: Ctrl-G there aborts, whatever the init
    // file made of it.
    cancel.keymap = rl_get_keymap();
    if (cancel.keymap) {
        cancel.abort_entry = cancel.keymap[ABORT_CHAR];
        cancel.keymap[ABORT_CHAR].type = ISFUNC;
        cancel.keymap[ABORT_CHAR].function = rl_abort;
    }
}

// Readline back to reading a command: no mode of its own is waiting for a key.
bool reads_a_command() {
    constexpr int kModes = RL_STATE_MOREINPUT | RL_STATE_ISEARCH | RL_STATE_NSEARCH |
                           RL_STATE_NUMERICARG | RL_STATE_VIMOTION | RL_STATE_CHARSEARCH |
                           RL_STATE_MULTIKEY;
    return RL_ISSTATE(RL_STATE_READCMD) && !RL_ISSTATE(kModes);
}

// The key for Readline's read while a Ctrl-C is ended.
int cancel_key() {
    if (!reads_a_command()) {
        // The pager stops at q (Ctrl-G there would abort the listing and lose its matches); every
        // other mode ends at Ctrl-G.
        if (++cancel.keys > kEndingKeys) return EOF;
        if (cancel.matches == Matches::listing) return 'q';
        // The search string's undo list: the search's Ctrl-G puts the line's own back over it
        // without releasing it.
        if (RL_ISSTATE(RL_STATE_NSEARCH)) rl_free_undo_list();
        return ABORT_CHAR;
    }
    rl_free_line_state();
    rl_replace_line("", 0);
    rl_point = 0;
    rl_mark = 0;
    cancel.active = false;
    cancel.over = true;
    return EOF;
}

// After readline() returned: true when it was for a Ctrl-C, and Readline's display, bell and
// keymap are as before it.
bool cancelled() {
    if (!cancel.active && !cancel.over) return false;
    tq_readline_quiet(false);
    rl_variable_bind("bell-style", cancel.bell_style);
    if (cancel.keymap) cancel.keymap[ABORT_CHAR] = cancel.abort_entry;
    cancel = Cancel{};
    return true;
}

// What Readline's own wait for a key does after a signal: its own signals handled (the window's
// size), then the shell's signal hook.
void after_wait_signal() {
    rl_check_signals();
    if (rl_signal_event_hook) (*rl_signal_event_hook)();
}

// True when a signal held off at the prompt is pending.
bool held_signal_pending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    const sigset_t *held = tq_signals_held_at_prompt();
    for (int sig = 1; sig < SIGRTMIN; ++sig) {
        if (sigismember(held, sig) == 1 && sigismember(&pending, sig) == 1) return true;
    }
    return false;
}

// One key from the terminal: the byte, EOF at its end, READERR after a failed read (recorded), or
// kNoKey when a signal came first. Every signal is let in during the wait, as Readline does;
// the shell holds them off everywhere else while Readline has the terminal.
int read_key(int fd) {
    sigset_t everything_in;
    sigemptyset(&everything_in);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    int ready = pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &everything_in);
    // A wait that ends with a key puts the mask back before a signal that came with the key is
    // let in: the key typed after Ctrl-C would then come first. Such a signal is let in now.
    if (ready > 0 && held_signal_pending()) {
        const struct timespec at_once = {0, 0};
        ready = pselect(0, nullptr, nullptr, nullptr, &at_once, &everything_in);
        if (ready >= 0) ready = 1;
    }
    if (ready < 0) {
        if (errno == EINTR) {
            after_wait_signal();
            return kNoKey;
        }
        record_failure(errno);
        return READERR;
    }
    unsigned char byte = 0;
    const ssize_t got = read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got == 0) {
        // In Readline's mode a terminal gives no end of input (Ctrl-D is a key): it went away.
        if (!terminal_gone(fd)) return EOF;
        record_failure(errno);
        return READERR;
    }
    if (errno == EINTR) {
        after_wait_signal();
        return kNoKey;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        make_blocking(fd);
        return kNoKey;
    }
    // A read error (EIO when the terminal went away) is no end of input: it is reported.
    record_failure(errno);
    return READERR;
}

int terminal_key(FILE *stream) {
    const int fd = fileno(stream ? stream : stdin);
    for (;;) {
        if (reads_a_command()) cancel.matches = Matches::none;
        if (cancel.active) return cancel_key();
        if (interrupt_pending) {
            begin_cancel();
            continue;
        }
        if (tq_input_failed()) return READERR;
        rl_check_signals();
        const int key = read_key(fd);
        if (key != kNoKey) return key;
    }
}

// Readline's answer keys for its completion question.
int ask_yes_or_no() {
    for (;;) {
        RL_SETSTATE(RL_STATE_MOREINPUT);
        const int key = rl_read_key();
        RL_UNSETSTATE(RL_STATE_MOREINPUT);
        if (cancel.active) return 0;
        if (key == 'y' || key == 'Y' || key == ' ') return 1;
        if (key == 'n' || key == 'N' || key == RUBOUT || key == ABORT_CHAR || key < 0) return 0;
        rl_ding();
    }
}

// A key that does nothing: what a terminal brackets a paste with when a program left bracketed
// paste on. The paste between them then comes as typed, a line at each newline.
int ignore_key(int count, int key) {
    (void)count;
    (void)key;
    return 0;
}

// Readline frees the undo list of every accepted line and first clears each history entry that
// refers to it: a walk of the whole history per line. A line typed fresh (the history is not being
// browsed) has an undo list no entry refers to, so it is freed here without that walk.
int accept_line(int count, int key) {
    const bool fresh = where_history() == history_length;
    const int result = rl_newline(count, key);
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

// The line is given back as it was read: what was shown goes out before anything the line does,
// and a line cut short by a failed read is not run.
char *finish_line(char *line) {
    tq_input_flush();
    if (tq_input_failed()) {
        free(line);
        return nullptr;
    }
    return line;
}

// On a terminal: Readline reads and edits the line.
char *read_terminal_command_line(const char *prompt) {
    // The line's here-documents are read; the terminal is the user's again, its input blocking.
    give_input_back();
    // A Ctrl-C while the last line ran shows its prompt again, as it would have at once.
    if (interrupt_pending) show_interrupt_on_terminal();
    char *line;
    for (;;) {
        in_readline = true;
        line = readline(prompt);
        in_readline = false;
        if (!cancelled()) break;
        // The line given up with Ctrl-C; the fresh prompt goes on a row of its own.
        free(line);
        fflush(rl_outstream);
        tq_putchar_fd('\n', 1);
    }
    line = finish_line(line);
    // Only a terminal's history can be browsed; without one it would only grow.
    if (line && *line) add_history(line);
    return line;
}

// Without a terminal: the line, read as text, drawn as Readline would draw it: the prompt, then
// (once the line is there) the line, then the newline that accepts it. The reader makes the input
// blocking when it finds it empty, and a program is started on blocking input: no per-line call
// is needed here.
char *read_text_line(const char *prompt) {
    if (interrupt_pending) show_interrupt_as_text();
    (void)draw_line_start(prompt, strlen(prompt));
    char *line = nullptr;
    size_t length = 0;
    if (read_text(nullptr, Purpose::command, &line, &length) != TQ_INPUT_LINE)
        return finish_line(nullptr);
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    draw_text(line, length);
    draw_end(length);
    return finish_line(line);
}

// How a command line is read, chosen with the kind of input (tq_input_start).
char *(*read_command_line)(const char *prompt) = read_text_line;

}  // namespace

void before_wait(Purpose purpose) {
    // Only a command line read as text waits here; a terminal's is read by Readline.
    if (purpose == Purpose::command && interrupt_pending) show_interrupt_as_text();
    tq_input_flush();
}

}  // namespace tq_input

using namespace tq_input;

bool tq_input_start(void) {
    find_kind();
    const bool terminal = kind() == Kind::terminal;
    read_command_line = terminal ? read_terminal_command_line : read_text_line;
    return terminal;
}

void tq_input_bind_keys(void) {
    // A paste must run line by line, and Readline's bracketed paste would make one line of it.
    rl_variable_bind("enable-bracketed-paste", "off");
    constexpr const char *kKeymaps[] = {"emacs", "vi-insert", "vi-command"};
    for (const char *name : kKeymaps) {
        Keymap map = rl_get_keymap_by_name(name);
        bind_accept_line(map, 0);
        if (!map) continue;
        rl_bind_keyseq_in_map("\033[200~", ignore_key, map);
        rl_bind_keyseq_in_map("\033[201~", ignore_key, map);
    }
}

void tq_input_display_setup(void) {
    draw_setup();
}

char *tq_input_readline(const char *prompt) {
    return read_command_line(prompt);
}

int tq_input_getc(FILE *stream) {
    return terminal_key(stream);
}

int tq_input_available(void) {
    // The keys that end Readline's modes after a Ctrl-C are there at once.
    if (tq_input_failed() || cancel.active) return 1;
    // As Readline's own test: standard input readable within its keyboard timeout.
    return readable_within(0, rl_set_keyboard_input_timeout(-1)) ? 1 : 0;
}

void tq_input_readline_takes_terminal(void) {
    // Readline echoes what it reads itself.
    set_unechoed(0);
}

// Bytes still waiting once the terminal's line mode is back arrived while Readline held it: the
// terminal never showed them and will not, and their carriage returns are still carriage returns.
// A line that may hold a here-document has the document mode set at once: the terminal's own
// echo would otherwise show what is typed at the document's first prompt, which goes out before
// the first document line is read, in a way the shell cannot tell from its own.
void tq_input_readline_gave_terminal_back(void) {
    set_unechoed(bytes_ready(fileno(rl_instream ? rl_instream : stdin)));
    if (rl_line_buffer && strstr(rl_line_buffer, "<<")) begin_terminal_lines();
}

// The completion matches, shown as Readline shows them: the question when there are many, then
// the list with its pager. Readline's own question and pager end a Ctrl-C's Ctrl-G by jumping out
// of the completion, which loses the matches; here the question is the shell's and the pager is
// ended with q. A Ctrl-C leaves the screen as it was: the question, or the list with the pager's
// prompt, which the pager takes away once answered.
void tq_input_show_matches(char **matches, int count, int longest) {
    if (rl_completion_query_items > 0 && count >= rl_completion_query_items) {
        rl_crlf();
        fprintf(rl_outstream, "Display all %d possibilities? (y or n)", count);
        fflush(rl_outstream);
        cancel.matches = Matches::asking;
        const int answer = ask_yes_or_no();
        cancel.matches = Matches::none;
        if (cancel.active) return;
        if (!answer) {
            rl_crlf();
            rl_forced_update_display();
            return;
        }
    }
    cancel.matches = Matches::listing;
    rl_display_match_list(matches, count, longest);
    cancel.matches = Matches::none;
    if (cancel.active) {
        fputs("--More--", rl_outstream);
        fflush(rl_outstream);
        return;
    }
    rl_forced_update_display();
}

void tq_input_interrupt(void) {
    interrupt_pending = 1;
}

void tq_input_move_below_line(void) {
    // Only a terminal's line is read by Readline.
    if (!in_readline || rl_point == rl_end) return;
    // Its end would scroll the prompt out of view, and the line is one row anyway.
    if (scrolls_sideways()) return;
    const int point = rl_point;
    rl_point = rl_end;
    (*rl_redisplay_function)();
    rl_point = point;
}
