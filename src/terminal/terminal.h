#pragma once

// The shell's manners towards its terminal: what SIGHUP and SIGTERM do, taking the terminal's
// foreground back before a prompt, and repairing Readline's line after Ctrl-\ wrote over it.

// Installs Readline's terminal and signal hooks; once, at start-up, after the input reader's.
void tq_terminal_install(void);

// The handler of SIGHUP, and of SIGTERM when standard input is not a terminal: outside Readline
// the terminal is as the user had it, so the shell ends at once, by that signal, as if it had not
// been caught; while Readline holds the terminal the main flow puts the terminal back first and
// then ends the shell.
void tq_terminal_on_ending(int sig);
// The handler of SIGCONT: the shell was stopped and is going on. The terminal may have been handed
// to someone else meanwhile; at the prompt, Readline's mode is set again and its line redrawn.
void tq_terminal_on_continued(int sig);

// Before each prompt: when standard input is a terminal whose foreground process group is not
// the shell's, takes it back if the shell held it at its previous prompt or its holder is gone.
void tq_terminal_before_prompt(void);

// For the SIGQUIT handler, once its bytes are written (async-signal-safe): when they went to a
// terminal while Readline holds a line, Readline redraws that line as soon as it waits for a key.
void tq_terminal_quit_written(void);
