// Without a terminal the shell reads each line as text and draws the prompt and the line itself,
// as Readline would. Readline's own drawing is the oracle: each input runs in two fresh
// processes, one reading through the shell's reader and one through Readline set up as the shell
// once set it up (its own display function installed for the start-up, so no terminal database,
// then Readline's redisplay, the text handed over whole in the pre-input hook and accepted by a
// newline), and every byte they write must be the same.
//
// Readline 8.2 reads past its buffers on some of these inputs (long lines whose window ends past
// a buffer, a narrow screen); in the sanitizer build such a case is skipped with a message when
// the oracle is the one reported, while the shell's side must be clean for every input.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <readline/history.h>
#include <readline/readline.h>

#include <gtest/gtest.h>

#include "input/input.h"
#include "readline_adapter/readline_adapter.h"
#include "support/table_row.h"
#include "test_support.h"

// Readline's entry points, counted: the shell's side must never reach them without a terminal.
int readline_calls = 0;
int redisplays = 0;

extern "C" void rl_redisplay(void) {
    ++redisplays;
    static auto *const real = reinterpret_cast<void (*)(void)>(dlsym(RTLD_NEXT, "rl_redisplay"));
    real();
}

extern "C" char *readline(const char *prompt) {
    ++readline_calls;
    static auto *const real =
        reinterpret_cast<char *(*)(const char *)>(dlsym(RTLD_NEXT, "readline"));
    return real(prompt);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

enum class Feed { file, pipe };

struct Setting {
    const char *term;     // null: TERM unset
    const char *columns;  // COLUMNS, null: unset
    const char *locale;
    const char *inputrc;  // text of the inputrc, or null for none
    Feed feed;
};

std::string describe(const Setting &setting) {
    return std::string("TERM=") + (setting.term ? setting.term : "-") +
           " COLUMNS=" + (setting.columns ? setting.columns : "-") + " LC_ALL=" + setting.locale +
           (setting.feed == Feed::pipe ? " pipe" : " file") +
           (setting.inputrc ? std::string(" inputrc: ") + setting.inputrc : "");
}

// Written after each line by both sides when the lines are compared one by one; the display
// never holds a NUL byte.
const std::string kSeparator("\0<line>\0", 8);

// The environment, the init file and standard input of a child.
void set_up_child(const std::string &input, const Setting &setting, const std::string &dir,
                  const char *name) {
    if (setting.term)
        setenv("TERM", setting.term, 1);
    else
        unsetenv("TERM");
    if (setting.columns)
        setenv("COLUMNS", setting.columns, 1);
    else
        unsetenv("COLUMNS");
    unsetenv("LINES");
    setenv("LC_ALL", setting.locale, 1);
    const std::string inputrc = dir + "/inputrc-" + name;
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
        const std::string path = dir + "/in-" + name;
        FILE *in = fopen(path.c_str(), "w");
        if (!in) _exit(91);
        fwrite(input.data(), 1, input.size(), in);
        fclose(in);
        if (!freopen(path.c_str(), "r", stdin)) _exit(92);
    } else {
        int ends[2];
        if (pipe(ends) != 0) _exit(93);
        // A child of its own fills the pipe, so inputs larger than it do not block.
        if (fork() == 0) {
            close(ends[0]);
            size_t done = 0;
            while (done < input.size()) {
                const ssize_t wrote = write(ends[1], input.data() + done, input.size() - done);
                if (wrote <= 0) _exit(1);
                done += static_cast<size_t>(wrote);
            }
            _exit(0);
        }
        close(ends[1]);
        dup2(ends[0], 0);
        close(ends[0]);
    }
}

