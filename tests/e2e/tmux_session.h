#pragma once

// Drives a program through tmux, a real terminal emulator: typed keys arrive as a terminal sends
// them (Enter as a carriage return, in bursts), a paste turns every newline into a carriage
// return, the window can be resized, and the screen is read back as the user sees it. Each
// session has a tmux server of its own on a socket in a fresh directory, so sessions running in
// parallel never meet.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// What the pane shows: every row without its trailing blanks, and where the cursor is.
struct TmuxScreen {
    std::vector<std::string> rows;
    int cursor_x = 0;
    int cursor_y = 0;
    int width = 0;

    // The rows numbered and framed, the cursor's row marked, for failure messages.
    std::string describe() const;
};

struct TmuxOptions {
    int columns = 100;
    int rows = 30;
    // The shell's starting directory, also its HOME; a fresh temporary directory when empty.
    std::string cwd;
    // The shell, as its arguments; empty: shell_path(), under Valgrind when the suite runs there
    // (its report then goes to a file of the session, checked when the shell has ended).
    std::vector<std::string> shell;
    // When not empty the pane runs this program instead, and the shell is started from it by
    // typing `$TQ_SHELL`, which names a script that starts the shell.
    std::vector<std::string> outer;
    // Extra KEY=VALUE entries for the pane's environment, replacing entries of the same name.
    std::vector<std::string> env;
    // Readline's init file, written to a file of the session that INPUTRC names; /dev/null when
    // empty.
    std::string inputrc;
};

// A tmux server with one window whose pane runs the shell (or `outer`) with the base environment
// of the other end-to-end runs, TERM naming tmux's own terminal type, INPUTRC=/dev/null and
// LC_ALL=C. The server and whatever still runs in the pane are killed when the object goes.
class TmuxSession {
  public:
    explicit TmuxSession(const TmuxOptions &options = {});
    ~TmuxSession();
    TmuxSession(const TmuxSession &) = delete;
    TmuxSession &operator=(const TmuxSession &) = delete;

    // False when the server could not be started (the failure is already reported).
    bool started() const { return started_; }
    const std::string &dir() const { return dir_; }
    // The shell's prompt in its starting directory.
    const std::string &prompt() const { return prompt_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // `text` typed key by key in one burst, each character as itself ('\r' is Enter).
    void type(const std::string &text);
    // tmux key names separated by spaces, in one burst: "C-a Right Enter", "M-f", "Up".
    void keys(const std::string &names);
    // `text` pasted as a terminal pastes for a program that has not asked for bracketed paste:
    // every newline becomes a carriage return.
    void paste(const std::string &text);
    // The same, bracketed between ESC [200~ and ESC [201~ when the terminal's bracketed paste
    // mode is on, as a terminal pastes then.
    void paste_bracketed(const std::string &text);
    // Sends `sig` to the pane's program.
    void send_signal(int sig);
    // Resizes the window and waits until the pane's terminal reports the new size.
    bool resize(int columns, int rows);

    TmuxScreen screen();
    // Polls the screen until `holds` is true of it; false at the deadline (scaled for Valgrind).
    // `last` gets the last screen seen.
    bool wait_for(const std::function<bool(const TmuxScreen &)> &holds, int timeout_ms = 5000,
                  TmuxScreen *last = nullptr);
    // Waits until a process under the pane (the pane's program or one of its descendants) has
    // the command name `name` (its /proc comm); false at the deadline.
    bool wait_for_program(const std::string &name, int timeout_ms = 5000);
    // Waits for the pane's program to end: its exit status, 128 + n when ended by signal n, or -1
    // at the deadline.
    int wait_exit(int timeout_ms = 5000);

  private:
    // Runs one tmux client with `args` against this session's server, its standard output in
    // `out`; false, reported, when it failed or overran its deadline.
    bool tmux(const std::vector<std::string> &args, std::string *out = nullptr);
    std::vector<std::string> shell_argv() const;
    void paste_with(const std::string &text, bool bracketed);
    std::vector<int> pane_processes() const;

    std::unique_ptr<TempDir> scratch_;    // socket, paste buffers, Valgrind's report, launcher
    std::unique_ptr<TempDir> owned_dir_;  // the shell's directory when the options gave none
    std::string dir_;
    std::string prompt_;
    std::string socket_;
    int columns_ = 0;
    int rows_ = 0;
    bool started_ = false;
    bool exited_ = false;
    bool runs_under_valgrind_ = false;
    int pane_pid_ = -1;
    int server_pid_ = -1;
    std::string pane_tty_;
};

}  // namespace e2e
