/*
 * Drives a shell on a pseudo-terminal through one table row: run_row prepares the directory, files
 * and environment, starts the session and hands the steps in order to run_step. The builder
 * functions only pack an action, texts, a number and a time into a Step; nothing happens until
 * run_step switches on the action. What outlives a step (the mark, the program found, the held
 * terminal) sits in Run, so a step that sets it must precede those that use it. A failed
 * comparison usually lets the row go on, while a wait that fails or a missing prerequisite ends
 * it.
 */
#include "pty_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "harness.h"
#include "support/prompt.h"

namespace e2e::pty {

namespace {

// `text` with every '@' standing for `dir`; the text may hold NUL bytes.
std::string expand(const std::string &text, const std::string &dir) {
    // There is no escape for a literal '@': one in typed input, expected text or a file name
    // becomes the directory as well.
    std::string out = text;
    run_files::replace_all(out, "@", dir);
    return out;
}

// A field of /proc/PID/status ("SigIgn", "SigBlk", ...) read as a mask of signals.
unsigned long long signal_mask(int pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon is part of the comparison, so a field whose name merely begins with `field`
        // does not match. The value is hexadecimal, and strtoull skips the tab before it.
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 16);
    }
    ADD_FAILURE() << "no " << field << " for " << pid;
    // With all bits set, a caller that expects a bit to be clear fails too, instead of passing on
    // a field that was not read.
    return ~0ULL;
}

// The foreground process group of the terminal of `pid`, from /proc/PID/stat.
long foreground_group(int pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    std::getline(stat_file, content);
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    // The state is a letter and is read as a string; the four numbers after it are read only to
    // reach the sixth field, the foreground group.
    std::string state;
    long parent = 0, group = 0, session = 0, tty = 0, foreground = 0;
    fields >> state >> parent >> group >> session >> tty >> foreground;
    return foreground;
}

// The shell's terminal, opened through its standard input, so its modes can still be read after
// the shell has ended.
class TerminalOf {
  public:
    // Must run while the shell is alive, since /proc/PID/fd goes away with the process; the
    // descriptor obtained here stays usable afterwards. O_NOCTTY keeps the terminal from becoming
    // the test's own controlling terminal, and O_CLOEXEC keeps the descriptor out of programs
    // started later.
    explicit TerminalOf(int pid) {
        const std::string path = "/proc/" + std::to_string(pid) + "/fd/0";
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << path;
    }
    ~TerminalOf() {
        if (fd_ >= 0) close(fd_);
    }
    // The object owns its descriptor; a copy would close the same number a second time.
    TerminalOf(const TerminalOf &) = delete;
    TerminalOf &operator=(const TerminalOf &) = delete;

    tcflag_t local_modes() const {
        // Zeroed first, so that a failed tcgetattr, once reported, yields no flags rather than
        // indeterminate ones.
        struct termios mode {};
        EXPECT_EQ(tcgetattr(fd_, &mode), 0);
        return mode.c_lflag;
    }

  private:
    int fd_ = -1;
};

// What a terminal of the xterm family shows after `bytes`, for the controls Readline sends it.
// Rows are kept without their trailing blanks and never wrap (the harness gives Readline a very
// wide screen). A control the model does not know fails the test rather than being skipped.
class Screen {
  public:
    // Replays the whole output from an empty screen with the cursor at row 0, column 0. Carriage
    // return changes only the column and newline only the row, so it takes both to reach the start
    // of the next line.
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
                // escape returns the last byte it used, and the loop's own increment then steps
                // past it.
                at = escape(bytes, at);
            } else if (c >= 0x20 && c != 0x7f) {
                // The cursor may stand beyond the end of the row, so the gap is filled with blanks
                // first; inside the row the old character is overwritten. With "ab" and column 4,
                // writing 'x' gives "ab  x". A byte counts as one column, so a two-byte UTF-8
                // character advances the cursor by two.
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
        // For a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
        // row is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    size_t cursor_row() const { return row_; }
    size_t cursor_col() const { return col_; }

  private:
    // Creates the rows down to the cursor on first use, which lets the movement cases change row_
    // without touching rows_. The reference holds only until rows_ grows again.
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
            // Only the escape byte itself is consumed, so the bytes after it are drawn as ordinary
            // text once the failure is recorded.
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
            // Pointing at the last byte ends the constructor's loop.
            return bytes.size() - 1;
        }
        const char final_byte = bytes[end];
        // Bracketed paste and meta key modes change nothing on the screen.
        if (private_mode && (final_byte == 'h' || final_byte == 'l')) return end;
        // A missing number means 1. strtoul stops at a ';', so of "3;4" only the 3 is used.
        const size_t count = digits.empty() ? 1 : std::strtoul(digits.c_str(), nullptr, 10);
        switch (final_byte) {
            case 'K':
                // The test matters: resizing a row that is shorter than the cursor's column would
                // lengthen it with NUL bytes.
                if (line().size() > col_) line().resize(col_);
                break;
            case 'A':
                // Stops at the top row. The counters are unsigned, so going up 5 from row 2
                // without this check would wrap to a huge index.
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
                // Pushes the rest of the row right without moving the cursor. At or past the row's
                // end there is nothing to push, and an insert past the end would throw.
                if (line().size() > col_) line().insert(col_, count, ' ');
                break;
            case 'P':
                // Closes the gap from the right with the cursor in place; a count larger than what
                // is left removes just the rest of the row.
                if (line().size() > col_) line().erase(col_, count);
                break;
            default:
                ADD_FAILURE() << "screen: unknown sequence ESC [" << digits << final_byte;
        }
        return end;
    }

    std::vector<std::string> rows_;
    // Both positions count from 0 and may lie outside the text held in rows_, because cursor
    // movement alone stores nothing.
    size_t row_ = 0;
    size_t col_ = 0;
};

