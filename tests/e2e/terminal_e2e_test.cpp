// The shell and its terminal: SIGTERM and SIGHUP sent from outside, the terminal's foreground
// taken back from a program that kept it, the line on the screen after Ctrl-\ wrote over it, the
// terminal's modes after a program ended by a signal, here-document lines edited whatever mode a
// program left the terminal in, and a terminal that goes away.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using clock_type = std::chrono::steady_clock;
// The calls the shell sleeps in: the here-document reader, the wait for a program, Readline's
// wait for a key.
using e2e::kPselect6;
using e2e::kRead;
using e2e::kWait4;

// True once `pid` sleeps in system call `number`.
bool wait_until_in(int pid, long number) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(e2e::scaled_timeout(5000));
    while (clock_type::now() < deadline) {
        if (e2e::sleeping_in(pid) == number) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// First child of `pid` once it runs `program`; -1 when none does within the deadline.
int child_running(int pid, const std::string &program) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(e2e::scaled_timeout(5000));
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    while (clock_type::now() < deadline) {
        std::ifstream children(task + "/children");
        int child = -1;
        if (children >> child) {
            std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
            std::string argv0;
            std::getline(cmdline, argv0, '\0');
            if (argv0 == program) return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// A field of /proc/PID/status ("SigIgn", "SigBlk", ...) read as a mask of signals.
unsigned long long signal_mask(int pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 16);
    }
    ADD_FAILURE() << "no " << field << " for " << pid;
    return ~0ULL;
}

bool in_mask(unsigned long long mask, int sig) {
    return (mask >> (sig - 1)) & 1ULL;
}

// The shell's terminal, opened through its standard input, so its modes can still be read after
// the shell has ended.
class TerminalOf {
  public:
    explicit TerminalOf(int pid) {
        const std::string path = "/proc/" + std::to_string(pid) + "/fd/0";
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << path;
    }
    ~TerminalOf() {
        if (fd_ >= 0) close(fd_);
    }
    TerminalOf(const TerminalOf &) = delete;
    TerminalOf &operator=(const TerminalOf &) = delete;

    tcflag_t local_modes() const {
        struct termios mode {};
        EXPECT_EQ(tcgetattr(fd_, &mode), 0);
        return mode.c_lflag;
    }

  private:
    int fd_ = -1;
};

// The foreground process group of the terminal of `pid`, from /proc/PID/stat.
long foreground_group(int pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    std::getline(stat_file, content);
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0, session = 0, tty = 0, foreground = 0;
    fields >> state >> parent >> group >> session >> tty >> foreground;
    return foreground;
}

// What a terminal of the xterm family shows after `bytes`, for the controls Readline sends it.
// Rows are kept without their trailing blanks and never wrap (the tests give Readline a very wide
// screen). A control the model does not know fails the test rather than being skipped.
class Screen {
  public:
    explicit Screen(const std::string &bytes) {
        for (size_t at = 0; at < bytes.size(); ++at) {
            const unsigned char c = static_cast<unsigned char>(bytes[at]);
            if (c == 0 || c == '\a') continue;
            if (c == '\r') {
                col_ = 0;
            } else if (c == '\n') {
                ++row_;
            } else if (c == '\b') {
                if (col_ > 0) --col_;
            } else if (c == 0x1b) {
                at = escape(bytes, at);
            } else if (c >= 0x20 && c != 0x7f) {
                line().resize(std::max(line().size(), col_ + 1), ' ');
                line()[col_++] = static_cast<char>(c);
            } else {
                ADD_FAILURE() << "screen: unknown control byte " << static_cast<int>(c);
            }
        }
    }

    std::string row(size_t index) const {
        if (index >= rows_.size()) return "";
        std::string text = rows_[index];
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    size_t cursor_row() const { return row_; }
    size_t cursor_col() const { return col_; }

  private:
    std::string &line() {
        if (rows_.size() <= row_) rows_.resize(row_ + 1);
        return rows_[row_];
    }

    // Applies the sequence that starts with the escape at `at`; the index of its last byte.
    size_t escape(const std::string &bytes, size_t at) {
        if (at + 1 < bytes.size() && (bytes[at + 1] == '=' || bytes[at + 1] == '>'))
            return at + 1;  // keypad modes
        if (at + 1 >= bytes.size() || bytes[at + 1] != '[') {
            ADD_FAILURE() << "screen: unknown escape sequence at " << at;
            return at;
        }
        size_t end = at + 2;
        const bool private_mode = end < bytes.size() && bytes[end] == '?';
        if (private_mode) ++end;
        std::string digits;
        while (end < bytes.size() &&
               (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';'))
            digits += bytes[end++];
        if (end >= bytes.size()) {
            ADD_FAILURE() << "screen: unfinished escape sequence at " << at;
            return bytes.size() - 1;
        }
        const char final_byte = bytes[end];
        // Bracketed paste and meta key modes change nothing on the screen.
        if (private_mode && (final_byte == 'h' || final_byte == 'l')) return end;
        const size_t count = digits.empty() ? 1 : std::strtoul(digits.c_str(), nullptr, 10);
        switch (final_byte) {
            case 'K':
                if (line().size() > col_) line().resize(col_);
                break;
            case 'A':
                row_ = row_ > count ? row_ - count : 0;
                break;
            case 'B':
                row_ += count;
                break;
            case 'C':
                col_ += count;
                break;
            case 'D':
                col_ = col_ > count ? col_ - count : 0;
                break;
            case '@':
                if (line().size() > col_) line().insert(col_, count, ' ');
                break;
            case 'P':
                if (line().size() > col_) line().erase(col_, count);
                break;
            default:
                ADD_FAILURE() << "screen: unknown sequence ESC [" << digits << final_byte;
        }
        return end;
    }

    std::vector<std::string> rows_;
    size_t row_ = 0;
    size_t col_ = 0;
};

e2e::Options xterm() {
    e2e::Options options;
    options.env = {"TERM=xterm"};
    return options;
}

// Keys typed, Ctrl-\, then keys that move the cursor and edit: the prompt's row, with the cursor
// after `cursor_after`, shows the line that runs.
struct QuitCase {
    const char *name;
    const char *before;
    const char *after;
    const char *screen_line;
    const char *cursor_after;
    const char *printed;
};

constexpr QuitCase kQuitCases[] = {
    // Ctrl-A, then Alt-F twice: the cursor stops after "abc", where X goes.
    {"cursor at the end, then words skipped", "echo abc def",
     "\x01\x1b"
     "f\x1b"
     "fX",
     "echo abcX def", "echo abcX", "abcX def"},
    // The space of Ctrl-\ lands on the "e" under the cursor.
    {"cursor at the start of the line", "echo abc\x01", "", "echo abc", "", "abc"},
    {"cursor inside a word, then a character typed", "echo abc\x02\x02", "Z", "echo aZbc",
     "echo aZ", "aZbc"},
    {"nothing typed yet", "", "echo x", "echo x", "echo x", "x"},
};

TEST(CtrlBackslash, TheScreenShowsTheLineThatRuns) {
    for (const QuitCase &c : kQuitCases) {
        SCOPED_TRACE(c.name);
        e2e::PtySession shell(xterm());
        ASSERT_TRUE(shell.expect(shell.prompt()));
        shell.send(c.before);
        // Sent once the shell has drawn what came before and waits for a key.
        shell.send("\x1c");
        ASSERT_TRUE(shell.expect(e2e::kQuitBytes)) << shell.all_output();
        shell.send(c.after);
        shell.pending(300);
        const Screen screen(shell.all_output());
        EXPECT_EQ(screen.row(screen.cursor_row()), shell.prompt() + c.screen_line)
            << shell.all_output();
        EXPECT_EQ(screen.cursor_col(), shell.prompt().size() + std::string(c.cursor_after).size());
        shell.send("\r");
        EXPECT_TRUE(shell.expect("\r\n" + std::string(c.printed) + "\r\n")) << shell.all_output();
        ASSERT_TRUE(shell.expect(shell.prompt()));
        shell.send("\x04");
        EXPECT_EQ(shell.wait_exit(), 0);
    }
}

// What the repair writes on an xterm: back to column 0, the row cleared, prompt and line drawn
// again, the cursor put back where it was.
TEST(CtrlBackslash, RedrawIsReturnClearRowPromptAndLine) {
    e2e::PtySession shell(xterm());
    ASSERT_TRUE(shell.expect(shell.prompt()));
    shell.send("echo abc");
    ASSERT_TRUE(shell.expect("echo abc"));
    shell.send("\x02\x02");
    ASSERT_TRUE(shell.expect("\b\b"));
    shell.send("\x1c");
    EXPECT_TRUE(shell.expect(e2e::kQuitBytes));
    EXPECT_EQ(shell.pending(300), "\r\x1b[K\r" + shell.prompt() + "echo abc\b\b");
}

// Signals the shell keeps to itself: a program it starts finds them at their default actions,
// neither ignored nor blocked, and ends by them.
struct ChildSignalCase {
    const char *name;
    int sig;
};

constexpr ChildSignalCase kChildSignals[] = {
    {"SIGTERM", SIGTERM},
    {"SIGHUP", SIGHUP},
    {"SIGINT", SIGINT},
    {"SIGQUIT", SIGQUIT},
};

TEST(SignalsFromOutside, ProgramsStartWithDefaultActionsAndEndBySignals) {
    for (const ChildSignalCase &c : kChildSignals) {
        SCOPED_TRACE(c.name);
        e2e::PtySession shell;
        ASSERT_TRUE(shell.expect(shell.prompt()));
        shell.send("/bin/sleep 30\r");
        const int child = child_running(shell.pid(), "/bin/sleep");
        ASSERT_GT(child, 0);
        for (const ChildSignalCase &each : kChildSignals) {
            SCOPED_TRACE(each.name);
            EXPECT_FALSE(in_mask(signal_mask(child, "SigIgn"), each.sig));
            EXPECT_FALSE(in_mask(signal_mask(child, "SigBlk"), each.sig));
            EXPECT_FALSE(in_mask(signal_mask(child, "SigCgt"), each.sig));
        }
        kill(child, c.sig);
        ASSERT_TRUE(shell.expect(shell.prompt())) << shell.all_output();
        shell.send("\x04");
        // The shell's status tells of the program ended by that signal.
        EXPECT_EQ(shell.wait_exit(), 128 + c.sig);
    }
}

// Where SIGTERM finds a shell reading a terminal; it goes on as if nothing had come.
struct TermCase {
    const char *name;
    const char *before;  // typed before the signal
    long sleeping_in;    // the call the shell waits in when the signal comes
    const char *after;   // typed after it
    const char *shown;   // what the command then prints
};

constexpr TermCase kTermCases[] = {
    {"at an empty prompt", "", kPselect6, "echo after\r", "\r\nafter\r\n"},
    {"with text typed, which stays", "echo kept", kPselect6, "\r", "\r\nkept\r\n"},
    {"while a program runs", "/bin/sleep 1\r", kWait4, "echo after\r", "\r\nafter\r\n"},
    {"at a here-document prompt", "cat << EOF\r", kRead, "line\rEOF\r",
     "> line\r\n> EOF\r\nline\r\n"},
};

TEST(SignalsFromOutside, SigtermIsIgnoredWhenReadingATerminal) {
    for (const TermCase &c : kTermCases) {
        SCOPED_TRACE(c.name);
        e2e::PtySession shell;
        ASSERT_TRUE(shell.expect(shell.prompt()));
        shell.send(c.before);
        ASSERT_TRUE(wait_until_in(shell.pid(), c.sleeping_in));
        ASSERT_EQ(kill(shell.pid(), SIGTERM), 0);
        shell.send(c.after);
        EXPECT_TRUE(shell.expect(c.shown, 5000)) << shell.all_output();
        ASSERT_TRUE(shell.expect(shell.prompt())) << shell.all_output();
        shell.send("\x04");
        EXPECT_EQ(shell.wait_exit(), 0);
    }
}

// Where SIGHUP finds a shell reading a terminal; it ends the shell by that signal with the
// terminal back in the modes it had before Readline took it, bracketed paste off.
struct HangupCase {
    const char *name;
    const char *before;
    long sleeping_in;
};

constexpr HangupCase kHangupCases[] = {
    {"at the prompt with text typed", "echo never", kPselect6},
    {"at an empty prompt", "", kPselect6},
    {"at a here-document prompt", "cat << EOF\r", kRead},
    {"while a program runs", "/bin/sleep 30\r", kWait4},
};

TEST(SignalsFromOutside, SighupEndsTheShellAndPutsTheTerminalBack) {
    constexpr tcflag_t kUserModes = ICANON | ECHO | ISIG;
    for (const HangupCase &c : kHangupCases) {
        SCOPED_TRACE(c.name);
        e2e::PtySession shell(xterm());
        ASSERT_TRUE(shell.expect(shell.prompt()));
        TerminalOf terminal(shell.pid());
        shell.send(c.before);
        ASSERT_TRUE(wait_until_in(shell.pid(), c.sleeping_in));
        // At the prompt Readline reads key by key without echo: the check below can fail.
        if (c.sleeping_in == kPselect6) {
            EXPECT_NE(terminal.local_modes() & kUserModes, kUserModes);
        }
        ASSERT_EQ(kill(shell.pid(), SIGHUP), 0);
        EXPECT_EQ(shell.wait_exit(), 128 + SIGHUP);
        EXPECT_EQ(terminal.local_modes() & kUserModes, kUserModes);
        const std::string &out = shell.all_output();
        // Bracketed paste is never left on (the shell keeps it off, so a paste runs line by line).
        const size_t paste_on = out.rfind("\x1b[?2004h");
        if (paste_on != std::string::npos) {
            EXPECT_NE(out.find("\x1b[?2004l", paste_on), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("never\r\n"), std::string::npos) << out;
    }
}

TEST(SignalsFromOutside, SighupIgnoredWhenTheShellStartsStaysIgnored) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &previous);
    e2e::PtySession shell;
    sigaction(SIGHUP, &previous, nullptr);
    ASSERT_TRUE(shell.expect(shell.prompt()));
    ASSERT_TRUE(wait_until_in(shell.pid(), kPselect6));
    ASSERT_EQ(kill(shell.pid(), SIGHUP), 0);
    shell.send("echo still\r");
    EXPECT_TRUE(shell.expect("echo still\r\nstill\r\n")) << shell.all_output();
    ASSERT_TRUE(shell.expect(shell.prompt()));
    shell.send("\x04");
    EXPECT_EQ(shell.wait_exit(), 0);
}

TEST(TerminalForeground, TakenBackFromANestedShellKilledWithSigkill) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "needs /bin/bash as the nested shell";
    e2e::Options options;
    options.env = {"PS1=nested> "};
    e2e::PtySession shell(options);
    ASSERT_TRUE(shell.expect(shell.prompt()));
    // An interactive shell makes its own process group the terminal's foreground.
    shell.send("/bin/bash --norc --noprofile -i\r");
    ASSERT_TRUE(shell.expect("nested> ", 10000)) << shell.all_output();
    shell.send("kill -9 $$\r");
    ASSERT_TRUE(shell.expect(shell.prompt())) << shell.all_output();
    shell.send("echo back\r");
    EXPECT_TRUE(shell.expect("echo back\r\nback\r\n")) << shell.all_output();
    ASSERT_TRUE(shell.expect(shell.prompt()));
    EXPECT_EQ(foreground_group(shell.pid()), getpgid(shell.pid())) << shell.all_output();
    shell.send("\x04");
    // The shell's status tells of the nested shell killed by SIGKILL.
    EXPECT_EQ(shell.wait_exit(), 128 + SIGKILL);
}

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

