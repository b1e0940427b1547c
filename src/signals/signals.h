#pragma once

#include <cerrno>
#include <csignal>

// Every signal the shell handles, in one table: what it does in the shell, whether it is held off
// while Readline holds the terminal, and, for a started program, its default action back. A signal
// added to the shell is one row there; nothing else lists signals.

// Installs the shell's handling of every signal it handles; once, first thing at start-up. SIGINT
// goes to `on_interrupt` and SIGQUIT to `on_quit` (the read loop's handlers; null leaves the
// signal as the shell found it, as a shell running a command string does); SIGPIPE and SIGXFSZ
// are caught and dropped, so a write past a reader that went away or past a file-size limit fails
// and is reported; SIGHUP, SIGTERM, SIGCONT and SIGTSTP go to the terminal's handlers (SIGTERM is
// dropped while standard input is a terminal). SIGHUP, SIGTERM, SIGCONT and SIGTSTP stay ignored
// when the shell started with them ignored.
void tq_signals_install(void (*on_interrupt)(int), void (*on_quit)(int));

// The signals held off while Readline holds the terminal, so that they are delivered only inside
// its wait for a key, where the main flow can act on them.
const sigset_t *tq_signals_held_at_prompt(void);

// In a child between vfork and exec (async-signal-safe, nothing allocated): every signal the shell
// or Readline handles goes back to its default action (one the shell started with ignored and left
// so stays ignored), then the signal mask becomes `mask`.
void tq_signals_reset_in_child(const sigset_t *mask);

// SIGINT held off while the object lives, so the Ctrl-C handler never runs between steps that go
// together; the mask from before it stays at hand for a wait that lets the signal in
// (pselect). The mask and errno are as before once it goes.
class t_interrupt_hold {
  public:
    t_interrupt_hold() {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        sigprocmask(SIG_BLOCK, &interrupt, &before_);
    }
    ~t_interrupt_hold() {
        const int saved = errno;
        sigprocmask(SIG_SETMASK, &before_, nullptr);
        errno = saved;
    }
    t_interrupt_hold(const t_interrupt_hold &) = delete;
    t_interrupt_hold &operator=(const t_interrupt_hold &) = delete;

    const sigset_t *before() const { return &before_; }

  private:
    sigset_t before_;
};