// Makes a comparison independent of column layout and order, yet not of repetition: "b a b"
// becomes a, b, b.
std::vector<std::string> sorted_words(const std::string &text) {
    std::istringstream words(text);
    std::vector<std::string> names;
    for (std::string word; words >> word;)
        names.push_back(word);
    std::sort(names.begin(), names.end());
    return names;
}

// What a row's steps work on.
struct Run {
    // A reference only: run_row owns the session, which must outlive this object.
    PtySession &shell;
    std::string dir;
    // An offset into the session's whole output, not into what is still pending.
    size_t mark = 0;
    // A process id once a program step has found one; until then -1, which must never reach kill.
    int program = -1;
    std::unique_ptr<TerminalOf> terminal;

    std::string file(const std::string &name) const { return read_file(dir + "/" + name); }
    bool exists(const std::string &name) const {
        return access((dir + "/" + name).c_str(), F_OK) == 0;
    }
};

// Builds the trace text shown with a failure. It uses the step as written, so '@' appears
// unexpanded here.
std::string describe(const Step &step) {
    // Indexed by the numeric value of Act, so the names must follow the order of the enumerators.
    constexpr const char *kNames[] = {"send",
                                      "expect",
                                      "rest_is",
                                      "settle",
                                      "count_is",
                                      "mark",
                                      "since_mark_is",
                                      "listing_since_mark",
                                      "cursor_row_is",
                                      "transcript_is",
                                      "exits",
                                      "sleeps_in",
                                      "signal_shell",
                                      "program",
                                      "program_signals_default",
                                      "signal_program",
                                      "foreground_is_shell",
                                      "hold_terminal",
                                      "modes_have",
                                      "modes_lack",
                                      "paste_mode_left_off",
                                      "no_sanitizer_report",
                                      "file_exists",
                                      "no_file",
                                      "file_is",
                                      "file_has",
                                      "files_equal"};
    // Catches a missing or surplus name as long as files_equal is the last enumerator; two names
    // in the wrong order would still compile.
    static_assert(std::size(kNames) == static_cast<size_t>(Act::files_equal) + 1,
                  "a name for each Act");
    std::string text = kNames[static_cast<int>(step.act)];
    // A long text (a pasted line) is named by its start.
    constexpr size_t kShown = 80;
    if (!step.text.empty()) {
        // The cut comes before visible, so the limit counts raw bytes and a pasted line of
        // megabytes is not converted in full.
        text += " \"" + visible(step.text.substr(0, kShown)) + "\"";
        if (step.text.size() > kShown) text += "... (" + std::to_string(step.text.size()) + ")";
    }
    if (!step.other.empty()) text += " \"" + visible(step.other.substr(0, kShown)) + "\"";
    // Zero is taken as "no number", so exits(0) is described simply as "exits".
    if (step.number != 0) text += " " + std::to_string(step.number);
    return text;
}