// The lines Readline is handed: the bytes up to each newline, NUL bytes dropped (as the shell's
// reader drops them), and a last line without a newline.
std::vector<std::string> lines_of(const std::string &input) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (const char byte : input) {
        if (byte == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
        } else {
            open = true;
            if (byte != '\0') line += byte;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

// The oracle's hand-over: the text whole, then the newline that accepts it.
const std::string *oracle_text = nullptr;
bool oracle_accept = false;

int oracle_hand_text() {
    if (oracle_text) {
        if (!oracle_text->empty()) {
            rl_insert_text(oracle_text->c_str());
            rl_redisplay();
        }
        oracle_accept = true;
    }
    return 0;
}

int oracle_getc(FILE *) {
    if (!oracle_accept) return EOF;
    oracle_accept = false;
    return '\n';
}

void custom_display() {}

// After each line, the display of a Ctrl-C that came while the line ran: a newline and the prompt
// drawn again on a fresh line (Readline's own redraw on the oracle's side).
bool interrupt_after_each_line = false;

// Readline draws each line itself. `prompts` are used in turn (the last one again); with
// `separate`, each line's display ends with the separator and the end of input is not drawn.
[[noreturn]] void oracle_lines(const std::string &input, const std::vector<std::string> &prompts,
                               bool separate) {
    rl_readline_name = "tarvoline";
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_getc_function = oracle_getc;
    rl_pre_input_hook = oracle_hand_text;
    rl_redisplay_function = custom_display;
    rl_initialize();
    rl_variable_bind("enable-bracketed-paste", "off");
    for (const char *name : {"emacs", "vi-insert", "vi-command"}) {
        Keymap map = rl_get_keymap_by_name(name);
        if (map) rl_bind_key_in_map('\n', rl_newline, map);
    }
    rl_redisplay_function = rl_redisplay;
    const std::vector<std::string> lines = lines_of(input);
    size_t index = 0;
    for (;; ++index) {
        if (separate && index == lines.size()) break;
        oracle_text = index < lines.size() ? &lines[index] : nullptr;
        const std::string &prompt = prompts[index < prompts.size() ? index : prompts.size() - 1];
        char *line = readline(prompt.c_str());
        if (line && interrupt_after_each_line) {
            fputs("\n", stdout);
            rl_replace_line("", 0);
            rl_on_new_line();
            rl_redisplay();
        }
        fflush(stdout);
        if (separate && write(1, kSeparator.data(), kSeparator.size()) < 0) _exit(94);
        if (!line) break;
        free(line);
    }
    fflush(nullptr);
    _exit(readline_calls > 0 && redisplays > 0 ? 0 : 95);
}

// The shell's reader, the display going to standard output.
[[noreturn]] void shell_lines(const std::vector<std::string> &prompts, bool separate,
                              size_t count) {
    tq_readline_start();
    for (size_t index = 0;; ++index) {
        if (separate && index == count) break;
        const std::string &prompt = prompts[index < prompts.size() ? index : prompts.size() - 1];
        char *line = tq_input_readline(prompt.c_str());
        if (separate && write(1, kSeparator.data(), kSeparator.size()) < 0) _exit(94);
        if (!line) break;
        free(line);
        // What the SIGINT handler does when no here-document is being read.
        if (interrupt_after_each_line) tq_input_interrupt();
    }
    tq_input_flush();
    fflush(nullptr);
    // Readline never reads, draws or even starts a line without a terminal.
    _exit(readline_calls == 0 && redisplays == 0 ? 0 : 96);
}

struct Display {
    std::string shown;
    bool clean = false;             // the child ended as it should
    bool oracle_read_past = false;  // the sanitizer reported Readline reading past a buffer
};

Display display_of(const std::string &input, const std::vector<std::string> &prompts,
                   const Setting &setting, bool oracle, bool separate) {
    const support::TempDir dir;
    support::Capture sink;
    const std::string errors = dir.path() + "/errors";
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const char *name = oracle ? "oracle" : "shell";
        set_up_child(input, setting, dir.path(), name);
        dup2(sink.fd(), 1);
        if (!freopen(errors.c_str(), "w", stderr)) _exit(97);
        if (oracle) oracle_lines(input, prompts, separate);
        shell_lines(prompts, separate, lines_of(input).size());
    }
    int status = 0;
    waitpid(child, &status, 0);
    Display display;
    display.shown = sink.take();
    display.clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!display.clean) {
        FILE *report = fopen(errors.c_str(), "r");
        std::string text;
        if (report) {
            char chunk[4096];
            size_t got;
            while ((got = fread(chunk, 1, sizeof chunk, report)) > 0)
                text.append(chunk, got);
            fclose(report);
        }
        display.oracle_read_past = oracle && text.find("AddressSanitizer") != std::string::npos;
        display.shown += "<child ended with status " + std::to_string(status) + ">" + text;
    }
    return display;
}

