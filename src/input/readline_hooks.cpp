// How a command line is read, and Readline's hooks. On a terminal Readline reads keys and edits
// the line. Without one every byte up to the newline is text: the shell reads the line itself and
// draws it as Readline would (draw.cpp); readline() is never called, so no byte of a script is a
// key and no binding of the init file acts (only its display settings apply).

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <readline/history.h>
#include <readline/readline.h>

#include "input/input_parts.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace tq_input {
namespace {

// A Ctrl-C the main flow has not shown yet (set by the SIGINT handler).
volatile sig_atomic_t interrupt_pending = 0;

// The command line being read.
struct Reading {
    bool in_readline = false;
};

Reading reading;

// The work of a Ctrl-C at the prompt, in the main flow: Readline's routines and the display are
// never touched from inside the handler.
void show_interrupt() {
    interrupt_pending = 0;
    if (kind() == Kind::terminal) {
        // Past the end of the line first, so no text of it stays below the new prompt.
        if (reading.in_readline && rl_point != rl_end) {
            rl_point = rl_end;
            rl_redisplay();
        }
        rl_replace_line("", 0);
        rl_on_new_line();
        tq_putchar_fd('\n', 1);
        rl_redisplay();
        return;
    }
    // Without a terminal no byte of the script is thrown away: the prompt is shown again.
    show("\n", 1);
    draw_prompt_again();
}

// A signal hook set before the shell's own, called after it.
rl_hook_func_t *chained_signal_event = nullptr;

// Called by Readline, in the main flow, when a signal interrupted its wait for a key.
int after_signal() {
    if (interrupt_pending) show_interrupt();
    return chained_signal_event ? chained_signal_event() : 0;
}

// Readline frees the undo list of every accepted line and first clears each history entry that
// refers to it: a walk of the whole history per line. A line typed fresh (the history is not being
// browsed) has an undo list no entry refers to, so it is freed here without that walk.
int accept_line(int count, int key) {
    const bool fresh = where_history() == history_length;
    const int result = rl_newline(count, key);
    if (fresh) {
        while (rl_undo_list) {
            UNDO_LIST *entry = rl_undo_list;
            rl_undo_list = entry->next;
            if (entry->what == UNDO_DELETE) free(entry->text);
            free(entry);
        }
    }
    return result;
}

// Every key bound to accept-line (in the maps and their sub-maps) accepts through accept_line.
void bind_accept_line(Keymap map, int depth) {
    if (!map || depth > 4) return;
    for (int key = 0; key < KEYMAP_SIZE; ++key) {
        if (map[key].type == ISFUNC && map[key].function == rl_newline)
            map[key].function = accept_line;
        else if (map[key].type == ISKMAP)
            bind_accept_line(reinterpret_cast<Keymap>(map[key].function), depth + 1);
    }
}

// While Readline holds the terminal it echoes what it reads itself.
void prepare_terminal(int meta_flag) {
    set_unechoed(0);
    rl_prep_terminal(meta_flag);
}

// Bytes still waiting once the terminal's line mode is back arrived while Readline held it: the
// terminal never showed them and will not, and their carriage returns are still carriage returns.
void restore_terminal() {
    rl_deprep_terminal();
    int pending = 0;
    const int fd = fileno(rl_instream ? rl_instream : stdin);
    set_unechoed(ioctl(fd, FIONREAD, &pending) == 0 && pending > 0 ? static_cast<size_t>(pending)
                                                                   : 0);
}

// Readline's display function without a terminal, where Readline never draws: a display of the
// program's own keeps Readline from reading the terminal database, so the screen it measures is
// one without capabilities, the screen the shell draws on.
void no_display() {}

// Without a terminal: the line, read as text, drawn as Readline would draw it: the prompt, then
// (once the line is there) the line, then the newline that accepts it.
char *read_text_line(const char *prompt) {
    (void)draw_line_start(prompt, strlen(prompt));
    char *line = nullptr;
    size_t length = 0;
    if (read_text(nullptr, Purpose::command, &line, &length) != TQ_INPUT_LINE) return nullptr;
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    draw_text(line, length);
    draw_end(length);
    return line;
}

}  // namespace

void before_wait(Purpose purpose) {
    if (purpose == Purpose::command && interrupt_pending) show_interrupt();
    tq_input_flush();
}

}  // namespace tq_input

using namespace tq_input;

void tq_input_init(void) {
    find_kind();
    rl_getc_function = tq_input_getc;
    rl_input_available_hook = tq_input_available;
    if (kind() == Kind::terminal) {
        rl_prep_term_function = prepare_terminal;
        rl_deprep_term_function = restore_terminal;
    } else {
        rl_redisplay_function = no_display;
    }
    tq_chain_hook(rl_signal_event_hook, after_signal, chained_signal_event);
    // The user's inputrc is read here, so the settings below have the last word: a paste must run
    // line by line, and Readline's bracketed paste would make one line of it. Without a terminal
    // only the display settings it makes are used (draw_setup), and the locale Readline sets.
    rl_initialize();
    if (kind() != Kind::terminal) {
        draw_setup();
        return;
    }
    rl_variable_bind("enable-bracketed-paste", "off");
    constexpr const char *kKeymaps[] = {"emacs", "vi-insert", "vi-command"};
    for (const char *name : kKeymaps)
        bind_accept_line(rl_get_keymap_by_name(name), 0);
}

char *tq_input_readline(const char *prompt) {
    // A Ctrl-C while the last line ran shows its prompt again, as it would have at once.
    if (interrupt_pending) show_interrupt();
    char *line;
    if (kind() == Kind::terminal) {
        reading.in_readline = true;
        line = readline(prompt);
        reading.in_readline = false;
    } else {
        line = read_text_line(prompt);
    }
    // What was shown goes out before anything the line does.
    tq_input_flush();
    // A line cut short by a failed read is not run.
    if (tq_input_failed()) {
        free(line);
        return nullptr;
    }
    // Only a terminal's history can be browsed; without one it would only grow.
    if (line && *line && kind() == Kind::terminal) add_history(line);
    return line;
}

int tq_input_getc(FILE *stream) {
    // Readline reads nothing without a terminal.
    if (kind() != Kind::terminal) return EOF;
    if (interrupt_pending) show_interrupt();
    if (tq_input_failed()) return EOF;
    errno = 0;
    const int key = rl_getc(stream);
    // Readline gives EOF for end of input and for a failed read alike; an interrupted read is
    // made again inside, so a leftover EINTR means a real end.
    if (key == READERR || (key == EOF && errno != 0 && errno != EINTR)) {
        record_failure(errno);
        return EOF;
    }
    return key;
}

int tq_input_available(void) {
    if (kind() != Kind::terminal) return 0;
    if (tq_input_failed()) return 1;
    // As Readline's own test: standard input readable within its keyboard timeout.
    return readable_within(0, rl_set_keyboard_input_timeout(-1)) ? 1 : 0;
}

void tq_input_interrupt(void) {
    interrupt_pending = 1;
}
