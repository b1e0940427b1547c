// Without a terminal, the shell reads each line as text and writes the prompt and the echo of a
// plain line itself instead of leaving them to Readline's redisplay. Readline's own display of
// that text is the oracle: each input runs in two fresh processes, one with the shell's display
// and one with Readline's, and every byte they write must be the same.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <readline/history.h>
#include <readline/readline.h>

#include <gtest/gtest.h>

#include "input/input.h"
#include "test_support.h"

// Readline's redisplay, counted: calls from the shell and from inside Readline land here first.
int redisplays = 0;

extern "C" void rl_redisplay(void) {
    ++redisplays;
    static auto *const real = reinterpret_cast<void (*)(void)>(dlsym(RTLD_NEXT, "rl_redisplay"));
    real();
}

namespace {

enum class Feed { file, pipe };

struct Setting {
    const char *term;     // null: TERM unset
    const char *columns;  // COLUMNS
    const char *locale;
    const char *inputrc;  // text of the inputrc, or null for none
    Feed feed;
};

// Reads lines as the shell's loop does, the display going to `out`; with `oracle`, Readline
// draws every line itself. Ends with the number of Readline redisplays as its status.
[[noreturn]] void read_lines(const std::string &input, const char *prompt, const Setting &setting,
                             bool oracle, int out, const std::string &dir) {
    if (setting.term)
        setenv("TERM", setting.term, 1);
    else
        unsetenv("TERM");
    setenv("COLUMNS", setting.columns, 1);
    setenv("LC_ALL", setting.locale, 1);
    const std::string inputrc = dir + "/inputrc";
    if (setting.inputrc) {
        FILE *rc = fopen(inputrc.c_str(), "w");
        if (!rc) _exit(90);
        fputs(setting.inputrc, rc);
        fclose(rc);
        setenv("INPUTRC", inputrc.c_str(), 1);
    } else {
        setenv("INPUTRC", "/dev/null", 1);
    }
    if (setting.feed == Feed::file) {
        const std::string path = dir + (oracle ? "/in-oracle" : "/in-shell");
        FILE *in = fopen(path.c_str(), "w");
        if (!in) _exit(91);
        fwrite(input.data(), 1, input.size(), in);
        fclose(in);
        if (!freopen(path.c_str(), "r", stdin)) _exit(92);
    } else {
        int ends[2];
        if (pipe(ends) != 0) _exit(93);
        // Small inputs: the pipe holds them all, so the writer never waits.
        if (write(ends[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            _exit(94);
        close(ends[1]);
        dup2(ends[0], 0);
        close(ends[0]);
    }
    dup2(out, 1);
    close(out);
    tq_input_init();
    if (oracle) rl_redisplay_function = rl_redisplay;
    for (;;) {
        char *line = tq_input_readline(prompt);
        if (!line) break;
        free(line);
    }
    fflush(nullptr);
    // Kept below the status codes of the failures above (90 and up).
    _exit(redisplays < 80 ? redisplays : 80);
}

struct Display {
    std::string shown;
    int redisplays = -1;
};

Display display_of(const std::string &input, const char *prompt, const Setting &setting,
                   bool oracle) {
    const support::TempDir dir;
    support::Capture sink;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) read_lines(input, prompt, setting, oracle, sink.fd(), dir.path());
    int status = 0;
    waitpid(child, &status, 0);
    Display display;
    display.shown = sink.take();
    if (WIFEXITED(status) && WEXITSTATUS(status) < 90)
        display.redisplays = WEXITSTATUS(status);
    else
        display.shown += "<child ended with status " + std::to_string(status) + ">";
    return display;
}

struct Case {
    const char *name;
    std::string input;
    const char *prompt;
};

const std::string kLong(300, 'x');

// Bytes 0x01 to 0x1f but the newline, and DEL.
std::string controls() {
    std::string bytes;
    for (int c = 1; c < 0x20; ++c)
        if (c != '\n') bytes += static_cast<char>(c);
    return bytes + '\x7f';
}
const std::string kControls = controls();

// Lines of 16 bytes with a byte that is not printable at each offset up to past the first eight,
// and the printable ones next to it (0x20, 0x7e): the shell tests a line eight bytes at a time.
// (Few enough lines for the count of Readline's redisplays to stay below the status codes.)
std::string odd_bytes_at_every_offset() {
    std::string lines;
    for (const char odd : {'\x1f', '\x7f', '\x80'}) {
        for (size_t at = 0; at < 10; ++at) {
            std::string line(16, at % 2 ? ' ' : '~');
            line[at] = odd;
            lines += line + "\n";
        }
    }
    return lines + std::string(16, '~') + "\n" + std::string(24, ' ') + "x\n";
}

const Case kCases[] = {
    {"plain lines, an empty one among them", "echo hi\n\necho a b  c\nexit 3\n", "/tmp$ "},
    {"lines around the width: 40 columns, a 3-byte prompt",
     std::string(34, 'a') + "\n" + std::string(35, 'b') + "\n" + std::string(36, 'c') + "\n" +
         std::string(37, 'd') + "\n" + std::string(38, 'e') + "\n" + std::string(45, 'f') + "\n",
     "p$ "},
    {"a line wider than the screen between plain ones", "short\n" + kLong + "\nafter\n", "> "},
    {"bytes that would be editing keys between plain lines",
     "one\nab\x01"
     "cd\nabc\x7f\x7f"
     "d\nx\x1b[Dy\nk\x0b\nlast\n",
     "$ "},
    {"a carriage return and a tab", "a\r\nb\tc\nd\n", "$ "},
    {"every control byte but the newline", kControls + "\nafter\n", "$ "},
    {"escape sequences: a colour, a bracketed paste, the Up key",
     "\x1b[31mred\n\x1b[200~pasted\nnext\x1b[201~\n\x1b[A\n\x1b\nend\n", "$ "},
    {"tabs up to and past the width", "\t\t\t\tx\na\tb\tc\td\te\n" + std::string(30, 'a') + "\tz\n",
     "p$ "},
    {"a byte that is not printable at every offset", odd_bytes_at_every_offset(), "$ "},
    {"a control byte at the last column", std::string(36, 'a') + "\x01\nb\n", "p$ "},
    {"bytes from 0x80 up", "caf\xc3\xa9\nplain\n\xff\n", "$ "},
    {"a last line without a newline", "first\nend of input", "$ "},
    {"a prompt with bytes that are not printable", "echo\n", "\x01x\x02$ "},
    {"a prompt over two lines", "echo\nls\n", "top\nbottom$ "},
    {"a prompt wider than the screen", "echo\n", "a very long prompt that is wider than forty "},
    {"an empty prompt", "echo\n\n", ""},
};

const Setting kSettings[] = {
    {"dumb", "40", "C", nullptr, Feed::file},
    {"dumb", "40", "C", nullptr, Feed::pipe},
    {"xterm", "40", "C.UTF-8", nullptr, Feed::file},
    {"vt100", "40", "C", nullptr, Feed::pipe},
    {nullptr, "40", "C", nullptr, Feed::file},
    {"dumb", "40", "C", "set editing-mode vi\n", Feed::file},
    {"xterm", "40", "C", "set show-mode-in-prompt on\nset editing-mode vi\n", Feed::file},
    {"dumb", "40", "C", "set horizontal-scroll-mode on\n", Feed::pipe},
    {"dumb", "40", "C", "set blink-matching-paren on\n", Feed::file},
};

TEST(InputDisplay, SameBytesAsReadlinesOwnDisplay) {
    for (const Setting &setting : kSettings) {
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(c.name) + " / TERM=" + (setting.term ? setting.term : "-") +
                         " LC_ALL=" + setting.locale +
                         (setting.feed == Feed::pipe ? " pipe" : " file") +
                         (setting.inputrc ? std::string(" inputrc: ") + setting.inputrc : ""));
            const Display oracle = display_of(c.input, c.prompt, setting, true);
            const Display shown = display_of(c.input, c.prompt, setting, false);
            EXPECT_FALSE(oracle.shown.empty());
            EXPECT_EQ(shown.shown, oracle.shown);
        }
    }
}

// The comparison above tests the shell's own display only if it is used: plain lines never reach
// Readline's redisplay, a line with a control byte does.
TEST(InputDisplay, OnlyLinesThatAreNotPlainReachReadline) {
    const Setting setting = {"dumb", "80", "C", nullptr, Feed::file};
    const Display plain = display_of("echo\nls -l\n", "$ ", setting, false);
    EXPECT_EQ(plain.shown, "$ echo\n$ ls -l\n$ ");
    EXPECT_EQ(plain.redisplays, 0);
    const Display oracle = display_of("echo\nls -l\n", "$ ", setting, true);
    EXPECT_GT(oracle.redisplays, 3);
    const Display edited = display_of(
        "ab\x01"
        "c\nls\n",
        "$ ", setting, false);
    EXPECT_GT(edited.redisplays, 2);
}

// Without a terminal each line is its bytes (a NUL byte dropped, nothing else changed), whatever
// the inputrc binds, and the history keeps none of them: nobody can browse it, and a long script
// must not make the shell grow.
TEST(InputText, LinesAreTheirBytesAndTheHistoryStaysEmpty) {
    const std::vector<std::string> lines = {"plain",  "a\tb",        kControls, "\x1b[200~x", "",
                                            "\x1b[A", "caf\xc3\xa9", "a\rb",    "x"};
    std::string input;
    for (const std::string &line : lines)
        input += line + "\n";
    input.insert(input.find('x'), 1, '\0');
    for (const Feed feed : {Feed::file, Feed::pipe}) {
        SCOPED_TRACE(feed == Feed::pipe ? "pipe" : "file");
        const support::TempDir dir;
        const std::string inputrc = dir.file("inputrc");
        FILE *rc = fopen(inputrc.c_str(), "w");
        ASSERT_NE(rc, nullptr);
        fputs("\"x\": \"y\"\n\"\\C-j\": backward-char\n", rc);
        fclose(rc);
        const std::string path = dir.file("in");
        FILE *in = fopen(path.c_str(), "w");
        ASSERT_NE(in, nullptr);
        fwrite(input.data(), 1, input.size(), in);
        fclose(in);
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            setenv("INPUTRC", inputrc.c_str(), 1);
            setenv("TERM", "dumb", 1);
            setenv("COLUMNS", "80", 1);
            if (feed == Feed::file) {
                if (!freopen(path.c_str(), "r", stdin)) _exit(90);
            } else {
                int ends[2];
                if (pipe(ends) != 0) _exit(91);
                if (write(ends[1], input.data(), input.size()) !=
                    static_cast<ssize_t>(input.size()))
                    _exit(92);
                close(ends[1]);
                dup2(ends[0], 0);
                close(ends[0]);
            }
            if (!freopen("/dev/null", "w", stdout)) _exit(93);
            tq_input_init();
            size_t index = 0;
            while (char *line = tq_input_readline("$ ")) {
                const bool same = index < lines.size() && lines[index] == line;
                free(line);
                if (!same) _exit(10 + static_cast<int>(index));
                ++index;
            }
            if (index != lines.size()) _exit(40);
            _exit(history_length == 0 ? 0 : 50);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // 10 + n: line n differed; 40: lines missing; 50: the history kept lines.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
