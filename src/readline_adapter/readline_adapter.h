#pragma once

// The shell's one tie to Readline: every hook and setting it gives Readline is installed here,
// once, at start-up, and each hook calls the functions of the module that cares (the input
// reader, the terminal module, completion). What is installed depends on the kind of standard
// input, found once: on a terminal Readline edits the lines and every hook is the shell's;
// without one readline() is never called, and only what keeps Readline's start-up from reading
// the terminal database is set.

// Sets Readline up for reading command lines from standard input: the name the init file's `$if`
// sections are matched against, no signal handlers of Readline's, the terminal module's state,
// then by kind of input the hooks, Readline's start-up (which reads the init file and sets the
// locale) and what follows it (the key bindings on a terminal, the display settings without one).
// Once, before the first prompt and before the shell's data is made; never for a command string.
void tq_readline_start(void);

// On a terminal, while a Ctrl-C ends Readline's modes: with `quiet` Readline draws nothing, so the
// screen keeps what the user saw; without it Readline draws with the display chosen at start-up.
void tq_readline_quiet(bool quiet);
