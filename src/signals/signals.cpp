#include "signals/signals.h"

#include "input/input.h"
#include "terminal/terminal.h"

namespace {

// Who handles a signal in the shell.
enum class Handler {
    interrupt,  // the read loop's Ctrl-C handler
    quit,       // the read loop's Ctrl-\ handler
    dropped,    // caught and dropped: unlike an ignored signal, a caught one is back at its
                // default in every program the shell starts
    ending,     // ends the shell, at once or from the prompt (the terminal's)
    continued,  // the shell was continued after a stop (the terminal's)
    stop,       // Ctrl-Z: stops the shell, at once or from the prompt (the terminal's)
    none,       // none of the shell's own: Readline catches it while it reads a line (SIGWINCH),
                // or it is ignored for a moment around a call (SIGTTOU, taking the terminal back)
};

struct SignalUse {
    int sig;
    Handler handler;
    bool held_at_prompt;
    // Installed even when the shell started with the signal ignored.
    bool over_ignored;
};

constexpr SignalUse kSignals[] = {
    {SIGINT, Handler::interrupt, true, true},   {SIGQUIT, Handler::quit, true, true},
    {SIGPIPE, Handler::dropped, false, true},   {SIGXFSZ, Handler::dropped, false, true},
    {SIGHUP, Handler::ending, true, false},     {SIGTERM, Handler::ending, true, false},
    {SIGCONT, Handler::continued, true, false}, {SIGTSTP, Handler::stop, true, false},
    {SIGWINCH, Handler::none, false, false},    {SIGTTOU, Handler::none, false, false},
};

void drop_signal(int sig) {
    (void)sig;
}

sigset_t held_at_prompt;
// Signals the shell started with ignored and left so: a program it starts inherits that, as it
// would from the shell's parent.
sigset_t kept_ignored;

// A null `handler` leaves the signal as the shell found it.
void install(const SignalUse &use, void (*handler)(int)) {
    struct sigaction current {};
    if ((!use.over_ignored || !handler) && sigaction(use.sig, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
        sigaddset(&kept_ignored, use.sig);
        return;
    }
    if (!handler) return;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(use.sig, &action, nullptr);
}

}  // namespace

void tq_signals_install(void (*on_interrupt)(int), void (*on_quit)(int)) {
    sigemptyset(&held_at_prompt);
    sigemptyset(&kept_ignored);
    for (const SignalUse &use : kSignals) {
        if (use.held_at_prompt) sigaddset(&held_at_prompt, use.sig);
        switch (use.handler) {
            case Handler::interrupt:
                install(use, on_interrupt);
                break;
            case Handler::quit:
                install(use, on_quit);
                break;
            case Handler::dropped:
                install(use, drop_signal);
                break;
            case Handler::ending:
                // A user at a terminal is not ended by a stray SIGTERM; a script fed through a
                // pipe or a file can be.
                install(use, use.sig == SIGTERM && tq_input_is_terminal() ? drop_signal
                                                                          : tq_terminal_on_ending);
                break;
            case Handler::continued:
                install(use, tq_terminal_on_continued);
                break;
            case Handler::stop:
                install(use, tq_terminal_on_stop);
                break;
            case Handler::none:
                break;
        }
    }
}

const sigset_t *tq_signals_held_at_prompt(void) {
    return &held_at_prompt;
}

void tq_signals_reset_in_child(const sigset_t *mask) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (const SignalUse &use : kSignals) {
        if (!sigismember(&kept_ignored, use.sig)) sigaction(use.sig, &default_action, nullptr);
    }
    sigprocmask(SIG_SETMASK, mask, nullptr);
}
