#pragma once

// The shell's manners towards its terminal: what SIGHUP, SIGTERM and Ctrl-Z do, taking the
// terminal's foreground back before a prompt, repairing Readline's line after Ctrl-\ wrote over it
// or a stop, the terminal's modes around programs, and the line mode here-document lines are
// read in.

// Finds whether standard input and output are terminals and whether the terminal's foreground is
// the shell's. Once, at start-up, before the first prompt (the Readline adapter calls it).
void tq_terminal_start(void);

// What the module does in Readline's hooks; the Readline adapter installs them, and only when
// standard input is a terminal.

// Readline has put the terminal in its own mode, with `meta_flag` (after rl_prep_terminal): an
// ending signal or a Ctrl-Z is left to the main flow from now on.
void tq_terminal_readline_took(int meta_flag);
// Readline's start-up hook (rl_startup_hook): the signals held off at the prompt are blocked, and
// an ending signal caught since the terminal was taken ends the shell now. 0.
int tq_terminal_line_starts(void);
// Readline's signal event hook (rl_signal_event_hook), in the main flow once a signal interrupted
// the wait for a key: a pending ending signal puts the terminal back and ends the shell, a Ctrl-Z
// stops it at the prompt, a continue after a stop from outside sets Readline's mode again, and
// the line is drawn again where Ctrl-\ or a stop left it. 0.
int tq_terminal_after_signal(void);
// Readline has put the terminal's line mode back (after rl_deprep_terminal): the held signals
// are let in.
void tq_terminal_readline_gave_back(void);

// The handler of SIGHUP, and of SIGTERM when standard input is not a terminal: outside Readline
// the terminal is put back as the shell found it (here-document lines may be being read in the
// shell's own mode) and the shell ends at once, by that signal, as if it had not been caught;
// while Readline holds the terminal the main flow puts the terminal back first and then ends the
// shell.
void tq_terminal_on_ending(int sig);
// The handler of SIGCONT: the shell was stopped and is going on. The terminal may have been handed
// to someone else meanwhile; at the prompt, Readline's mode is set again and its line redrawn.
void tq_terminal_on_continued(int sig);
// The handler of SIGTSTP (Ctrl-Z): the shell stops as by default, the terminal put back as it was
// found for whoever takes it meanwhile; at the prompt the main flow first moves below the line, and
// once continued draws prompt and line again on the row the cursor is on.
void tq_terminal_on_stop(int sig);

// Before each prompt: when standard input is a terminal whose foreground process group is not
// the shell's, takes it back if the shell held it at its previous prompt or its holder is gone;
// then puts back the modes the terminal had before the last line's programs when one of them was
// ended by a signal, and switches off the bracketed paste a program may have left on.
void tq_terminal_before_prompt(void);

// Before a program starts: the terminal's modes are kept, once per line, to be put back should a
// program of the line be ended by a signal.
void tq_terminal_program_starts(void);
// A program of the line has ended with the wait status `status_word`.
void tq_terminal_program_ended(int status_word);

// For the SIGQUIT handler, once its bytes are written (async-signal-safe): when they went to a
// terminal while Readline holds a line, Readline redraws that line as soon as it waits for a key.
void tq_terminal_quit_written(void);

// The keys a user edits a here-document line with: those of the modes the terminal was found in
// (0 when the key is disabled), and how those modes treated what arrived.
struct t_line_keys {
    unsigned char erase;
    unsigned char kill;
    unsigned char word_erase;
    unsigned char end_of_file;
    unsigned char literal_next;
    // A character may take several bytes (UTF-8).
    bool utf8;
    // The modes found echoed the bytes they received.
    bool echoed;
};

// Puts the terminal into the mode here-document lines are read in, whatever mode it was found in:
// bytes one at a time as they come (no line editing, no echo, no translation of carriage returns:
// the reader does those), Ctrl-C, Ctrl-\ and Ctrl-Z sending their signals, output with CR LF line
// ends. The terminal stays so until tq_terminal_documents_end. 1 when the mode was set now, 0 when
// it already was, -1 when standard input's modes cannot be read. `keys` gets the keys of the modes
// found (the defaults when they cannot be read).
int tq_terminal_documents_begin(t_line_keys *keys);
// Puts back the modes tq_terminal_documents_begin found; nothing when it set none.
void tq_terminal_documents_end(void);
