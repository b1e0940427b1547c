#pragma once

// The shell's manners towards its terminal: what SIGHUP and SIGTERM do, taking the terminal's
// foreground back before a prompt, and repairing Readline's line after Ctrl-\ wrote over it.

// Installs the SIGHUP, SIGTERM and SIGCONT handling and Readline's terminal and signal hooks;
// once, at start-up, after the SIGINT and SIGQUIT handlers. A signal ignored when the shell
// started stays ignored.
void tq_terminal_install(void);

// Before each prompt: when standard input is a terminal whose foreground process group is not
// the shell's, takes it back if the shell held it at its previous prompt or its holder is gone.
void tq_terminal_before_prompt(void);

// For the SIGQUIT handler, once its bytes are written (async-signal-safe): when they went to a
// terminal while Readline holds a line, Readline redraws that line as soon as it waits for a key.
void tq_terminal_quit_written(void);