// Bytes as C escapes, for the messages.
std::string escaped(const std::string &bytes) {
    std::string text;
    for (const char byte : bytes) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += byte;
        } else {
            char code[8];
            snprintf(code, sizeof code, "\\x%02x", c);
            text += code;
        }
    }
    return text;
}

std::vector<std::string> split(const std::string &shown) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at = shown.find(kSeparator); at != std::string::npos;
         at = shown.find(kSeparator, from)) {
        parts.push_back(shown.substr(from, at - from));
        from = at + kSeparator.size();
    }
    parts.push_back(shown.substr(from));
    return parts;
}

// Compares the two sides on one input; false when the case was skipped. With `separate`, the
// first line whose display differs is reported with its prompt and text.
bool compare(const std::string &input, const std::vector<std::string> &prompts,
             const Setting &setting, bool separate = false) {
    const Display shown = display_of(input, prompts, setting, false, separate);
    const Display oracle = display_of(input, prompts, setting, true, separate);
    EXPECT_TRUE(shown.clean) << escaped(shown.shown);
    if (kSanitized && oracle.oracle_read_past) return false;
    EXPECT_TRUE(oracle.clean) << escaped(oracle.shown);
    EXPECT_FALSE(oracle.shown.empty());
    if (!separate) {
        EXPECT_EQ(shown.shown, oracle.shown);
        return true;
    }
    const std::vector<std::string> lines = lines_of(input);
    const std::vector<std::string> ours = split(shown.shown);
    const std::vector<std::string> theirs = split(oracle.shown);
    EXPECT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        if (ours[i] == theirs[i]) continue;
        if (const char *dump = getenv("TQ_DISPLAY_DUMP")) {
            // The prompts and lines up to the one that differs, NUL-separated, for replaying.
            FILE *out = fopen(dump, "w");
            for (size_t j = 0; out && j <= i && j < lines.size(); ++j) {
                fwrite(prompts[j].data(), 1, prompts[j].size() + 1, out);
                fwrite(lines[j].data(), 1, lines[j].size() + 1, out);
            }
            if (out) fclose(out);
        }
        ADD_FAILURE() << "line " << i << "\n prompt: " << escaped(prompts[i])
                      << "\n   text: " << escaped(i < lines.size() ? lines[i] : "")
                      << "\n  shell: " << escaped(ours[i]) << "\n oracle: " << escaped(theirs[i]);
        break;
    }
    return true;
}

