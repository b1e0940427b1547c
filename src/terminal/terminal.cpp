#include "terminal/terminal.h"

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <readline/readline.h>

#include "input/input.h"
#include "libtqx/libtq/libtq.h"
#include "signals/signals.h"
#include "utils/utils.h"

namespace {

// Fixed at start-up: the shell never changes its own descriptors 0 and 1.
bool input_is_terminal = false;
bool output_is_terminal = false;
// The terminal knows bracketed paste (a dumb one would print the switch).
bool may_switch_paste = false;

// The terminal's foreground group was the shell's at its last prompt, and the shell has not been
// stopped and continued since (job control may then have handed the terminal to someone else).
volatile sig_atomic_t held_terminal = 0;

// Readline has the terminal in its own mode (between its preparation and its restoration). Never
// without a terminal, where Readline reads nothing: the ending signals then end the shell at once,
// and none is held off (the input reader waits for a pipe with the shell's own mask).
volatile sig_atomic_t readline_holds_terminal = 0;
// A signal that ends the shell, caught while Readline held the terminal; 0 when none.
volatile sig_atomic_t pending_end = 0;
// Ctrl-Z came while Readline held the terminal.
volatile sig_atomic_t pending_stop = 0;
// Ctrl-\ wrote its bytes over the line Readline shows.
volatile sig_atomic_t redraw_pending = 0;
// The shell was stopped and continued since Readline last looked.
volatile sig_atomic_t continued = 0;
// The shell stopped itself at the prompt and has drawn its line again: the SIGCONT that woke it,
// held off until then, asks for nothing more.
volatile sig_atomic_t own_stop_continued = 0;
// The meta flag Readline last prepared the terminal with.
int prepared_meta_flag = 0;

// The modes here-document lines are read in, and the ones found before them (read by the ending
// and stopping handlers, so set before `documents_mode` says they hold).
struct termios documents_found {};
struct termios documents_modes {};
volatile sig_atomic_t documents_mode = 0;

// The modes before the line's first program, put back when a program of the line was ended by a
// signal.
struct ProgramModes {
    struct termios before {};
    bool kept = false;
    bool put_back = false;
};

ProgramModes program_modes;

// Sets the terminal's modes, again when a signal interrupts the call; false when it cannot.
// Async-signal-safe.
bool set_modes(const struct termios *modes, int when = TCSANOW) {
    int result;
    do
        result = tcsetattr(STDIN_FILENO, when, modes);
    while (result < 0 && errno == EINTR);
    return result == 0;
}

// The terminal as the shell found it: here-document lines may be being read in its own mode.
// Async-signal-safe.
void put_found_modes_back() {
    if (documents_mode) (void)set_modes(&documents_found);
}

// Ends the shell by `sig` as if it had never been caught, so its parent sees that signal (and
// reports 128 + its number). Async-signal-safe.
[[noreturn]] void end_by(int sig) {
    put_found_modes_back();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(sig, &default_action, nullptr);
    sigset_t only_sig;
    sigemptyset(&only_sig);
    sigaddset(&only_sig, sig);
    raise(sig);
    // Inside the handler of `sig` it is blocked until now.
    sigprocmask(SIG_UNBLOCK, &only_sig, nullptr);
    _exit(128 + sig);
}

// Stops the shell by SIGTSTP as the default action would, and comes back with the shell's own
// handling of it once continued. Async-signal-safe.
void stop_by_default() {
    struct sigaction default_action {};
    struct sigaction own {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGTSTP, &default_action, &own);
    sigset_t only_stop;
    sigset_t previous;
    sigemptyset(&only_stop);
    sigaddset(&only_stop, SIGTSTP);
    raise(SIGTSTP);
    // Blocked in its own handler and at the prompt: the stop comes here, and the shell goes on
    // from here when continued.
    sigprocmask(SIG_UNBLOCK, &only_stop, &previous);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    sigaction(SIGTSTP, &own, nullptr);
}

// Readline's clean-up (below the line, the terminal mode it found, bracketed paste off), then
// the end of the shell by the signal caught at the prompt.
[[noreturn]] void end_at_prompt(void) {
    const int sig = pending_end;
    rl_cleanup_after_signal();
    end_by(sig);
}

// Ctrl-Z at the prompt: below the line and the terminal as found, as Readline itself does before
// it stops, then stopped; once continued, Readline's mode again and prompt and line drawn anew
// where the cursor is (the job control that stopped the shell wrote below the line). Readline
// keeps its line across the stop: only the terminal's mode goes and comes back, through
// Readline's own pair of functions and not its hooks, since the terminal is not given back (no
// bytes are left unechoed, no documents' mode begins, the signals stay held off).
void stop_at_prompt(void) {
    tq_input_move_below_line();
    rl_deprep_terminal();
    stop_by_default();
    continued = 0;
    own_stop_continued = 1;
    rl_prep_terminal(prepared_meta_flag);
    rl_on_new_line();
    rl_redisplay();
}

// True when standard input is a terminal whose foreground group is the shell's: its modes are
// the shell's to set.
bool owns_terminal() {
    return input_is_terminal && tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// The program modes of the last line, put back when one of its programs was ended by a signal.
void put_program_modes_back() {
    if (program_modes.put_back && owns_terminal())
        (void)set_modes(&program_modes.before, TCSADRAIN);
    program_modes = ProgramModes{};
}

// Bracketed paste left on by a program would make a paste one line of text with its newlines in
// it: it is switched off, so a paste comes as typed.
void switch_paste_off() {
    if (!output_is_terminal || !may_switch_paste) return;
    constexpr char kPasteOff[] = "\033[?2004l";
    tq_write_all(STDOUT_FILENO, kPasteOff, sizeof kPasteOff - 1);
}

}  // namespace

void tq_terminal_start(void) {
    input_is_terminal = tq_input_is_terminal();
    output_is_terminal = isatty(STDOUT_FILENO) == 1;
    const char *term = getenv("TERM");
    may_switch_paste = term && *term && strcmp(term, "dumb") != 0;
    held_terminal = owns_terminal();
}

void tq_terminal_readline_took(int meta_flag) {
    prepared_meta_flag = meta_flag;
    readline_holds_terminal = 1;
    // A stop before this line is nothing to repair.
    continued = 0;
    own_stop_continued = 0;
}

int tq_terminal_line_starts(void) {
    sigprocmask(SIG_BLOCK, tq_signals_held_at_prompt(), nullptr);
    // Caught between the terminal set-up and now: nothing is left to interrupt.
    if (pending_end) end_at_prompt();
    return 0;
}

void tq_terminal_readline_gave_back(void) {
    readline_holds_terminal = 0;
    sigprocmask(SIG_UNBLOCK, tq_signals_held_at_prompt(), nullptr);
}

int tq_terminal_after_signal(void) {
    if (pending_end) end_at_prompt();
    if (pending_stop) {
        pending_stop = 0;
        if (readline_holds_terminal) stop_at_prompt();
    }
    if (continued) {
        continued = 0;
        // Stopped from outside (SIGSTOP): whoever had the terminal meanwhile may have left it in
        // its line mode, echoing keys. Readline's mode is set again (its own pair of functions,
        // as at a stop at the prompt: the line goes on) and prompt and line drawn anew over
        // their own rows.
        if (readline_holds_terminal && !own_stop_continued) {
            rl_deprep_terminal();
            rl_prep_terminal(prepared_meta_flag);
            rl_clear_visible_line();
            rl_forced_update_display();
        }
        own_stop_continued = 0;
    }
    if (redraw_pending) {
        redraw_pending = 0;
        // The space of Ctrl-\ moved the cursor and may have covered a character, neither known
        // to Readline: clear the rows of the line from column 0, then draw prompt and line anew.
        rl_clear_visible_line();
        rl_forced_update_display();
    }
    return 0;
}

void tq_terminal_on_ending(int sig) {
    if (readline_holds_terminal) {
        pending_end = sig;
        return;
    }
    end_by(sig);
}

void tq_terminal_on_continued(int sig) {
    (void)sig;
    held_terminal = 0;
    continued = 1;
}

void tq_terminal_on_stop(int sig) {
    (void)sig;
    if (readline_holds_terminal) {
        pending_stop = 1;
        return;
    }
    // Whoever takes the terminal while the shell is stopped finds it as the shell found it.
    const int in_documents = documents_mode;
    put_found_modes_back();
    stop_by_default();
    if (in_documents) (void)set_modes(&documents_modes);
}

void tq_terminal_before_prompt(void) {
    if (!input_is_terminal) return;
    // The window may have been resized while a program ran, when Readline was not watching.
    rl_reset_screen_size();
    const pid_t own_group = getpgrp();
    const pid_t holder = tcgetpgrp(STDIN_FILENO);
    if (holder == own_group) held_terminal = 1;
    // A program the shell ran (a nested interactive shell) made its own group the foreground and
    // ended without handing the terminal back. A living holder the shell never gave the terminal
    // to is the job control of the shell's parent: the shell runs in the background and leaves
    // the terminal alone.
    const bool holder_gone = holder <= 0 || (kill(-holder, 0) == -1 && errno == ESRCH);
    if (holder != -1 && holder != own_group && (held_terminal || holder_gone)) {
        // From the background, asking for the foreground stops the shell unless SIGTTOU is
        // ignored.
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGTTOU, &ignore, &previous);
        if (tcsetpgrp(STDIN_FILENO, own_group) == 0) held_terminal = 1;
        sigaction(SIGTTOU, &previous, nullptr);
    }
    put_program_modes_back();
    switch_paste_off();
}

