#pragma once

#include <csignal>
#include <cstdio>

// Standard input has one reader: Readline and the here-document reader both take their bytes
// from the buffer kept here, in order, so neither loses what the other has read. Bytes the shell
// has not used are given back before a program starts (`tq_input_sync`), so a program reading
// the shell's standard input goes on from the first byte the shell did not use.

// Outcome of reading one here-document line.
enum t_input_status {
    TQ_INPUT_LINE = 0,         // a line came (possibly the last one, without its newline)
    TQ_INPUT_END = 1,          // end of input, nothing pending
    TQ_INPUT_INTERRUPTED = 2,  // the descriptor being read was closed under the reader (Ctrl-C)
    TQ_INPUT_FAILED = 3,       // a read failed; tq_input_failed() tells why
};

// Finds what kind of file standard input is and chooses how command lines are read by it: true
// when it is a terminal (Readline reads keys through the hooks below), false when every line is
// read as text and drawn by this module. Call once, before the first prompt (the Readline adapter
// does, tq_readline_start).
bool tq_input_start(void);

// Makes `text` (a command string, which must outlive the reading) the shell's input instead of
// standard input: command lines and here-document lines are its lines, nothing is shown for
// them, and standard input is left whole to the programs the shell starts. Call before anything
// else of this module, instead of tq_input_start.
void tq_input_use_text(const char *text);
// The next line of the command string, without its newline, as a new heap string the caller
// frees; null when no line is left (or memory ran out, already reported).
char *tq_input_text_line(void);

// True when standard input is a terminal (found once; the shell never changes its descriptor 0).
bool tq_input_is_terminal(void);

// The next command line after `prompt`, as a new heap string without its newline (the caller
// frees it); null at the end of input and after a failed read. On a terminal, standard input is
// made blocking first and the terminal put back in the modes the here-documents found it in;
// Readline reads and edits the line, keys being keys, and a line that is not empty goes into the
// history; a Ctrl-C gives the line up, whatever Readline was doing, and the prompt is shown again
// below what the screen showed. Otherwise every
// byte up to the newline is text (a NUL byte is dropped): no key binding, macro, completion or
// history acts, and the history keeps nothing; the prompt and the line are shown as Readline
// shows that text.
char *tq_input_readline(const char *prompt);

// What the input reader does in Readline's hooks on a terminal (the Readline adapter installs
// them, and only on a terminal: without one Readline never reads).

// Readline's byte source (rl_getc_function): the next key, EOF at end of input, READERR after a
// failed read (then recorded for tq_input_failed), and after a Ctrl-C the keys that end
// Readline's modes.
int tq_input_getc(FILE *stream);
// Readline's input test (rl_input_available_hook): 1 when a key can be had without waiting
// longer than Readline's keyboard timeout.
int tq_input_available(void);
// Readline is about to put the terminal in its own mode (before rl_prep_terminal): from then on
// it echoes what it reads itself.
void tq_input_readline_takes_terminal(void);
// Readline has put the terminal's line mode back (after rl_deprep_terminal): the bytes waiting
// then are noted as never echoed, and a line that may hold a here-document puts the terminal in
// the documents' mode at once.
void tq_input_readline_gave_terminal_back(void);
// Readline's display of completion matches (rl_completion_display_matches_hook): its question
// and pager, ended by a Ctrl-C without losing the matches.
void tq_input_show_matches(char **matches, int count, int longest);
// Once Readline has read the init file: its bracketed paste off, and the markers a terminal
// brackets a paste with made to do nothing, so a pasted block arrives line by line, as if typed;
// every key of accept-line accepts without a walk of the history.
void tq_input_bind_keys(void);

// Without a terminal, once Readline has read the init file: its display settings are read for
// the shell's own drawing of the lines.
void tq_input_display_setup(void);

// Reads one here-document line through the descriptor `*source` holds (read afresh before every
// read; -1 means the reading was interrupted). On TQ_INPUT_LINE, *line is a new heap string with
// the bytes up to and including the newline; NUL bytes are dropped from it, the rest of the line
// kept. Any other result leaves *line null. The bytes an interrupt cut from a line are kept: the
// next line read begins with them, so that a line is read whole, however often it is interrupted.
// On a terminal the line is edited as in the terminal's line mode, in a mode the shell sets
// whatever mode it found (see tq_terminal_documents_begin), and may be of any length; the terminal
// stays in that mode until the next prompt, the next program or the end of the shell.
t_input_status tq_input_line(const volatile sig_atomic_t *source, char **line);
// Forgets the bytes an interrupt cut from the line being read: the reading is given up.
void tq_input_drop_cut(void);
// True when the rest of a document given up with Ctrl-C still follows on standard input: it is no
// terminal, whose user types no more of it. The kind the reader found (tq_input_start); nothing is
// looked at anew.
bool tq_input_document_goes_on(void);

// Adds `text` to the here-document prompts waiting to be written to standard output. They are
// written before any read that may wait, and by tq_input_flush.
void tq_input_prompt(const char *text);
// Writes the waiting prompts.
void tq_input_flush(void);

// Gives standard input back its unused bytes: a file is moved back to the first byte the shell
// has not used, the used bytes of a pipe are taken out of it and the rest left there; it is made
// blocking, and a terminal is put back in the modes the here-documents found it in. Called before
// a program starts and when the shell ends. 0, or 1 after a failure (then recorded).
int tq_input_sync(void);

// For the SIGINT handler, when no here-document is being read (async-signal-safe): the line being
// read is given up and a fresh prompt shown, by the main flow, before the next byte is read (on a
// terminal; without one no byte is given up, the prompt is only shown again). A Ctrl-C while a
// line runs shows that line's prompt again before the next one.
void tq_input_interrupt(void);

// On a terminal, while Readline reads a line: the cursor goes past the end of the line Readline
// shows, so that what is written next comes below it, and Readline's point stays where it was. A
// line scrolled sideways is one row and stays as it is.
void tq_input_move_below_line(void);

// Releases what the display without a terminal keeps between lines (the last prompt, drawn
// again after a Ctrl-C, and the window of the line on the screen). Call once, at the end.
void tq_input_release(void);

// Memory ran out where the shell had to find document lines: prints "tarvoline: malloc failed"
// and stops all reading, as a failed read does, so no document line is taken for a command.
void tq_input_abandon(void);

// Error number of the read that failed, or 0 while nothing has failed. Once set, every later
// read gives end of input.
int tq_input_failed(void);
// Prints "tarvoline: cannot read input: <reason>" on standard error when a read has failed;
// returns tq_input_failed().
int tq_input_report(void);
