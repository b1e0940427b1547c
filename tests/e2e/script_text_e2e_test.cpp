// Without a terminal a script is text: every byte of a line but its newline reaches the line as it
// is, none acts as an editing key, a completion, a history recall, a paste or an inputrc binding,
// and a line's meaning does not depend on the files around it. Each case writes its word to a
// file, so the word is seen whole, and a line after it must still run.

#include <sys/stat.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/table_row.h"

namespace {

using namespace std::string_literals;
using Stdin = e2e::Options::Stdin;

struct TextCase {
    std::string name;
    std::string line;      // the script's first line, without its newline
    std::string written;   // what it leaves in `out`
    std::string err = "";  // its message, if any
};

using e2e::visible;

std::vector<TextCase> text_cases() {
    std::vector<TextCase> cases;
    // Every control byte but the newline, and DEL, inside a word.
    for (int byte = 1; byte < 0x20; ++byte) {
        if (byte == '\n') continue;
        const std::string word = "a"s + static_cast<char>(byte) + "b";
        cases.push_back({"byte " + visible(std::string(1, static_cast<char>(byte))),
                         "echo " + word + " > out", word + "\n"});
    }
    cases.push_back({"DEL",
                     "echo a\x7f"
                     "b > out",
                     "a\x7f"
                     "b\n"});
    const std::vector<TextCase> sequences = {
        {"a colour sequence", "echo \x1b[31mred > out", "\x1b[31mred\n"},
        {"the start of a bracketed paste", "echo \x1b[200~pasted > out", "\x1b[200~pasted\n"},
        {"a whole bracketed paste", "echo \x1b[200~a\x1b[201~ > out", "\x1b[200~a\x1b[201~\n"},
        {"the Up key", "echo a\x1b[Ab > out", "a\x1b[Ab\n"},
        {"ESC # (comment out the line)", "echo a\x1b#b > out", "a\x1b#b\n"},
        {"ESC at the end of a line", "echo a\x1b > out", "a\x1b\n"},
        {"Ctrl-R (search the history)",
         "echo a\x12"
         "echo > out",
         "a\x12"
         "echo\n"},
        {"Ctrl-A, Ctrl-U and Ctrl-K", "echo a\x01\x15\x0b > out", "a\x01\x15\x0b\n"},
        {"Ctrl-V", "echo a\x16\x16 > out", "a\x16\x16\n"},
        {"a carriage return inside a word", "echo a\rb > out", "a\rb\n"},
        {"a tab inside a word that files would complete", "echo ac\tb > out", "ac\tb\n"},
        {"two tabs after a word that files would complete", "echo ac\t\t > out", "ac\t\t\n"},
        {"bytes from 0x80 up", "echo \xe9\xff\x80 > out", "\xe9\xff\x80\n"},
    };
    cases.insert(cases.end(), sequences.begin(), sequences.end());
    // A tab is content, not a space: a tab-indented line names a command with tabs in it.
    cases.push_back(
        {"tabs opening a line", "\t\tpwd > out", "", "tarvoline: \t\tpwd: command not found\n"});
    cases.push_back({"Ctrl-D opening a line", "\x04", "", "tarvoline: \x04: command not found\n"});
    return cases;
}

// Files a Tab would complete `ac` to, and a directory `d1/`.
void make_completions(const e2e::TempDir &dir) {
    ASSERT_EQ(mkdir(dir.file("d1").c_str(), 0755), 0);
    dir.write("accb1", "");
    dir.write("accb2", "");
    dir.write("d1/f", "");
}

// The output ends with the last line's echo and its output, then the final prompt.
void expect_next_line_ran(const e2e::Result &result) {
    EXPECT_TRUE(result.out.ends_with(result.prompt + "echo next\nnext\n" + result.prompt))
        << visible(result.out);
}

void PrintTo(const TextCase &c, std::ostream *out) {
    *out << c.name;
}

// Through a pipe and from a file.
class ScriptTextEveryByteButTheNewline : public ::testing::TestWithParam<TextCase> {};

TEST_P(ScriptTextEveryByteButTheNewline, IsText) {
    const TextCase &c = GetParam();
    for (const Stdin kind : e2e::kScriptFeeds) {
        const support::TableRow row(c.name +
                                    (kind == Stdin::pipe ? ", through a pipe" : ", from a file"));
        if (!row.selected()) continue;
        e2e::TempDir dir;
        make_completions(dir);
        e2e::Options options;
        options.cwd = dir.path();
        options.stdin_kind = kind;
        const e2e::Result result = e2e::run(c.line + "\necho next\n", options);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(visible(dir.read("out")), visible(c.written));
        expect_next_line_ran(result);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ScriptTextEveryByteButTheNewline, ::testing::ValuesIn(text_cases()),
                         e2e::RowName());

// The user's inputrc binds keys for a terminal; a script's bytes never reach those bindings.
TEST(ScriptText, TheInputrcDoesNotChangeALine) {
    e2e::TempDir home;
    home.write("inputrc",
               "\"x\": \"y\"\n"
               "\"\\C-a\": \"echo injected\\n\"\n"
               "\"\\C-j\": backward-char\n"
               "\"\\t\": \"typed by tab\"\n"
               "set editing-mode vi\n");
    for (const Stdin kind : e2e::kScriptFeeds) {
        const support::TableRow row(e2e::feed_name(kind));
        if (!row.selected()) continue;
        e2e::TempDir dir;
        e2e::Options options;
        options.cwd = dir.path();
        options.stdin_kind = kind;
        options.env = {"INPUTRC=" + home.file("inputrc")};
        const e2e::Result result = e2e::run("echo x\x01\t > out\necho next\n", options);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(visible(dir.read("out")), visible("x\x01\t\n"));
        EXPECT_EQ(result.out.find("injected"), std::string::npos) << visible(result.out);
        expect_next_line_ran(result);
    }
}

// No binding of the init file reaches a script, not even one that makes the newline the start of
// a key sequence: without a terminal there are no keys, so nothing waits for the rest of the
// sequence (which once spun for ever, ringing the bell), and nothing a binding types runs.
struct Rc {
    const char *name;
    const char *text;
};

void PrintTo(const Rc &rc, std::ostream *out) {
    *out << rc.name;
}

constexpr Rc kRcs[] = {
    {"a sequence from the newline, no time to wait", "set keyseq-timeout 0\n\"\\C-jx\": \"y\"\n"},
    {"a sequence from the newline", "\"\\C-jx\": \"y\"\n"},
    {"two newlines typing a command",
     "set keyseq-timeout 0\n\"\\C-j\\C-j\": \"echo injected\\n\"\n"},
    {"Return and the newline bound elsewhere", "\"\\C-j\": undo\n\"\\C-m\": undo\n"},
};

class ScriptTextNoInitFileBinding : public ::testing::TestWithParam<Rc> {};

TEST_P(ScriptTextNoInitFileBinding, StallsAScript) {
    const Rc &rc = GetParam();
    for (const Stdin kind : e2e::kScriptFeeds) {
        const support::TableRow row(std::string(rc.name) +
                                    (kind == Stdin::pipe ? ", pipe" : ", file"));
        if (!row.selected()) continue;
        e2e::TempDir dir;
        dir.write("rc", rc.text);
        e2e::Options options;
        options.cwd = dir.path();
        options.stdin_kind = kind;
        options.timeout_ms = 10000;
        options.env = {"INPUTRC=" + dir.file("rc")};
        const e2e::Result result = e2e::run("echo a\tb > out\n\necho next\n", options);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(visible(result.err), "");
        EXPECT_EQ(visible(dir.read("out")), visible("a\tb\n"));
        EXPECT_EQ(result.out.find("injected"), std::string::npos) << visible(result.out);
        expect_next_line_ran(result);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ScriptTextNoInitFileBinding, ::testing::ValuesIn(kRcs),
                         e2e::RowName());

// The lines on which Readline 8.2 read past its buffers while it drew them (an `echo` of 4,060
// bytes after the six bytes of `/tmp$ `, a 1,000-byte word after a 17-byte prompt, a control
// byte on a screen of three columns) run and show without a fault; in the sanitizer build any
// read past a buffer would end the shell with a report on standard error.
struct Line {
    const char *name;
    // The shell's directory: /tmp, or "/tmp/" and a three-byte name, a prompt of 17 bytes when
    // $TMPDIR is unset.
    bool in_tmp;
    std::string columns;  // empty: the default
    std::string locale;
    std::string line;
    std::string printed;
};

void PrintTo(const Line &l, std::ostream *out) {
    *out << l.name;
}

const Line kLines[] = {
    {"4,060 bytes after /tmp$ ", true, "", "C", "echo " + std::string(4055, 'a') + " | wc -c",
     "4056\n"},
    {"4,060 bytes after /tmp$ , UTF-8", true, "", "C.UTF-8",
     "echo " + std::string(4055, 'a') + " | wc -c", "4056\n"},
    {"a 1,000-byte word after a 17-byte prompt", false, "", "C.UTF-8",
     "echo " + std::string(1000, 'w') + " | wc -c", "1001\n"},
    {"a control byte on three columns", false, "3", "C.UTF-8", "echo a\001b | wc -c", "4\n"},
    {"a long line on three columns", false, "3", "C", "echo " + std::string(3000, 'm') + " | wc -c",
     "3001\n"},
    {"100,000 columns", false, "100000", "C.UTF-8",
     "echo \xc3\xa9" + std::string(150000, 'e') + "\t | wc -c", "150004\n"},
};

class ScriptTextLinesReadlineDrewPastItsBuffers : public ::testing::TestWithParam<Line> {};

TEST_P(ScriptTextLinesReadlineDrewPastItsBuffers, Run) {
    const Line &l = GetParam();
    const support::TempDir named("tqd");
    for (const Stdin kind : e2e::kScriptFeeds) {
        const support::TableRow row(l.name +
                                    std::string(kind == Stdin::pipe ? ", pipe" : ", file"));
        if (!row.selected()) continue;
        e2e::Options options;
        options.cwd = l.in_tmp ? std::string("/tmp") : named.path();
        options.stdin_kind = kind;
        options.env = {"LC_ALL=" + l.locale};
        if (!l.columns.empty()) options.env.push_back("COLUMNS=" + l.columns);
        const e2e::Result result = e2e::run(l.line + "\necho next\n", options);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find(l.printed), std::string::npos) << visible(result.out);
        EXPECT_NE(result.out.find("next\n"), std::string::npos) << visible(result.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ScriptTextLinesReadlineDrewPastItsBuffers,
                         ::testing::ValuesIn(kLines), e2e::RowName());

// A carriage return is text in a command line as in a document line, so a script with CRLF line
// ends behaves the same throughout: its delimiter, CR included, ends its document.
TEST(ScriptText, CrlfScriptKeepsItsCarriageReturns) {
    const std::string script = "cat << E\r\nline\r\nE\r\necho next\r\nls\r\necho last\n";
    for (const Stdin kind : e2e::kScriptFeeds) {
        const support::TableRow row(e2e::feed_name(kind));
        if (!row.selected()) continue;
        e2e::Options options;
        options.stdin_kind = kind;
        const e2e::Result result = e2e::run(script, options);
        ASSERT_FALSE(result.timed_out);
        EXPECT_NE(result.out.find("> > line\r\n"), std::string::npos) << visible(result.out);
        EXPECT_NE(result.out.find("next\r\n"), std::string::npos) << visible(result.out);
        EXPECT_EQ(result.err, "tarvoline: ls\r: command not found\n");
        EXPECT_TRUE(result.out.ends_with("echo last\nlast\n" + result.prompt))
            << visible(result.out);
    }
}

}  // namespace
