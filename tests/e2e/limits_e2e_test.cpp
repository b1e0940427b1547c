// The shell under limits. A small stack: RLIMIT_STACK at 32 KiB, set by a wrapper just before the
// shell's exec. Here-documents, pipelines of built-ins and programs, the built-ins and their errors
// must all run as they do with the usual 8 MiB; a buffer of tens of KiB on the stack ends the shell
// with SIGSEGV here. The programs started inherit the limit; `cat`, `tr` and `grep` run within it.
// A small limit on the size of files (RLIMIT_FSIZE, `ulimit -f`): a here-document is no file of
// the user's, and reaches its command whatever the limit.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/table_row.h"

namespace {

constexpr int kStackKiB = 32;

// Every run of a test goes through a wrapper script that lowers the limit and execs the shell
// under test: the harness starts what TARVOLINE names. The wrapper also leaves out the harness's
// preloaded descriptor check: its own buffers take some 20 KiB of stack in every process it is
// loaded into, the shell before its main and each program it starts, so under this limit it
// would crash now and then whatever the shell does. The shell's own descriptors are still
// checked at its last prompt.
class SmallStack : public ::testing::Test {
  protected:
    void SetUp() override {
        if (e2e::under_valgrind())
            GTEST_SKIP() << "Valgrind runs the shell on a stack of its own, not under the limit";
        const std::string shell = std::filesystem::canonical(e2e::shell_path()).string();
        const char *previous = std::getenv("TARVOLINE");
        had_previous_ = previous != nullptr;
        if (previous) previous_ = previous;
        wrapper_.write("small-stack",
                       "#!/bin/sh\n"
                       "unset LD_PRELOAD TQ_FD_CHECK\n"
                       "ulimit -s " +
                           std::to_string(kStackKiB) + " || exit 125\nexec '" + shell +
                           "' \"$@\"\n",
                       0755);
        setenv("TARVOLINE", wrapper_.file("small-stack").c_str(), 1);
        dir_.write("in", "one\ntwo\n");
        std::filesystem::create_directory(dir_.file("sub"));
        options_.cwd = dir_.path();
        options_.env = {"LIMIT_VAR=start"};
    }

    void TearDown() override {
        if (had_previous_)
            setenv("TARVOLINE", previous_.c_str(), 1);
        else
            unsetenv("TARVOLINE");
    }