struct Case {
    const char *name;
    std::string input;
    std::string prompt;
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

std::string repeat(const std::string &piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Lines of every length from `from` to `to` bytes of `echo a...`.
std::string echo_lines(size_t from, size_t to) {
    std::string lines;
    for (size_t length = from; length <= to; ++length)
        lines += "echo " + std::string(length - 5, 'a') + "\n";
    return lines;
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
    {"tabs across the window's edge", repeat("ab\t", 40) + "\n" + repeat("\tx", 60) + "\n",
     "/tmp$ "},
    {"a byte that is not printable at every offset", odd_bytes_at_every_offset(), "$ "},
    {"a control byte at the last column", std::string(36, 'a') + "\x01\nb\n", "p$ "},
    {"bytes from 0x80 up", "caf\xc3\xa9\nplain\n\xff\n", "$ "},
    {"UTF-8 text cut by the window",
     repeat("caf\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 ", 30) + "\n" + repeat("\xe6\xbc\xa2", 50) +
         "x\n" + repeat("e\xcc\x81", 70) + "\n",
     "/tmp$ "},
    {"a last line without a newline", "first\nend of input", "$ "},
    {"a prompt with bytes that are not printable", "echo\n", "\x01x\x02$ "},
    {"a prompt over two lines", "echo\nls\n", "top\nbottom$ "},
    {"a prompt wider than the screen", "echo\n", "a very long prompt that is wider than forty "},
    {"a prompt wider than the screen, a long line after it", kLong + "\n",
     std::string(50, 'p') + "$ "},
    {"a prompt with control bytes", "echo\n" + kLong + "\n", "/tm\tp\x1b[1m/\x7f$ "},
    {"a prompt with an invisible span and a long line", "echo\n" + kLong + "\n",
     "\x01\x1b[1m\x02/tmp\x01\x1b[0m\x02$ "},
    {"a prompt with an invisible span that is never closed", "echo\n" + kLong + "\n",
     "/tmp\x01\x1b[1m$ "},
    {"a prompt with invisible spans, wider than the screen", "echo\n" + kLong + "\n",
     "\x01\x1b[1m\x02" + std::string(45, 'q') + "\x01\x1b[0m\x02$ "},
    {"an empty prompt", "echo\n\n", ""},
    {"lines of 4,060 bytes and around, after a 6-byte prompt",
     echo_lines(4040, 4100) + "echo " + std::string(8185, 'b') + "\n", "/tmp$ "},
    {"a 1,000-byte word after a 17-byte prompt",
     "echo " + std::string(1000, 'w') + " >> L\n" + std::string(2030, 'z') + "\n",
     "/tmp/abcdefghij$ "},
};

// A narrow screen: as much text as Readline shows there is left over in its buffers, so every
// line is drawn by a fresh process (one line per input).
const Case kNarrowCases[] = {
    {"a plain line", "echo hi\n", "/tmp$ "},
    {"a control byte", "echo a\001b >> L\n", "/tmp$ "},
    {"a long line", std::string(2100, 'n') + "\n", "/tmp$ "},
    {"a tab", "a\tb\n", "/$ "},
    {"bytes from 0x80 up", "\xc3\xa9\xff\n", "/tmp$ "},
    {"an empty line", "\n", "/tmp$ "},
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
    {"dumb", nullptr, "C.UTF-8", nullptr, Feed::file},
    {"xterm", "80", "C.UTF-8", "set show-mode-in-prompt on\n", Feed::file},
    {"dumb", "1", "C", "set output-meta on\nset erase-empty-line on\n", Feed::file},
    {"dumb", "100000", "C.UTF-8", nullptr, Feed::pipe},
};

const Setting kNarrowSettings[] = {
    {"dumb", "3", "C", nullptr, Feed::file},
    {"dumb", "3", "C.UTF-8", nullptr, Feed::file},
    {"dumb", "2", "C", nullptr, Feed::pipe},
    {"dumb", "4", "C.UTF-8", "set horizontal-scroll-mode on\n", Feed::file},
};

int skipped_in_sanitizer_build = 0;

void note_skipped(const std::string &what) {
    ++skipped_in_sanitizer_build;
    printf("skipped in the sanitizer build, Readline reads past its buffer: %s\n", what.c_str());
}

TEST(InputDisplay, SameBytesAsReadlinesOwnDisplay) {
    for (const Setting &setting : kSettings) {
        for (const Case &c : kCases) {
            const std::string what = std::string(c.name) + " / " + describe(setting);
            const support::TableRow row(what);
            if (!row.selected()) continue;
            if (!compare(c.input, {c.prompt}, setting)) note_skipped(what);
        }
    }
    for (const Setting &setting : kNarrowSettings) {
        for (const Case &c : kNarrowCases) {
            const std::string what = std::string(c.name) + " / " + describe(setting);
            const support::TableRow row(what);
            if (!row.selected()) continue;
            if (!compare(c.input, {c.prompt}, setting)) note_skipped(what);
        }
    }
}

// Random prompts, lines, widths, locales and settings, each line compared on its own. Prompts
// are as the shell makes them (a directory, then "$ "), of any bytes but NUL; lines of any bytes
// but NUL and the newline; lengths mostly around the screen's width.
struct Random {
    std::mt19937 engine;
    explicit Random(unsigned seed) : engine(seed) {}
    size_t below(size_t bound) { return bound ? engine() % bound : 0; }
    bool chance(unsigned in) { return below(in) == 0; }

    std::string piece(bool in_prompt) {
        static const char *const kPieces[] = {
            "a",
            "b",
            "z",
            " ",
            "/",
            "<",
            ">",
            "$",
            "~",
            "\t",
            "\x01",
            "\x02",
            "\x1b",
            "\x7f",
            "\x1f",
            "\r",
            "\xc3\xa9",
            "\xe6\xbc\xa2",
            "\xf0\x9f\x98\x80",
            "e\xcc\x81",
            "\xff",
            "\x80",
            "\xc3",
            "\xe6\xbc",
            "\xcc\x81",
            "\xe2\x80\x8b",
            "\x9b",
            "\xa0",
        };
        constexpr size_t kCount = sizeof kPieces / sizeof kPieces[0];
        // Mostly printable letters, so the lines are long enough to scroll.
        if (below(3) != 0) return std::string(1, static_cast<char>('a' + below(26)));
        std::string chosen = kPieces[below(kCount)];
        if (!in_prompt && chosen == "\x02") chosen = "\x0b";
        return chosen;
    }

    std::string text(size_t length, bool in_prompt) {
        std::string bytes;
        while (bytes.size() < length)
            bytes += piece(in_prompt);
        return bytes;
    }

    size_t length_near(size_t width) {
        switch (below(6)) {
            case 0:
                return below(8);
            case 1:
                return below(width + 4);
            case 2:
                return width > 4 ? width - 4 + below(8) : below(8);
            case 3:
                return below(3 * width + 10);
            case 4:
                return 2 * width + below(width + 2);
            default:
                return below(1200);
        }
    }
};

const char *const kRandomColumns[] = {nullptr, "1",  "3",  "4",  "5",  "6",   "8",
                                      "10",    "13", "20", "40", "79", "100", "300"};
const char *const kRandomInputrc[] = {
    nullptr,
    "set show-mode-in-prompt on\n",
    "set show-mode-in-prompt on\nset editing-mode vi\n",
    "set show-mode-in-prompt on\nset emacs-mode-string \"\\1\\e[1m\\2E\\1\\e[0m\\2 \"\n",
    "set output-meta off\n",
    "set output-meta on\n",
    "set horizontal-scroll-mode on\n",
    "set byte-oriented on\n",
    "set erase-empty-line on\n",
    "set editing-mode vi\nset vi-ins-mode-string \"+++\"\nset show-mode-in-prompt on\n",
};

// True when Readline's window for this prompt may start past the end of what it drew, where its
// buffer still holds what earlier lines left: a screen of two columns or less, or a prompt with
// an invisible span (its own or the mode string's) about as wide as the screen. Such a line is
// compared in a fresh process.
bool sees_leftovers(const std::string &prompt, size_t width, const Setting &setting) {
    if (width <= 2) return true;
    const size_t last_line = prompt.rfind('\n');
    const size_t length =
        last_line == std::string::npos ? prompt.size() : prompt.size() - last_line;
    const bool invisible_mode = setting.inputrc && strstr(setting.inputrc, "\\1");
    return (invisible_mode || prompt.find('\x01') != std::string::npos) && length + 8 >= width;
}

TEST(InputDisplay, SameBytesAsReadlineOnRandomLines) {
    Random random(20240530u);
    int compared = 0;
    int skipped = 0;
    int alone = 0;
    constexpr int kRounds = 80;
    constexpr int kAloneBudget = 160;
    for (int round = 0; round < kRounds; ++round) {
        Setting setting{};
        setting.term = random.chance(2) ? "dumb" : "xterm";
        setting.columns = kRandomColumns[random.below(sizeof kRandomColumns / sizeof(char *))];
        setting.locale = random.chance(2) ? "C" : "C.UTF-8";
        setting.inputrc = kRandomInputrc[random.below(sizeof kRandomInputrc / sizeof(char *))];
        setting.feed = random.chance(4) ? Feed::pipe : Feed::file;
        const long columns = setting.columns ? atol(setting.columns) : 80;
        const size_t width = columns > 1 ? static_cast<size_t>(columns) - 1 : 79;
        std::vector<std::string> prompts;
        std::string input;
        for (int line = 0; line < 60; ++line) {
            std::string prompt = "/" + random.text(random.length_near(width) / 2, true) + "$ ";
            if (random.chance(12)) prompt = "/x\ny\n" + prompt;
            const std::string text = random.text(random.length_near(width), false) + "\n";
            if (!sees_leftovers(prompt, width, setting)) {
                prompts.push_back(prompt);
                input += text;
            } else if (alone < kAloneBudget && 2 * prompt.size() + width + 64 < 1024 &&
                       (width > 2 || 4 * text.size() + prompt.size() + 64 < 1024)) {
                // Longer, and Readline's scan of such a window (the screen's width and the
                // invisible bytes, or on two columns the byte after the line) may run past the
                // end of its first 1,024-byte buffer: what it draws then depends on the memory
                // after it.
                ++alone;
                SCOPED_TRACE("alone, round " + std::to_string(round) + ": " + describe(setting));
                if (compare(text, {prompt}, setting, true))
                    ++compared;
                else
                    ++skipped;
            }
        }
        if (prompts.empty()) continue;
        SCOPED_TRACE("round " + std::to_string(round) + ": " + describe(setting));
        if (compare(input, prompts, setting, true))
            compared += static_cast<int>(prompts.size());
        else
            skipped += static_cast<int>(prompts.size());
    }
    if (skipped) printf("%d lines skipped in the sanitizer build\n", skipped);
    EXPECT_GT(compared, 3000);
}

// A Ctrl-C while a line ran shows a newline and the prompt again before the next prompt, as
// Readline drew it: its last line only, on a fresh screen line.
TEST(InputDisplay, CtrlCShowsThePromptAgainAsReadlineDid) {
    const Case kInterrupted[] = {
        {"a plain prompt", "echo\nls\n", "/tmp$ "},
        {"an invisible span", "echo\n" + kLong + "\n", "\x01\x1b[1m\x02/tmp\x01\x1b[0m\x02$ "},
        {"two lines", "echo\nls\n", "top\nbottom$ "},
        {"wider than the screen", "echo\n", std::string(90, 'w') + "$ "},
        {"UTF-8", "echo\n", "/caf\xc3\xa9/\xe6\xbc\xa2$ "},
    };
    const Setting kInterruptSettings[] = {
        {"dumb", "40", "C", nullptr, Feed::file},
        {"dumb", "40", "C.UTF-8", nullptr, Feed::pipe},
        {"xterm", "80", "C", "set show-mode-in-prompt on\nset editing-mode vi\n", Feed::file},
    };
    interrupt_after_each_line = true;
    for (const Setting &setting : kInterruptSettings) {
        for (const Case &c : kInterrupted) {
            const support::TableRow row(std::string(c.name) + " / " + describe(setting));
            if (!row.selected()) continue;
            EXPECT_TRUE(compare(c.input, {c.prompt}, setting));
        }
    }
    interrupt_after_each_line = false;
}

// Without a terminal nothing of the display is Readline's: readline() and its redisplay are never
// reached, for plain lines and for lines that Readline would have to draw with care alike, and
// the display is still there.
TEST(InputDisplay, ReadlineNeverDrawsWithoutATerminal) {
    const Setting setting = {"dumb", "80", "C", nullptr, Feed::file};
    const Display plain = display_of("echo\nls -l\n", {"$ "}, setting, false, false);
    EXPECT_TRUE(plain.clean) << plain.shown;
    EXPECT_EQ(plain.shown, "$ echo\n$ ls -l\n$ ");
    const Display edited = display_of(
        "ab\x01"
        "c\n" +
            std::string(500, 'l') + "\n",
        {"\x01x\x02$ "}, setting, false, false);
    EXPECT_TRUE(edited.clean) << edited.shown;
    EXPECT_NE(edited.shown.find("ab^Ac\n"), std::string::npos) << edited.shown;
    // The oracle does reach Readline, so the comparisons above are made against its drawing.
    const Display oracle = display_of("echo\n", {"$ "}, setting, true, false);
    EXPECT_TRUE(oracle.clean) << oracle.shown;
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
    const char *const kInputrcs[] = {
        "\"x\": \"y\"\n\"\\C-j\": backward-char\n",
        // The newline as the start of a key sequence, with no time to wait for the rest of it.
        "set keyseq-timeout 0\n\"\\C-jx\": \"y\"\n\"\\C-j\\C-j\": \"echo injected\\n\"\n",
    };
    for (const char *inputrc_text : kInputrcs) {
        for (const Feed feed : {Feed::file, Feed::pipe}) {
            const support::TableRow row(std::string(feed == Feed::pipe ? "pipe" : "file") + ", " +
                                        inputrc_text);
            if (!row.selected()) continue;
            const support::TempDir dir;
            const std::string inputrc = dir.file("inputrc");
            FILE *rc = fopen(inputrc.c_str(), "w");
            ASSERT_NE(rc, nullptr);
            fputs(inputrc_text, rc);
            fclose(rc);
            const std::string path = dir.file("in");
            FILE *in = fopen(path.c_str(), "w");
            ASSERT_NE(in, nullptr);
            fwrite(input.data(), 1, input.size(), in);
            fclose(in);
            fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                alarm(10);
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
                tq_readline_start();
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
}

}  // namespace
