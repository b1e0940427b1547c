// Every hook and setting the shell gives Readline, in the order they are installed. The modules
// keep their logic and know nothing of one another's hooks: each hook below calls them in the
// order Readline's work needs them.

#include "readline_adapter/readline_adapter.h"

#include <cstdio>

#include <readline/readline.h>

#include "completion/completion.h"
#include "input/input.h"
#include "terminal/terminal.h"

namespace {

// The display Readline was given at start-up, put back after a quiet spell.
rl_voidfunc_t *chosen_display = nullptr;

void draw_nothing() {}

// Readline takes the terminal for a line: from now on it echoes what it reads itself, in the mode
// it sets, which the terminal module then knows it holds (and with which meta flag).
void take_terminal(int meta_flag) {
    tq_input_readline_takes_terminal();
    rl_prep_terminal(meta_flag);
    tq_terminal_readline_took(meta_flag);
}

// Readline gives the terminal back: its line mode first, then the input reader notes what
// arrived unechoed meanwhile (and sets the documents' mode for a line that may hold one), and
// last the terminal module lets in the signals it held off.
void give_terminal_back() {
    rl_deprep_terminal();
    tq_input_readline_gave_terminal_back();
    tq_terminal_readline_gave_back();
}

// On a terminal Readline reads keys through the input reader, and the terminal module acts on
// the signals that came at the prompt.
void start_on_terminal() {
    rl_getc_function = tq_input_getc;
    rl_input_available_hook = tq_input_available;
    rl_prep_term_function = take_terminal;
    rl_deprep_term_function = give_terminal_back;
    rl_startup_hook = tq_terminal_line_starts;
    rl_signal_event_hook = tq_terminal_after_signal;
    // Readline's own question and pager would lose the matches to a Ctrl-C.
    rl_completion_display_matches_hook = tq_input_show_matches;
    // Readline's own display, which needs the terminal's capabilities.
    chosen_display = rl_redisplay;
    // The user's init file is read here; what follows has the last word over it.
    rl_initialize();
    tq_input_bind_keys();
    rl_attempted_completion_function = tq_completion_matches;
    rl_completer_word_break_characters = kCompletionWordBreaks;
    rl_completer_quote_characters = kCompletionQuotes;
    rl_char_is_quoted_p = tq_completion_quoted_at;
    rl_filename_quote_characters = kCompletionFileQuoting;
    rl_filename_quoting_function = tq_completion_quote_match;
    rl_filename_dequoting_function = tq_completion_dequote_text;
    rl_directory_rewrite_hook = tq_completion_directory;
    rl_ignore_completion_duplicates = 1;
}

// Without a terminal readline() is never called: the input reader reads the lines as text and
// draws them itself. Readline is only started for the init file's display settings and the
// locale; a display of the program's own keeps its start-up from reading the terminal database,
// so the screen it measures is one without capabilities, the screen the shell draws on.
void start_without_terminal() {
    chosen_display = draw_nothing;
    rl_redisplay_function = chosen_display;
    rl_initialize();
    tq_input_display_setup();
}

}  // namespace

void tq_readline_start(void) {
    // The name `$if tarvoline` sections of ~/.inputrc (or $INPUTRC) are matched against.
    rl_readline_name = "tarvoline";
    // Only the shell's own handlers act on Ctrl-C and Ctrl-\, at the prompt as everywhere else.
    rl_catch_signals = 0;
    const bool terminal = tq_input_start();
    tq_terminal_start();
    if (terminal)
        start_on_terminal();
    else
        start_without_terminal();
}

void tq_readline_quiet(bool quiet) {
    rl_redisplay_function = quiet ? draw_nothing : chosen_display;
}