TEST(SignalsFromOutside, AShellReadingAPipeEndsBySigtermAndSighup) {
    for (const PipeEndCase &c : kPipeEndCases) {
        SCOPED_TRACE(c.name);
        PipeShell shell;
        shell.send(c.line);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(wait_until_in(shell.pid(), c.sleeping_in)) << shell.output();
        // Without a terminal nothing ends the program the shell leaves behind; the test does.
        const int program = c.sleeping_in == kWait4 ? child_running(shell.pid(), "/bin/sleep") : -1;
        ASSERT_EQ(kill(shell.pid(), c.sig), 0);
        EXPECT_EQ(shell.wait_exit(), 128 + c.sig) << shell.output();
        if (program > 0) kill(program, SIGKILL);
        // Nothing more than the prompts and the lines read, as Readline echoes them.
        std::string expected = shell.prompt() + c.line;
        if (c.sleeping_in == kPselect6) expected += "one\n" + shell.prompt();
        EXPECT_EQ(shell.output(), expected);
    }
}

TEST(CtrlBackslash, OnAPipeOnlyTheFiveBytesAreWritten) {
    PipeShell shell;
    shell.send("echo one\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(wait_until_in(shell.pid(), kPselect6));
    ASSERT_EQ(kill(shell.pid(), SIGQUIT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shell.close_input();
    EXPECT_EQ(shell.wait_exit(), 0);
    const std::string expected =
        shell.prompt() + "echo one\none\n" + shell.prompt() + e2e::kQuitBytes;
    EXPECT_EQ(shell.output(), expected);
}

// Sends a command line and waits for the prompt after it.
void run_line(e2e::PtySession &shell, const std::string &line) {
    shell.send(line + "\r");
    ASSERT_TRUE(shell.expect(shell.prompt())) << shell.all_output();
}

// A program changes the terminal's modes, then ends: `stty -a` before and after it tells whether
// they came back.
struct ModesCase {
    const char *name;
    const char *script;  // s.sh
    const char *line;
    bool put_back;  // ended by a signal: the modes before it come back
};

constexpr ModesCase kModesCases[] = {
    {"ended by SIGSEGV", "stty raw -echo\nkill -SEGV $$\n", "sh s.sh", true},
    {"ended by SIGKILL", "stty -icanon -echo -isig\nkill -KILL $$\n", "sh s.sh", true},
    {"a pipeline's writer ended by SIGPIPE", "stty raw -echo\nexec yes\n", "sh s.sh | head -n 1",
     true},
    {"ended normally: a user's own stty stays", "stty raw -echo\n", "sh s.sh", false},
};

TEST(TerminalModes, PutBackAfterAProgramEndedBySignal) {
    for (const ModesCase &c : kModesCases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        dir.write("s.sh", c.script);
        e2e::Options options;
        options.cwd = dir.path();
        e2e::PtySession shell(options);
        ASSERT_TRUE(shell.expect(shell.prompt()));
        run_line(shell, "stty -a > before");
        run_line(shell, c.line);
        run_line(shell, "stty -a > after");
        const std::string before = dir.read("before");
        const std::string after = dir.read("after");
        ASSERT_NE(before.find(" icanon"), std::string::npos) << before;
        if (c.put_back) {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_NE(after.find("-icanon"), std::string::npos) << after;
            EXPECT_NE(after.find("-echo "), std::string::npos) << after;
        }
        shell.send("\x04");
        EXPECT_EQ(shell.wait_exit(), 0) << shell.all_output();
    }
}

// A here-document line on a terminal, typed at its prompts: the terminal's keys edit it whatever
// mode a program left the terminal in, and what the screen gets is the echo of the line as
// edited.
struct DocumentCase {
    const char *name;
    const char *before;    // a command line run first ("" for none)
    std::string typed;     // at the document's first prompt, to its end
    const char *document;  // what the document holds; null when the command was dropped
    std::string shown;     // from the first prompt on, up to the shell's next prompt
};

const std::string kRubOut = "\b \b";

const std::vector<DocumentCase> kDocumentCases = {
    {"a line as typed", "", "one\rE\r", "one\n", "> one\r\n> E\r\n"},
    {"a newline ends a line as Enter does", "", "one\nE\n", "one\n", "> one\r\n> E\r\n"},
    {"the erase key", "", "abcd\x7f\x7fX\rE\r", "abX\n",
     "> abcd" + kRubOut + kRubOut + "X\r\n> E\r\n"},
    {"the kill key", "", "junk\x15good\rE\r", "good\n",
     "> junk" + e2e::repeated(kRubOut, 4) + "good\r\n> E\r\n"},
    {"the word-erase key", "", "one two\x17three\rE\r", "one three\n",
     "> one two" + e2e::repeated(kRubOut, 3) + "three\r\n> E\r\n"},
    {"a tab erased back to where it started", "",
     "a\tb\x7f\x7f"
     "c\rE\r",
     "ac\n", "> a\tb" + kRubOut + e2e::repeated(kRubOut, 5) + "c\r\n> E\r\n"},
    {"the literal-next key", "",
     "a\x16\x7f"
     "b\rE\r",
     "a\x7f"
     "b\n",
     "> a^?b\r\n> E\r\n"},
    {"a control character shows as ^ and a letter", "", "a\x1b[Ab\rE\r", "a\x1b[Ab\n",
     "> a^[[Ab\r\n> E\r\n"},
    {"Ctrl-D at the start of a line ends the document", "", "one\r\x04", "one\n", "> one\r\n> "},
    {"Ctrl-D after text hands it on, a second ends the line", "",
     "abc\x04\x04"
     "E\r",
     "abc\n", "> abc> E\r\n"},
    {"Ctrl-C gives the line and the command up", "", "one\rtw\x03", nullptr, "> one\r\n> tw\r\n"},
    {"raw and without echo: Enter and the keys", "sh raw.sh", "one\x7f\x7fx\rE\r", "ox\n",
     "> one" + kRubOut + kRubOut + "x\r\n> E\r\n"},
    {"raw and without echo: Ctrl-D", "sh raw.sh", "one\r\x04", "one\n", "> one\r\n> "},
    {"raw and without echo: Ctrl-C", "sh raw.sh", "one\rtw\x03", nullptr, "> one\r\n> tw\r\n"},
    {"modes without Ctrl-C and Ctrl-D: those keys still work", "sh nokeys.sh", "one\r\x04", "one\n",
     "> one\r\n> "},
    {"modes without Ctrl-C: Ctrl-C still gives the document up", "sh nokeys.sh", "tw\x03", nullptr,
     "> tw\r\n"},
};

TEST(TerminalDocuments, LinesAreEditedWhateverModeTheTerminalWasLeftIn) {
    for (const DocumentCase &c : kDocumentCases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        dir.write("raw.sh", "stty raw -echo\n");
        dir.write("nokeys.sh", "stty intr undef eof undef\n");
        e2e::Options options;
        options.cwd = dir.path();
        e2e::PtySession shell(options);
        ASSERT_TRUE(shell.expect(shell.prompt()));
        if (*c.before) run_line(shell, c.before);
        // A command line without "> " in it, so the first one is the document's prompt.
        shell.send("dd of=doc status=none << E\r");
        ASSERT_TRUE(shell.expect("> ")) << shell.all_output();
        ASSERT_EQ(shell.pending(), "");
        const size_t from = shell.all_output().size() - 2;
        const size_t ctrl_c = c.typed.find('\x03');
        shell.send(c.typed.substr(0, ctrl_c));
        // Ctrl-C comes once the shell waits for it, as a person presses it.
        if (ctrl_c != std::string::npos) {
            ASSERT_TRUE(shell.expect(c.typed.substr(c.typed.rfind('\r', ctrl_c) + 1, 2)));
            shell.send("\x03");
        }
        ASSERT_TRUE(shell.expect(shell.prompt())) << e2e::visible(shell.all_output());
        const std::string &all = shell.all_output();
        const size_t to = all.rfind(shell.prompt());
        EXPECT_EQ(e2e::visible(all.substr(from, to - from)), e2e::visible(c.shown));
        if (c.document) {
            EXPECT_EQ(e2e::visible(dir.read("doc")), e2e::visible(c.document));
        } else {
            EXPECT_FALSE(dir.exists("doc"));
        }
        shell.send("exit 0\r");
        EXPECT_EQ(shell.wait_exit(), 0) << e2e::visible(shell.all_output());
    }
}

// The mode documents are read in is the shell's own for as long as they are read: the next
// program and the next prompt find the terminal as it was before, raw or not.
TEST(TerminalDocuments, TheTerminalIsLeftAsItWasFound) {
    for (const char *before : {"", "sh raw.sh"}) {
        SCOPED_TRACE(*before ? before : "the user's modes");
        e2e::TempDir dir;
        dir.write("raw.sh", "stty raw -echo\n");
        e2e::Options options;
        options.cwd = dir.path();
        e2e::PtySession shell(options);
        ASSERT_TRUE(shell.expect(shell.prompt()));
        if (*before) run_line(shell, before);
        run_line(shell, "stty -a > found");
        // A built-in: the next program to run is the next line's.
        shell.send("echo << A\r");
        ASSERT_TRUE(shell.expect("> "));
        run_line(shell, "A");
        run_line(shell, "stty -a > after_builtin");
        shell.send("stty -a > after_program | cat << A\r");
        ASSERT_TRUE(shell.expect("> "));
        run_line(shell, "A");
        EXPECT_EQ(dir.read("after_builtin"), dir.read("found"));
        EXPECT_EQ(dir.read("after_program"), dir.read("found"));
        shell.send("exit 0\r");
        EXPECT_EQ(shell.wait_exit(), 0);
    }
}

// A pasted document line of 1 MiB reaches the document whole (the terminal's own line mode keeps
// 4095 bytes of a line). It goes in pieces, each echoed before the next is sent, from the
// document's prompt on: the command line holds "> " itself, and bytes sent while the terminal is
// still in the user's line mode, between the command line and the document, would meet that
// limit.
TEST(TerminalDocuments, ALineOfAMebibyteReachesTheDocument) {
    e2e::TempDir dir;
    e2e::Options options;
    options.cwd = dir.path();
    e2e::PtySession shell(options);
    ASSERT_TRUE(shell.expect(shell.prompt()));
    shell.send("cat << E > doc\r");
    ASSERT_TRUE(shell.expect("cat << E > doc\r\n> "));
    const std::string line(1 << 20, 'x');
    constexpr size_t kChunk = 65536;
    for (size_t at = 0; at < line.size(); at += kChunk) {
        ASSERT_TRUE(shell.send(line.substr(at, kChunk)));
        ASSERT_TRUE(shell.expect(line.substr(at, kChunk), 60000));
    }
    shell.send("\rE\r");
    ASSERT_TRUE(shell.expect("> E\r\n" + shell.prompt(), 60000));
    EXPECT_EQ(dir.read("doc"), line + "\n");
    shell.send("exit 0\r");
    EXPECT_EQ(shell.wait_exit(), 0);
}

// The terminal goes away (its other end closed) while the shell reads it: that is a read error
// like any other, reported, and the shell ends with status 1, at the prompt as inside a
// here-document.
struct GoneCase {
    const char *name;
    const char *typed;
    long sleeping_in;
};

constexpr GoneCase kGoneCases[] = {
    {"at the prompt", "", kPselect6},
    {"at a here-document prompt", "cat << E\r", kRead},
};

TEST(TerminalGone, IsAReadErrorReportedWithStatusOne) {
    for (const GoneCase &c : kGoneCases) {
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
        ASSERT_TRUE(wait_until_in(pid, c.sleeping_in));
        close(master);
        EXPECT_EQ(e2e::wait_for_end(pid, 5000), 1);
        EXPECT_EQ(dir.read("err"), "tarvoline: cannot read input: Input/output error\n");
    }
}

}  // namespace