void tq_terminal_program_starts(void) {
    if (!input_is_terminal || program_modes.kept) return;
    program_modes.kept = tcgetattr(STDIN_FILENO, &program_modes.before) == 0;
}

void tq_terminal_program_ended(int status_word) {
    // A program that ended normally keeps what it changed (a user's own stty); one ended by a
    // signal had no chance to put its changes back.
    if (program_modes.kept && WIFSIGNALED(status_word)) program_modes.put_back = true;
}

void tq_terminal_quit_written(void) {
    if (readline_holds_terminal && output_is_terminal) redraw_pending = 1;
}

int tq_terminal_documents_begin(t_line_keys *keys) {
    struct termios found {};
    bool known = true;
    if (documents_mode)
        found = documents_found;
    else
        known = tcgetattr(STDIN_FILENO, &found) == 0;
    if (!known) {
        // The usual keys of a terminal's line mode.
        *keys = t_line_keys{0x7f, 'U' & 0x1f, 'W' & 0x1f, 'D' & 0x1f, 'V' & 0x1f, true, false};
        return -1;
    }
    const auto key = [&found](int index) -> unsigned char {
        return found.c_cc[index] == _POSIX_VDISABLE ? 0 : found.c_cc[index];
    };
    keys->erase = key(VERASE);
    keys->kill = key(VKILL);
    keys->word_erase = key(VWERASE);
    // Ctrl-D ends a document whatever a program made of the key.
    keys->end_of_file = key(VEOF) ? key(VEOF) : 'D' & 0x1f;
    keys->literal_next = key(VLNEXT);
    keys->utf8 = (found.c_iflag & IUTF8) != 0;
    keys->echoed = (found.c_lflag & ECHO) != 0;
    if (documents_mode) return 0;

    struct termios modes = found;
    modes.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
    modes.c_lflag |= ISIG;
    modes.c_iflag &= ~(IGNCR | INLCR | ICRNL | ISTRIP);
    modes.c_oflag &= ~(OCRNL | ONOCR | ONLRET);
    modes.c_oflag |= OPOST | ONLCR;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    // Ctrl-C gives the document up whatever a program made of the key.
    if (modes.c_cc[VINTR] == _POSIX_VDISABLE) modes.c_cc[VINTR] = 'C' & 0x1f;
    documents_found = found;
    documents_modes = modes;
    if (!set_modes(&modes)) return -1;
    documents_mode = 1;
    return 1;
}

void tq_terminal_documents_end(void) {
    if (!documents_mode) return;
    (void)set_modes(&documents_found);
    documents_mode = 0;
}
