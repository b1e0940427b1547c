#pragma once

// The shell on a pseudo-terminal, case by case as rows of steps: bytes sent, text expected,
// signals sent to the shell or to the program it runs, the terminal's modes, the files left,
// the status the shell ends with. One runner carries out every row; each row is a test of its
// own, named by e2e::case_name of its name (e2e::RowName). The tmux suite
// (real_terminal_e2e_test.cpp) has a table of the same kind for what a terminal emulator shows.
//
// In every text of a step and every entry of a row's environment '@' stands for the shell's
// directory, so "@$ " is its prompt.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace e2e::pty {

enum class Act {
    send,                     // `text` written to the terminal (a Ctrl-C or Ctrl-\ once the
                              // shell waits in a call, as a person's key press comes)
    expect,                   // wait until `text` shows after all matched so far
    rest_is,                  // all not matched yet, once `ms` pass quietly, is `text`
    settle,                   // wait until `ms` pass quietly; what came is matched
    count_is,                 // `text` stands `number` times in all the shell wrote
    mark,                     // the output matched so far is marked
    since_mark_is,            // from the mark to the last prompt the shell wrote `text`
    listing_since_mark,       // the names `text` (space-separated) listed in the rows after the
                              // mark, as a set, whatever their layout; then a prompt
    cursor_row_is,            // on an xterm's screen the cursor's row reads `text`, the cursor
                              // after `other`
    transcript_is,            // all the shell wrote, each "\r\n" read as "\n", is `text`
    exits,                    // the shell ends with status `number` (128 + n for signal n)
    sleeps_in,                // wait until the shell sleeps in system call `number`
    signal_shell,             // signal `number` sent to the shell
    program,                  // wait until the shell runs `text` (its child); it is "the program"
    program_signals_default,  // the program neither ignores, blocks nor catches the signals of
                              // the mask `number` (bit n - 1 for signal n)
    signal_program,           // signal `number` sent to the program
    foreground_is_shell,      // the terminal's foreground process group is the shell's
    hold_terminal,            // the terminal is opened through the shell's standard input, so its
                              // modes can be read after the shell ends
    modes_have,               // the held terminal's local modes have every flag of `number`
    modes_lack,               // ... miss one of them at least
    paste_mode_left_off,      // bracketed paste, when the shell switched it on, was switched off
    no_sanitizer_report,      // nothing the shell wrote is a report of the sanitizers
    file_exists,              // the file `text` is in the shell's directory
    no_file,                  // the file `text` is not
    file_is,                  // the file `text` holds exactly `other`
    file_has,                 // the file `text` holds `other` somewhere
    files_equal,              // the files `text` and `other` hold the same bytes
};

struct Step {
    Act act;
    std::string text = {};
    std::string other = {};
    // A status, a signal, a count, a system call's number or a mask.
    long number = 0;
    // How long a step waits at most (stretched under Valgrind), or the quiet spell it waits for
    // (not stretched), in ms.
    int ms = 5000;
};

using Steps = std::vector<Step>;

// `first`'s steps, then `then`'s.
Steps operator+(Steps first, const Steps &then);

Step send(const std::string &bytes);
Step expect(const std::string &text, int timeout_ms = 5000);
Step rest_is(const std::string &text, int quiet_ms = 200);
// rest_is(""): nothing more came.
Step nothing_more();
Step settle(int quiet_ms);
Step count_is(const std::string &text, long count);
Step mark();
Step since_mark_is(const std::string &text);
Step listing_since_mark(const std::string &names);
Step cursor_row_is(const std::string &row, const std::string &cursor_after);
Step transcript_is(const std::string &text);
Step exits(int status, int timeout_ms = 5000);
Step sleeps_in(long call);
Step signal_shell(int sig);
Step program(const std::string &path);
Step program_signals_default(const std::vector<int> &signals);
Step signal_program(int sig);
Step foreground_is_shell();
Step hold_terminal();
Step modes_have(unsigned long flags);
Step modes_lack(unsigned long flags);
Step paste_mode_left_off();
Step no_sanitizer_report();
Step file_exists(const std::string &name);
Step no_file(const std::string &name);
Step file_is(const std::string &name, const std::string &content);
Step file_has(const std::string &name, const std::string &text);
Step files_equal(const std::string &name, const std::string &other);

// A command line typed and run: `line`, Enter, then the prompt again.
Steps run_line(const std::string &line);

struct File {
    std::string name;
    std::string content;
};

struct Row {
    std::string name;
    // KEY=VALUE entries added to the harness's environment.
    std::vector<std::string> env = {};
    // Made in the shell's directory before it starts.
    std::vector<File> files = {};
    Steps steps = {};
    // The shell starts with SIGHUP ignored, as under nohup.
    bool sighup_ignored = false;
    // A program the row needs (the row is skipped without it); empty for none.
    std::string needs = {};
};

// A row is shown by its name where the test runner lists or reports it.
void PrintTo(const Row &row, std::ostream *out);

// Starts the shell on a terminal in a fresh directory, or in `cwd` when given, and carries out the
// row's steps in turn. A step that waits for something (text, a status, a call, a program) ends
// the row when it does not come; a check reports and the row goes on.
void run_row(const Row &row, const std::string &cwd = "");

// A parameterised suite of rows: `class Suite : public e2e::pty::Rows {};`,
// `TEST_P(Suite, Row) { e2e::pty::run_row(GetParam()); }` and an INSTANTIATE_TEST_SUITE_P
// naming its rows with e2e::RowName.
class Rows : public ::testing::TestWithParam<Row> {};

}  // namespace e2e::pty