// Carries out one step; false, reported, when what it waits for did not come and the row can
// go no further.
bool run_step(Run &run, const Step &step) {
    PtySession &shell = run.shell;
    const std::string text = expand(step.text, run.dir);
    const std::string other = expand(step.other, run.dir);
    switch (step.act) {
        case Act::send:
            return shell.send(text);
        case Act::expect:
            if (shell.expect(text, step.ms)) return true;
            ADD_FAILURE() << "never came: \"" << visible(text) << "\"\nthe shell wrote: \""
                          << visible(shell.all_output()) << "\"";
            return false;
        case Act::rest_is:
            EXPECT_EQ(visible(shell.pending(step.ms)), visible(text))
                << "the shell wrote: \"" << visible(shell.all_output()) << "\"";
            return true;
        case Act::settle:
            // The returned text is dropped; the call is made for the wait alone.
            shell.pending(step.ms);
            return true;
        case Act::count_is:
            // Counts over everything written since the session began, regardless of the mark.
            EXPECT_EQ(run_files::count_of(shell.all_output(), text),
                      static_cast<size_t>(step.number))
                << "\"" << visible(text) << "\" in \"" << visible(shell.all_output()) << "\"";
            return true;
        case Act::mark:
            run.mark = shell.matched();
            return true;
        case Act::since_mark_is: {
            const std::string &all = shell.all_output();
            // The last prompt closes the range, so output holding several prompts after the mark
            // is compared with the earlier ones included.
            const size_t to = all.rfind(shell.prompt());
            EXPECT_TRUE(to != std::string::npos && to >= run.mark) << visible(all);
            // EXPECT_TRUE does not leave the function, so this return is what keeps the unsigned
            // subtraction below from wrapping.
            if (to == std::string::npos || to < run.mark) return true;
            EXPECT_EQ(visible(all.substr(run.mark, to - run.mark)), visible(text));
            return true;
        }
        case Act::listing_since_mark: {
            // Waiting for the prompt first ensures that the listing has been written in full
            // before it is cut out of the output.
            if (!shell.expect(shell.prompt())) {
                ADD_FAILURE() << "no prompt after the listing: \"" << visible(shell.all_output())
                              << "\"";
                return false;
            }
            const std::string &all = shell.all_output();
            // The listing starts at the first line end after the mark, which leaves out the
            // remainder of the line being typed. For "ls\r\nb a\r\n" and then the prompt, the
            // words compared are a and b.
            const size_t from = all.find("\r\n", run.mark);
            const size_t to = all.find(shell.prompt(), run.mark);
            if (from >= to) {
                ADD_FAILURE() << "no listing before the prompt: \"" << visible(all) << "\"";
                return false;
            }
            EXPECT_EQ(sorted_words(all.substr(from, to - from)), sorted_words(text))
                << visible(all);
            return true;
        }
        case Act::cursor_row_is: {
            const Screen screen(shell.all_output());
            EXPECT_EQ(screen.row(screen.cursor_row()), text) << visible(shell.all_output());
            // `other` is a text whose length gives the column, counted after '@' is expanded: with
            // the directory /tmp/x, "@$ ec" puts the cursor at column 10.
            EXPECT_EQ(screen.cursor_col(), other.size());
            return true;
        }
        case Act::transcript_is: {
            std::string written = shell.all_output();
            // A terminal normally turns each newline into CR NL, so the pairs are folded to let
            // rows use plain newlines. Other control bytes stay and must match.
            run_files::replace_all(written, "\r\n", "\n");
            EXPECT_EQ(written, text);
            return true;
        }
        case Act::exits: {
            const int status = shell.wait_exit(step.ms);
            EXPECT_EQ(status, step.number)
                << "the shell wrote: \"" << visible(shell.all_output()) << "\"";
            // Unlike the plain comparisons, a wrong status ends the row, so later steps can rely
            // on the shell having ended as expected.
            return status == step.number;
        }
        case Act::sleeps_in:
            if (wait_until_in(shell.pid(), step.number)) return true;
            ADD_FAILURE() << "the shell never slept in system call " << step.number << " (it is in "
                          << sleeping_in(shell.pid()) << ")";
            return false;
        case Act::signal_shell:
            if (kill(shell.pid(), static_cast<int>(step.number)) == 0) return true;
            ADD_FAILURE() << "kill " << step.number << " " << shell.pid();
            return false;
        case Act::program:
            run.program = child_running(shell.pid(), text);
            if (run.program > 0) return true;
            ADD_FAILURE() << text << " never ran; the shell wrote \"" << visible(shell.all_output())
                          << "\"";
            return false;
        case Act::program_signals_default:
            for (int sig = 1; sig <= 64; ++sig) {
                // Bit sig - 1 stands for signal sig, both in the step's number and in the /proc
                // masks; SIGINT, signal 2, is the bit of value 2.
                if (!((static_cast<unsigned long>(step.number) >> (sig - 1)) & 1UL)) continue;
                SCOPED_TRACE(std::string("signal ") + strsignal(sig));
                // A signal has its default effect only when it is neither ignored, blocked nor
                // caught, so its bit must be clear in all three masks.
                for (const char *field : {"SigIgn", "SigBlk", "SigCgt"})
                    EXPECT_FALSE((signal_mask(run.program, field) >> (sig - 1)) & 1ULL) << field;
            }
            return true;
        case Act::signal_program:
            // The check on the id is essential: kill with -1 would signal every process the test
            // is permitted to signal.
            if (run.program > 0 && kill(run.program, static_cast<int>(step.number)) == 0)
                return true;
            ADD_FAILURE() << "no program to signal";
            return false;
        case Act::foreground_is_shell:
            EXPECT_EQ(foreground_group(shell.pid()), getpgid(shell.pid()))
                << visible(shell.all_output());
            return true;
        case Act::hold_terminal:
            // Belongs before the step that waits for the shell's end, because the terminal is
            // reached through the live process. A second hold replaces the first and closes its
            // descriptor.
            run.terminal = std::make_unique<TerminalOf>(shell.pid());
            return true;
        case Act::modes_have:
        case Act::modes_lack: {
            if (!run.terminal) {
                ADD_FAILURE() << "no terminal held (hold_terminal)";
                return false;
            }
            const tcflag_t flags = static_cast<tcflag_t>(step.number);
            // True only when every requested flag is set. modes_lack expects the opposite, so with
            // several flags a single cleared one satisfies it; to require that each is off, use a
            // step per flag.
            const bool has_all = (run.terminal->local_modes() & flags) == flags;
            EXPECT_EQ(has_all, step.act == Act::modes_have);
            return true;
        }
        case Act::paste_mode_left_off: {
            const std::string &out = shell.all_output();
            // Bracketed paste is never left on (the shell keeps it off, so a paste runs line by
            // line).
            const size_t paste_on = out.rfind("\x1b[?2004h");
            if (paste_on != std::string::npos) {
                // Checking after the last switch-on is enough, as a later switch-off also covers
                // the earlier ones.
                EXPECT_NE(out.find("\x1b[?2004l", paste_on), std::string::npos) << visible(out);
            }
            return true;
        }
        case Act::no_sanitizer_report:
            for (const char *report : kSanitizerMarks)
                EXPECT_EQ(shell.all_output().find(report), std::string::npos)
                    << visible(shell.all_output());
            return true;
        case Act::file_exists:
            EXPECT_TRUE(run.exists(text)) << text;
            return true;
        case Act::no_file:
            EXPECT_FALSE(run.exists(text)) << text;
            return true;
        case Act::file_is:
            EXPECT_EQ(visible(run.file(text)), visible(other)) << text;
            return true;
        case Act::file_has:
            EXPECT_NE(run.file(text).find(other), std::string::npos)
                << text << ": " << run.file(text);
            return true;
        case Act::files_equal:
            EXPECT_EQ(run.file(text), run.file(other)) << text << " and " << other;
            return true;
    }
    // Every case above returns, so only a value without a case arrives here, and it ends the row.
    return false;
}

}  // namespace

