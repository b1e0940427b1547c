#include "terminal/terminal.h"

#include <cerrno>
#include <csignal>

#include <unistd.h>

#include <readline/readline.h>

#include "input/input.h"
#include "signals/signals.h"
#include "utils/utils.h"

namespace {

// Fixed at start-up: the shell never changes its own descriptors 0 and 1.
bool input_is_terminal = false;
bool output_is_terminal = false;

// The terminal's foreground group was the shell's at its last prompt, and the shell has not been
// stopped and continued since (job control may then have handed the terminal to someone else).
volatile sig_atomic_t held_terminal = 0;

// Readline has the terminal in its own mode (between its preparation and its restoration).
volatile sig_atomic_t readline_holds_terminal = 0;
// A signal that ends the shell, caught while Readline held the terminal; 0 when none.
volatile sig_atomic_t pending_end = 0;
// Ctrl-\ wrote its bytes over the line Readline shows.
volatile sig_atomic_t redraw_pending = 0;
// The shell was stopped and continued since Readline last looked.
volatile sig_atomic_t continued = 0;
// The meta flag Readline last prepared the terminal with.
int prepared_meta_flag = 0;

// Ends the shell by `sig` as if it had never been caught, so its parent sees that signal (and
// reports 128 + its number). Async-signal-safe.
[[noreturn]] void end_by(int sig) {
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

// Another start-up hook set before the shell's own, called after it.
rl_hook_func_t *chained_startup_hook = nullptr;

// Readline's clean-up (below the line, the terminal mode it found, bracketed paste off), then
// the end of the shell by the signal caught at the prompt.
[[noreturn]] void end_at_prompt(void) {
    const int sig = pending_end;
    rl_cleanup_after_signal();
    end_by(sig);
}

// The terminal hooks installed before the shell's own (the input reader's), called from them.
rl_vintfunc_t *chained_prepare = nullptr;
rl_voidfunc_t *chained_restore = nullptr;

// Without a terminal there is no mode to put back: the ending signals end the shell at once,
// and they are never held off (the input reader waits for a pipe with the shell's own mask).
void prepare_terminal(int meta_flag) {
    prepared_meta_flag = meta_flag;
    if (chained_prepare)
        chained_prepare(meta_flag);
    else
        rl_prep_terminal(meta_flag);
    if (input_is_terminal) readline_holds_terminal = 1;
    // A stop before this line is nothing to repair.
    continued = 0;
}

int hold_signals(void) {
    if (input_is_terminal) {
        sigprocmask(SIG_BLOCK, tq_signals_held_at_prompt(), nullptr);
        // Caught between the terminal set-up and now: nothing is left to interrupt.
        if (pending_end) end_at_prompt();
    }
    return chained_startup_hook ? chained_startup_hook() : 0;
}

void restore_terminal(void) {
    if (chained_restore)
        chained_restore();
    else
        rl_deprep_terminal();
    if (!input_is_terminal) return;
    readline_holds_terminal = 0;
    sigprocmask(SIG_UNBLOCK, tq_signals_held_at_prompt(), nullptr);
}

// A signal hook set before the shell's own (the input reader's), called after it.
rl_hook_func_t *chained_signal_event = nullptr;

// Called by Readline, in the main flow, each time a signal interrupted its wait for a key.
int after_signal(void) {
    if (pending_end) end_at_prompt();
    if (continued) {
        continued = 0;
        // Whoever had the terminal while the shell was stopped (the job control of its parent)
        // left it in its line mode, echoing keys, and wrote below the line: Readline's mode is
        // set again, and prompt and line are drawn anew on the line the cursor is on.
        if (readline_holds_terminal) {
            rl_deprep_terminal();
            rl_prep_terminal(prepared_meta_flag);
            rl_on_new_line();
            rl_redisplay();
        }
    }
    if (redraw_pending) {
        redraw_pending = 0;
        // The space of Ctrl-\ moved the cursor and may have covered a character, neither known
        // to Readline: clear the rows of the line from column 0, then draw prompt and line anew.
        rl_clear_visible_line();
        rl_forced_update_display();
    }
    return chained_signal_event ? chained_signal_event() : 0;
}

}  // namespace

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

void tq_terminal_install(void) {
    input_is_terminal = tq_input_is_terminal();
    output_is_terminal = isatty(STDOUT_FILENO) == 1;
    held_terminal = input_is_terminal && tcgetpgrp(STDIN_FILENO) == getpgrp();

    tq_chain_hook(rl_prep_term_function, prepare_terminal, chained_prepare);
    tq_chain_hook(rl_deprep_term_function, restore_terminal, chained_restore);
    tq_chain_hook(rl_startup_hook, hold_signals, chained_startup_hook);
    tq_chain_hook(rl_signal_event_hook, after_signal, chained_signal_event);
}

void tq_terminal_before_prompt(void) {
    if (!input_is_terminal) return;
    // The window may have been resized while a program ran, when Readline was not watching.
    rl_reset_screen_size();
    const pid_t own_group = getpgrp();
    const pid_t holder = tcgetpgrp(STDIN_FILENO);
    if (holder == -1) return;
    if (holder == own_group) {
        held_terminal = 1;
        return;
    }
    // A program the shell ran (a nested interactive shell) made its own group the foreground and
    // ended without handing the terminal back. A living holder the shell never gave the terminal
    // to is the job control of the shell's parent: the shell runs in the background and leaves
    // the terminal alone.
    const bool holder_gone = holder <= 0 || (kill(-holder, 0) == -1 && errno == ESRCH);
    if (!held_terminal && !holder_gone) return;
    // From the background, asking for the foreground stops the shell unless SIGTTOU is ignored.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &previous);
    if (tcsetpgrp(STDIN_FILENO, own_group) == 0) held_terminal = 1;
    sigaction(SIGTTOU, &previous, nullptr);
}

void tq_terminal_quit_written(void) {
    if (readline_holds_terminal && output_is_terminal) redraw_pending = 1;
}
