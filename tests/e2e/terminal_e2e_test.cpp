// The shell and its terminal: SIGTERM and SIGHUP sent from outside, the terminal's foreground
// taken back from a program that kept it, the line on the screen after Ctrl-\ wrote over it, the
// terminal's modes after a program ended by a signal, here-document lines edited whatever mode a
// program left the terminal in, and a terminal that goes away. The cases on the shell's terminal
// are rows of steps (pty_steps.h).

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "pty_steps.h"

namespace {

using namespace e2e::pty;

using clock_type = std::chrono::steady_clock;
// The calls the shell sleeps in: the here-document reader, the wait for a program, Readline's
// wait for a key.
using e2e::kPselect6;
using e2e::kRead;
using e2e::kWait4;

const std::vector<std::string> kXterm = {"TERM=xterm"};

// Keys typed, Ctrl-\, then keys that move the cursor and edit: the prompt's row, with the cursor
// after `cursor_after`, shows the line that runs, and Enter runs it.
Row quit_row(const std::string &name, const std::string &before, const std::string &after,
             const std::string &screen_line, const std::string &cursor_after,
             const std::string &printed) {
    Steps steps = {expect("@$ ")};
    if (!before.empty()) steps.push_back(send(before));
    // Sent once the shell has drawn what came before and waits for a key.
    steps = steps + Steps{send("\x1c"), expect(e2e::kQuitBytes)};
    if (!after.empty()) steps.push_back(send(after));
    steps.push_back(settle(300));
    steps.push_back(cursor_row_is("@$ " + screen_line, "@$ " + cursor_after));
    return {name,
            kXterm,
            {},
            steps + Steps{send("\r"), expect("\r\n" + printed + "\r\n"), expect("@$ "),
                          send("\x04"), exits(0)}};
}

const std::vector<Row> kQuitRows = {
    // Ctrl-A, then Alt-F twice: the cursor stops after "abc", where X goes.
    quit_row("cursor at the end, then words skipped", "echo abc def",
             "\x01\x1b"
             "f\x1b"
             "fX",
             "echo abcX def", "echo abcX", "abcX def"),
    // The space of Ctrl-\ lands on the "e" under the cursor.
    quit_row("cursor at the start of the line", "echo abc\x01", "", "echo abc", "", "abc"),
    quit_row("cursor inside a word, then a character typed", "echo abc\x02\x02", "Z", "echo aZbc",
             "echo aZ", "aZbc"),
    quit_row("nothing typed yet", "", "echo x", "echo x", "echo x", "x"),
    // What the repair writes on an xterm: back to column 0, the row cleared, prompt and line
    // drawn again, the cursor put back where it was.
    {"the redraw is return, clear the row, prompt and line",
     kXterm,
     {},
     {expect("@$ "), send("echo abc"), expect("echo abc"), send("\x02\x02"), expect("\b\b"),
      send("\x1c"), expect(e2e::kQuitBytes), rest_is("\r\x1b[K\r@$ echo abc\b\b", 300)}},
};

class CtrlBackslashRedraw : public Rows {};

TEST_P(CtrlBackslashRedraw, Row) {
    run_row(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, CtrlBackslashRedraw, ::testing::ValuesIn(kQuitRows), e2e::RowName());

// Signals the shell keeps to itself: a program it starts finds them at their default actions,
// neither ignored nor blocked nor caught, and ends by them; the shell's status tells of it.
Row program_row(const std::string &name, int sig) {
    return {name,
            {},
            {},
            {expect("@$ "), send("/bin/sleep 30\r"), program("/bin/sleep"),
             program_signals_default({SIGTERM, SIGHUP, SIGINT, SIGQUIT}), signal_program(sig),
             expect("@$ "), send("\x04"), exits(128 + sig)}};
}

// Where SIGTERM finds a shell reading a terminal; it goes on as if nothing had come.
Row sigterm_row(const std::string &name, const std::string &before, long call,
                const std::string &after, const std::string &shown) {
    Steps steps = {expect("@$ ")};
    if (!before.empty()) steps.push_back(send(before));
    return {name,
            {},
            {},
            steps + Steps{sleeps_in(call), signal_shell(SIGTERM), send(after), expect(shown),
                          expect("@$ "), send("\x04"), exits(0)}};
}

// Where SIGHUP finds a shell reading a terminal; it ends the shell by that signal with the
// terminal back in the modes it had before Readline took it, bracketed paste off, and the line
// typed never run.
constexpr unsigned long kUserModes = ICANON | ECHO | ISIG;

Row sighup_row(const std::string &name, const std::string &before, long call) {
    Steps steps = {expect("@$ "), hold_terminal()};
    if (!before.empty()) steps.push_back(send(before));
    steps.push_back(sleeps_in(call));
    // At the prompt Readline reads key by key without echo: the check after the end can fail.
    if (call == kPselect6) steps.push_back(modes_lack(kUserModes));
    return {name,
            kXterm,
            {},
            steps + Steps{signal_shell(SIGHUP), exits(128 + SIGHUP), modes_have(kUserModes),
                          paste_mode_left_off(), count_is("never\r\n", 0)}};
}

const std::vector<Row> kOutsideRows = {
    program_row("a program ends by SIGTERM", SIGTERM),
    program_row("a program ends by SIGHUP", SIGHUP),
    program_row("a program ends by SIGINT", SIGINT),
    program_row("a program ends by SIGQUIT", SIGQUIT),
    sigterm_row("SIGTERM at an empty prompt", "", kPselect6, "echo after\r", "\r\nafter\r\n"),
    sigterm_row("SIGTERM with text typed, which stays", "echo kept", kPselect6, "\r",
                "\r\nkept\r\n"),
    sigterm_row("SIGTERM while a program runs", "/bin/sleep 1\r", kWait4, "echo after\r",
                "\r\nafter\r\n"),
    sigterm_row("SIGTERM at a here-document prompt", "cat << EOF\r", kRead, "line\rEOF\r",
                "> line\r\n> EOF\r\nline\r\n"),
    sighup_row("SIGHUP at the prompt with text typed", "echo never", kPselect6),
    sighup_row("SIGHUP at an empty prompt", "", kPselect6),
    sighup_row("SIGHUP at a here-document prompt", "cat << EOF\r", kRead),
    sighup_row("SIGHUP while a program runs", "/bin/sleep 30\r", kWait4),
    {.name = "SIGHUP ignored when the shell starts stays ignored",
     .steps = {expect("@$ "), sleeps_in(kPselect6), signal_shell(SIGHUP), send("echo still\r"),
               expect("echo still\r\nstill\r\n"), expect("@$ "), send("\x04"), exits(0)},
     .sighup_ignored = true},
    // An interactive shell makes its own process group the terminal's foreground; the shell
    // takes it back, and its status tells of the nested shell killed by SIGKILL.
    {.name = "the foreground is taken back from a nested shell killed with SIGKILL",
     .env = {"PS1=nested> "},
     .steps = {expect("@$ "), send("/bin/bash --norc --noprofile -i\r"), expect("nested> ", 10000),
               send("kill -9 $$\r"), expect("@$ "), send("echo back\r"),
               expect("echo back\r\nback\r\n"), expect("@$ "), foreground_is_shell(), send("\x04"),
               exits(128 + SIGKILL)},
     .needs = "/bin/bash"},
};

class SignalsFromOutside : public Rows {};

TEST_P(SignalsFromOutside, Row) {
    run_row(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, SignalsFromOutside, ::testing::ValuesIn(kOutsideRows),
                         e2e::RowName());

// The shell reading a pipe, signalled while it waits in a given system call.
class PipeShell {
  public:
    PipeShell() {
        int in_pipe[2], out_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir_.path(), "TERM=dumb"};
        const std::string shell = e2e::shell_path();
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            dup2(out_pipe[1], 2);
            close_range(3, ~0U, 0);
            if (chdir(dir_.path().c_str()) != 0) _exit(125);
            std::vector<char *> envp = e2e::as_argv(env);
            char *argv[] = {const_cast<char *>(shell.c_str()), nullptr};
            execve(shell.c_str(), argv, envp.data());
            _exit(127);
        }
        close(in_pipe[0]);
        close(out_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
    }
    ~PipeShell() {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PipeShell(const PipeShell &) = delete;
    PipeShell &operator=(const PipeShell &) = delete;

    int pid() const { return pid_; }
    const std::string &prompt() const { return prompt_; }
    void send(const std::string &bytes) {
        ASSERT_EQ(write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void close_input() {
        close(in_);
        in_ = -1;
    }
    // Everything the shell writes until it ends, and its status (128 + n for signal n), or -1
    // when it is still running after `timeout_ms`.
    int wait_exit(int timeout_ms = 5000) {
        const auto deadline =
            clock_type::now() + std::chrono::milliseconds(e2e::scaled_timeout(timeout_ms));
        for (;;) {
            struct pollfd pfd = {out_, POLLIN, 0};
            if (poll(&pfd, 1, 20) > 0) {
                char buf[4096];
                const ssize_t got = read(out_, buf, sizeof buf);
                if (got > 0) output_.append(buf, static_cast<size_t>(got));
                if (got > 0) continue;
            }
            int wstatus = 0;
            if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
                status_ = e2e::status_of(wstatus);
                drain();
                return status_;
            }
            if (clock_type::now() > deadline) return -1;
        }
    }
    // What the shell wrote so far.
    const std::string &output() {
        drain();
        return output_;
    }

  private:
    void drain() {
        struct pollfd pfd = {out_, POLLIN, 0};
        char buf[4096];
        while (poll(&pfd, 1, 50) > 0) {
            const ssize_t got = read(out_, buf, sizeof buf);
            if (got <= 0) break;
            output_.append(buf, static_cast<size_t>(got));
        }
    }

    e2e::TempDir dir_;
    std::string prompt_ = e2e::prompt_for(dir_.path());
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string output_;
};

// A script fed through a pipe is ended by SIGTERM and SIGHUP wherever they find the shell.
struct PipeEndCase {
    const char *name;
    int sig;
    const char *line;  // sent before the signal
    long sleeping_in;
};

constexpr PipeEndCase kPipeEndCases[] = {
    {"SIGTERM while waiting for the next line", SIGTERM, "echo one\n", kPselect6},
    {"SIGTERM while a program runs", SIGTERM, "/bin/sleep 30\n", kWait4},
    {"SIGHUP while waiting for the next line", SIGHUP, "echo one\n", kPselect6},
    {"SIGHUP while a program runs", SIGHUP, "/bin/sleep 30\n", kWait4},
};

void PrintTo(const PipeEndCase &c, std::ostream *out) {
    *out << c.name;
}

class AShellReadingAPipe : public ::testing::TestWithParam<PipeEndCase> {};

TEST_P(AShellReadingAPipe, EndsBySigtermAndSighup) {
    const PipeEndCase &c = GetParam();
    SCOPED_TRACE(c.name);
    PipeShell shell;
    shell.send(c.line);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(e2e::wait_until_in(shell.pid(), c.sleeping_in)) << shell.output();
    // Without a terminal nothing ends the program the shell leaves behind; the test does.
    const int program =
        c.sleeping_in == kWait4 ? e2e::child_running(shell.pid(), "/bin/sleep") : -1;
    ASSERT_EQ(kill(shell.pid(), c.sig), 0);
    EXPECT_EQ(shell.wait_exit(), 128 + c.sig) << shell.output();
    if (program > 0) kill(program, SIGKILL);
    // Nothing more than the prompts and the lines read, as Readline echoes them.
    std::string expected = shell.prompt() + c.line;
    if (c.sleeping_in == kPselect6) expected += "one\n" + shell.prompt();
    EXPECT_EQ(shell.output(), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, AShellReadingAPipe, ::testing::ValuesIn(kPipeEndCases),
                         e2e::RowName());

TEST(CtrlBackslash, OnAPipeOnlyTheFiveBytesAreWritten) {
    PipeShell shell;
    shell.send("echo one\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(e2e::wait_until_in(shell.pid(), kPselect6));
    ASSERT_EQ(kill(shell.pid(), SIGQUIT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shell.close_input();
    EXPECT_EQ(shell.wait_exit(), 0);
    const std::string expected =
        shell.prompt() + "echo one\none\n" + shell.prompt() + e2e::kQuitBytes;
    EXPECT_EQ(shell.output(), expected);
}

// A program changes the terminal's modes, then ends: `stty -a` before and after it tells whether
// they came back. Ended by a signal, the modes before it come back; ended normally, a user's own
// stty stays.
Row modes_row(const std::string &name, const std::string &script, const std::string &line,
              bool put_back) {
    Steps steps = Steps{expect("@$ ")} + run_line("stty -a > before") + run_line(line) +
                  run_line("stty -a > after") + Steps{file_has("before", " icanon")};
    if (put_back)
        steps.push_back(files_equal("after", "before"));
    else
        steps = steps + Steps{file_has("after", "-icanon"), file_has("after", "-echo ")};
    return {name, {}, {{"s.sh", script}}, steps + Steps{send("\x04"), exits(0)}};
}

const std::vector<Row> kModesRows = {
    modes_row("ended by SIGSEGV", "stty raw -echo\nkill -SEGV $$\n", "sh s.sh", true),
    modes_row("ended by SIGKILL", "stty -icanon -echo -isig\nkill -KILL $$\n", "sh s.sh", true),
    modes_row("the writer of a pipeline ended by SIGPIPE", "stty raw -echo\nexec yes\n",
              "sh s.sh | head -n 1", true),
    modes_row("ended normally: the stty of the user stays", "stty raw -echo\n", "sh s.sh", false),
};

class TerminalModes : public Rows {};

TEST_P(TerminalModes, PutBackAfterAProgramEndedBySignal) {
    run_row(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, TerminalModes, ::testing::ValuesIn(kModesRows), e2e::RowName());

const std::vector<File> kModeScripts = {{"raw.sh", "stty raw -echo\n"},
                                        {"nokeys.sh", "stty intr undef eof undef\n"}};

// A here-document line on a terminal, typed at its prompts: the terminal's keys edit it whatever
// mode a program left the terminal in (the command line `before` runs first), and what the
// screen gets from the first prompt on, up to the shell's next prompt, is the echo of the line as
// edited (`shown`). The document holds `document`; none is made when the command was dropped
// (a null `document`).
Row document_row(const std::string &name, const std::string &before, const std::string &typed,
                 const char *document, const std::string &shown) {
    Steps steps = {expect("@$ ")};
    if (!before.empty()) steps = steps + run_line(before);
    // A command line without "> " in it, so the first one is the document's prompt.
    steps =
        steps + Steps{send("dd of=doc status=none << E\r"), expect("> "), nothing_more(), mark()};
    const size_t ctrl_c = typed.find('\x03');
    steps.push_back(send(typed.substr(0, ctrl_c)));
    // Ctrl-C comes once the shell waits for it, as a person presses it.
    if (ctrl_c != std::string::npos) {
        steps.push_back(expect(typed.substr(typed.rfind('\r', ctrl_c) + 1, 2)));
        steps.push_back(send("\x03"));
    }
    // The mark is after the first prompt, which every `shown` starts with.
    steps = steps + Steps{expect("@$ "), since_mark_is(shown.substr(std::string("> ").size())),
                          document ? file_is("doc", document) : no_file("doc"), send("exit 0\r"),
                          exits(0)};
    return {name, {}, kModeScripts, steps};
}

const std::string kRubOut = "\b \b";

// The mode documents are read in is the shell's own for as long as they are read: the next
// program and the next prompt find the terminal as it was before, raw or not. The document of a
// built-in comes first, so the next program to run is the next line's.
Row left_as_found_row(const std::string &name, const std::string &before) {
    Steps steps = {expect("@$ ")};
    if (!before.empty()) steps = steps + run_line(before);
    return {name,
            {},
            kModeScripts,
            steps + run_line("stty -a > found") + Steps{send("echo << A\r"), expect("> ")} +
                run_line("A") + run_line("stty -a > after_builtin") +
                Steps{send("stty -a > after_program | cat << A\r"), expect("> ")} + run_line("A") +
                Steps{files_equal("after_builtin", "found"), files_equal("after_program", "found"),
                      send("exit 0\r"), exits(0)}};
}

// A pasted document line of 1 MiB reaches the document whole (the terminal's own line mode keeps
// 4095 bytes of a line). It goes in pieces, each echoed before the next is sent, from the
// document's prompt on: the command line holds "> " itself, and bytes sent while the terminal is
// still in the user's line mode, between the command line and the document, would meet that
// limit.
Row mebibyte_row() {
    const std::string line(1 << 20, 'x');
    constexpr size_t kChunk = 65536;
    Steps steps = {expect("@$ "), send("cat << E > doc\r"), expect("cat << E > doc\r\n> ")};
    for (size_t at = 0; at < line.size(); at += kChunk)
        steps =
            steps + Steps{send(line.substr(at, kChunk)), expect(line.substr(at, kChunk), 60000)};
    return {"a line of a mebibyte reaches the document",
            {},
            {},
            steps + Steps{send("\rE\r"), expect("> E\r\n@$ ", 60000), file_is("doc", line + "\n"),
                          send("exit 0\r"), exits(0)}};
}

const std::vector<Row> kDocumentRows = {
    document_row("a line as typed", "", "one\rE\r", "one\n", "> one\r\n> E\r\n"),
    document_row("a newline ends a line as Enter does", "", "one\nE\n", "one\n",
                 "> one\r\n> E\r\n"),
    document_row("the erase key", "", "abcd\x7f\x7fX\rE\r", "abX\n",
                 "> abcd" + kRubOut + kRubOut + "X\r\n> E\r\n"),
    document_row("the kill key", "", "junk\x15good\rE\r", "good\n",
                 "> junk" + e2e::repeated(kRubOut, 4) + "good\r\n> E\r\n"),
    document_row("the word-erase key", "", "one two\x17three\rE\r", "one three\n",
                 "> one two" + e2e::repeated(kRubOut, 3) + "three\r\n> E\r\n"),
    document_row("a tab erased back to where it started", "",
                 "a\tb\x7f\x7f"
                 "c\rE\r",
                 "ac\n", "> a\tb" + kRubOut + e2e::repeated(kRubOut, 5) + "c\r\n> E\r\n"),
    document_row("the literal-next key", "",
                 "a\x16\x7f"
                 "b\rE\r",
                 "a\x7f"
                 "b\n",
                 "> a^?b\r\n> E\r\n"),
    document_row("a control character shows as ^ and a letter", "", "a\x1b[Ab\rE\r", "a\x1b[Ab\n",
                 "> a^[[Ab\r\n> E\r\n"),
    document_row("Ctrl-D at the start of a line ends the document", "", "one\r\x04", "one\n",
                 "> one\r\n> "),
    document_row("Ctrl-D after text hands it on, a second ends the line", "",
                 "abc\x04\x04"
                 "E\r",
                 "abc\n", "> abc> E\r\n"),
    document_row("Ctrl-C gives the line and the command up", "", "one\rtw\x03", nullptr,
                 "> one\r\n> tw\r\n"),
    document_row("raw and without echo: Enter and the keys", "sh raw.sh", "one\x7f\x7fx\rE\r",
                 "ox\n", "> one" + kRubOut + kRubOut + "x\r\n> E\r\n"),
    document_row("raw and without echo: Ctrl-D", "sh raw.sh", "one\r\x04", "one\n", "> one\r\n> "),
    document_row("raw and without echo: Ctrl-C", "sh raw.sh", "one\rtw\x03", nullptr,
                 "> one\r\n> tw\r\n"),
    document_row("modes without Ctrl-C and Ctrl-D: those keys still work", "sh nokeys.sh",
                 "one\r\x04", "one\n", "> one\r\n> "),
    document_row("modes without Ctrl-C: Ctrl-C still gives the document up", "sh nokeys.sh",
                 "tw\x03", nullptr, "> tw\r\n"),
    left_as_found_row("the terminal is left as it was found: the modes of the user", ""),
    left_as_found_row("the terminal is left as it was found: raw", "sh raw.sh"),
    mebibyte_row(),
};

class TerminalDocuments : public Rows {};

TEST_P(TerminalDocuments, Row) {
    run_row(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, TerminalDocuments, ::testing::ValuesIn(kDocumentRows),
                         e2e::RowName());

// The terminal goes away (its other end closed) while the shell reads it: that is a read error
// like any other, reported, and the shell ends with status 1, at the prompt as inside a
// here-document.
struct GoneCase {
    const char *name;
    const char *typed;
    long sleeping_in;
};

void PrintTo(const GoneCase &c, std::ostream *out) {
    *out << c.name;
}

constexpr GoneCase kGoneCases[] = {
    {"at the prompt", "", kPselect6},
    {"at a here-document prompt", "cat << E\r", kRead},
};

class TerminalGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(TerminalGone, IsAReadErrorReportedWithStatusOne) {
    const GoneCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    const int pid = e2e::start_shell_on(terminal, dir.path());
    close(terminal);
    ASSERT_GT(pid, 0);
    // The slot is 0 before the terminal goes: the status tells of the failed read.
    const std::string line = std::string("true\r") + c.typed;
    ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(e2e::scaled_timeout(100)));
    ASSERT_TRUE(e2e::wait_until_in(pid, c.sleeping_in));
    close(master);
    EXPECT_EQ(e2e::wait_for_end(pid, 5000), 1);
    EXPECT_EQ(dir.read("err"), "tarvoline: cannot read input: Input/output error\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, TerminalGone, ::testing::ValuesIn(kGoneCases), e2e::RowName());

}  // namespace