// The left operand is taken by value, so a temporary in a chain of additions can be moved in
// rather than copied; the right one is left unchanged.
Steps operator+(Steps first, const Steps &then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

Step send(const std::string &bytes) {
    return {Act::send, bytes};
}
// The wait travels in the step's last field, ms, which run_step passes on to the session; for
// rest_is and settle the same field holds the quiet time.
Step expect(const std::string &text, int timeout_ms) {
    return {Act::expect, text, "", 0, timeout_ms};
}
Step rest_is(const std::string &text, int quiet_ms) {
    return {Act::rest_is, text, "", 0, quiet_ms};
}
Step nothing_more() {
    return rest_is("");
}
Step settle(int quiet_ms) {
    return {Act::settle, "", "", 0, quiet_ms};
}
Step count_is(const std::string &text, long count) {
    return {Act::count_is, text, "", count};
}
Step mark() {
    return {Act::mark};
}
Step since_mark_is(const std::string &text) {
    return {Act::since_mark_is, text};
}
Step listing_since_mark(const std::string &names) {
    return {Act::listing_since_mark, names};
}
Step cursor_row_is(const std::string &row, const std::string &cursor_after) {
    return {Act::cursor_row_is, row, cursor_after};
}
Step transcript_is(const std::string &text) {
    return {Act::transcript_is, text};
}
Step exits(int status, int timeout_ms) {
    return {Act::exits, "", "", status, timeout_ms};
}
Step sleeps_in(long call) {
    return {Act::sleeps_in, "", "", call};
}
Step signal_shell(int sig) {
    return {Act::signal_shell, "", "", sig};
}
Step program(const std::string &path) {
    return {Act::program, path};
}
// Packs the signals into the step's single number: {2, 15} gives 2 + 16384 = 16386. Repeats make
// no difference, and an empty list yields a step that checks nothing.
Step program_signals_default(const std::vector<int> &signals) {
    long mask = 0;
    for (const int sig : signals)
        mask |= 1L << (sig - 1);
    return {Act::program_signals_default, "", "", mask};
}
Step signal_program(int sig) {
    return {Act::signal_program, "", "", sig};
}
Step foreground_is_shell() {
    return {Act::foreground_is_shell};
}
Step hold_terminal() {
    return {Act::hold_terminal};
}
Step modes_have(unsigned long flags) {
    // The flags pass through the signed number field and are cast back to tcflag_t in run_step.
    return {Act::modes_have, "", "", static_cast<long>(flags)};
}
Step modes_lack(unsigned long flags) {
    return {Act::modes_lack, "", "", static_cast<long>(flags)};
}
Step paste_mode_left_off() {
    return {Act::paste_mode_left_off};
}
Step no_sanitizer_report() {
    return {Act::no_sanitizer_report};
}
Step file_exists(const std::string &name) {
    return {Act::file_exists, name};
}
Step no_file(const std::string &name) {
    return {Act::no_file, name};
}
Step file_is(const std::string &name, const std::string &content) {
    return {Act::file_is, name, content};
}
Step file_has(const std::string &name, const std::string &text) {
    return {Act::file_has, name, text};
}
Step files_equal(const std::string &name, const std::string &other) {
    return {Act::files_equal, name, other};
}

Steps run_line(const std::string &line) {
    // Enter sends a carriage return on a terminal, hence "\r". Waiting for the next prompt keeps
    // the following step from typing while the command still runs.
    return {send(line + "\r"), expect("@$ ")};
}

// GoogleTest finds this function through the argument's namespace and prints a row by its name
// instead of dumping its bytes.
void PrintTo(const Row &row, std::ostream *out) {
    *out << row.name;
}

// An empty `cwd` selects a fresh scratch directory; otherwise the shell starts in `cwd` and the
// row's files are written there.
void run_row(const Row &row, const std::string &cwd) {
    // GTEST_SKIP returns from this function only, so a caller with code after run_row still
    // executes it.
    if (!row.needs.empty() && access(row.needs.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs " << row.needs;
    // Declared before the session, so it is destroyed after it and the directory outlasts the
    // shell's session object.
    TempDir scratch;
    Options options;
    options.cwd = cwd.empty() ? scratch.path() : cwd;
    for (const File &file : row.files) {
        const std::string path = options.cwd + "/" + file.name;
        run_files::write_file(path, file.content);
        // Sets the mode explicitly, so it does not depend on the umask of whoever runs the tests.
        chmod(path.c_str(), 0644);
    }
    // The environment has to be ready before the shell exists, so '@' becomes options.cwd here,
    // whereas the steps use the directory taken from the prompt. The two can differ when the path
    // goes through a symbolic link.
    for (const std::string &entry : row.env)
        options.env.push_back(expand(entry, options.cwd));
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across fork and exec. Ignoring SIGHUP just while the session
    // is constructed passes that on to the shell, and the old action is then restored for the test
    // process.
    if (row.sighup_ignored) sigaction(SIGHUP, &ignore, &previous);
    PtySession shell(options);
    if (row.sighup_ignored) sigaction(SIGHUP, &previous, nullptr);
    // The prompt names the directory as getcwd reports it.
    const std::string &prompt = shell.prompt();
    // Removing the fixed ending leaves the directory: if the prompt is "/tmp/x$ " and the ending
    // "$ ", dir is "/tmp/x", so "@$ " in a step expands to the prompt again.
    Run run{shell, prompt.substr(0, prompt.size() - std::strlen(support::kPromptEnd)), 0, -1,
            nullptr};
    for (size_t at = 0; at < row.steps.size(); ++at) {
        // The trace lasts for one pass of the loop, so a failure inside run_step is reported with
        // its own step, counted from 1.
        SCOPED_TRACE("step " + std::to_string(at + 1) + ", " + describe(row.steps[at]));
        if (!run_step(run, row.steps[at])) break;
    }
}

}  // namespace e2e::pty