    e2e::TempDir wrapper_;
    e2e::TempDir dir_;
    e2e::Options options_;
    bool had_previous_ = false;
    std::string previous_;
};

// The limit reaches the shell: the programs it starts inherit it from the shell.
TEST_F(SmallStack, TheShellRunsUnderTheLimit) {
    const e2e::Result result = e2e::run("grep stack /proc/self/limits\n", options_);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    const std::string bytes = std::to_string(kStackKiB * 1024);
    EXPECT_TRUE(std::regex_search(
        result.out, std::regex("Max stack size +" + bytes + " +" + bytes + " +bytes")))
        << result.out;
}

const e2e::LineCase kCases[] = {
    {"a small here-document, expanded", "cat << EOF\nhello $HOME\n'$HOME' stays\nEOF\necho after\n",
     "> > > hello @\n'$HOME' stays\nafter\n", "", 0},
    {"two documents, the second one read", "cat << A << B\na1\nA\nb1\nB\n", "> > > > b1\n", "", 0},
    {"a here-document into a pipeline of built-ins and programs",
     "cat << EOF | cat | tr a-z A-Z\nshout\nEOF\n", "> > SHOUT\n", "", 0},
    {"pipelines of built-ins and programs",
     "echo a b | cat | tr a-z A-Z\npwd | cat\necho x | echo y | echo z\ncat < in | cat\n",
     "A B\n@\nz\none\ntwo\n", "", 0},
    // LIMIT_VAR is imported (env lists imported variables only); after `cd sub` the prompt
    // names the new directory, and the echo of the lines typed there shows in the output.
    {"the built-ins",
     "export LIMIT_VAR=deep NEWVAR=1\nenv | grep LIMIT_VAR\nexport | grep NEWVAR\nunset NEWVAR\n"
     "echo \"$NEWVAR\" $LIMIT_VAR\ncd sub\npwd\ncd ..\npwd\n",
     "LIMIT_VAR=deep\ndeclare -x NEWVAR=\"1\"\n\"\" deep\n@/sub$ pwd\n@/sub\n@/sub$ cd ..\n@\n", "",
     0},
    {"built-ins in the middle of a pipeline",
     "echo in | export LIMIT_VAR=piped | env | grep LIMIT_VAR\n", "LIMIT_VAR=piped\n", "", 0},
    // $? is rebuilt once a command has been handled: a failed piece or a refused line shows in
    // the status, and in $? only after the next command.
    {"errors are reported and the shell goes on",
     "nosuchcmd | cat\ncd /nonexistent\ncat < missing\necho $?\necho $?\n", "0\n1\n",
     "tarvoline: nosuchcmd: command not found\nNo suck file or "
     "directorytarvoline: missing: No such file or directory\n",
     1},
    {"a refused line", "echo a | | cat\necho $?\necho $?\n", "0\n2\n",
     "tarvoline: Pipe must be followed and preced by a command or redirection\n", 2},
    {"a program's status is the shell's", "false\n", "", "", 1},
    {"exit with a status", "echo bye\nexit 7\necho never\n", "bye\n", "", 7},
};

class SmallStackLines : public SmallStack, public ::testing::WithParamInterface<e2e::LineCase> {};

TEST_P(SmallStackLines, RunAsWithTheUsualStack) {
    const e2e::LineCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::check_line_case(c, options_);
}

INSTANTIATE_TEST_SUITE_P(Rows, SmallStackLines, ::testing::ValuesIn(kCases), e2e::RowName());

// Documents larger than the block they are gathered in, and lines longer than it: what the
// command reads is the document whole.
struct DocumentCase {
    const char *name;
    size_t lines;
    size_t line_length;  // newline included
};

void PrintTo(const DocumentCase &c, std::ostream *out) {
    *out << c.name;
}

constexpr DocumentCase kDocuments[] = {
    {"200 KiB of short lines", 200 * 1024 / 64, 64},
    {"one line of 150 KiB", 1, 150 * 1024},
    {"lines of 40 KiB across the blocks", 5, 40 * 1024},
};

class SmallStackLargeHereDocuments : public SmallStack,
                                     public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(SmallStackLargeHereDocuments, ReachTheCommandWhole) {
    const DocumentCase &c = GetParam();
    SCOPED_TRACE(c.name);
    std::string body;
    for (size_t line = 0; line < c.lines; ++line) {
        std::string text = std::to_string(line) + " ";
        text.resize(c.line_length - 1, 'd');
        body += text + "\n";
    }
    // A prompt for every line of the document and one for its delimiter.
    const std::string prompts = e2e::repeated("> ", c.lines + 1);
    e2e::check_run("cat << EOF | cat\n" + body + "EOF\necho done\n", options_,
                   prompts + body + "done\n", "", 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SmallStackLargeHereDocuments, ::testing::ValuesIn(kDocuments),
                         e2e::RowName());

// Nothing on the way of a long line or a long pipeline takes stack in proportion to its length.
struct LongCase {
    const char *name;
    std::string input;
    std::string out;  // '@' stands for the shell's directory, its HOME
};

void PrintTo(const LongCase &c, std::ostream *out) {
    *out << c.name;
}

const LongCase kLong[] = {
    {"2,000 built-in stages", "echo first" + e2e::repeated(" | echo y", 1998) + " | echo last\n",
     "last\n"},
    {"200 program stages", "echo deep" + e2e::repeated(" | cat", 199) + "\n", "deep\n"},
    {"one line of 100 KiB", "echo" + e2e::repeated(" word $HOME 'q|x'", 5000) + " | cat\n",
     e2e::repeated(" word @ 'q|x'", 5000).substr(1) + "\n"},
};

class SmallStackLongLinesAndPipelines : public SmallStack,
                                        public ::testing::WithParamInterface<LongCase> {};

TEST_P(SmallStackLongLinesAndPipelines, Row) {
    const LongCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::check_run(c.input, options_, e2e::with_dir(c.out.c_str(), dir_.path()), "", 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SmallStackLongLinesAndPipelines, ::testing::ValuesIn(kLong),
                         e2e::RowName());

// A document of about `bytes` bytes in numbered lines.
std::string document_of(size_t bytes) {
    std::string body;
    for (size_t line = 0; body.size() < bytes; ++line)
        body += "line " + std::to_string(line) + " " + std::string(40, 'y') + "\n";
    return body;
}

size_t lines_of(const std::string &text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Documents below and above the limit, below and above what a pipe holds (64 KiB), read by a
// program, by a pipeline, or by a command that reads none of it; then the next line runs.
struct LimitCase {
    const char *name;
    long limit;  // bytes
    size_t bytes;
};

void PrintTo(const LimitCase &c, std::ostream *out) {
    *out << c.name;
}

constexpr LimitCase kLimits[] = {
    {"a document under the limit", 1024, 500},
    {"over the limit, within a pipe", 1024, 3000},
    {"no file may grow at all", 0, 3000},
    {"just under what a pipe holds", 1024, 60000},
    {"larger than a pipe", 1024, 200 * 1024},
    {"many times what a pipe holds", 1024, 3 * 1024 * 1024},
};

// Each row's document through each of the lines that read it (or not).
class FileSizeLimitHereDocuments : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimitHereDocuments, ReachTheirCommands) {
    const LimitCase &c = GetParam();
    if (c.limit == 0 && e2e::under_valgrind())
        GTEST_SKIP() << "Valgrind writes a file of its own as it starts, and cannot start without "
                        "room for it";
    SCOPED_TRACE(c.name);
    const std::string body = document_of(c.bytes);
    const std::string prompts = e2e::repeated("> ", lines_of(body) + 1);
    e2e::Options options;
    options.file_size_limit = c.limit;
    options.timeout_ms = 60000;
    struct Line {
        std::string input;
        std::string out;
    };
    const Line kLines[] = {
        {"cat << E\n" + body + "E\n", prompts + body},
        {"cat << E | cat | wc -c\n" + body + "E\n", prompts + std::to_string(body.size()) + "\n"},
        {"cat << A << B\nfirst\nA\n" + body + "B\n", "> > " + prompts + body},
        {"true << E\n" + body + "E\n", prompts},
        {"echo read by none << E\n" + body + "E\n", prompts + "read by none\n"},
    };
    for (const Line &line : kLines) {
        const support::TableRow row(line.input.substr(0, line.input.find('\n')));
        if (!row.selected()) continue;
        e2e::check_run(line.input + "echo after\n", options, line.out + "after\n", "", 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FileSizeLimitHereDocuments, ::testing::ValuesIn(kLimits),
                         e2e::RowName());

}  // namespace
