// Running lines: program lookup, pipelines, built-ins inside the shell, the exit-code slot, and the
// descriptors a started program receives.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Feeds short scripts to the shell under test and compares its output, error text and exit status
// with the expected ones. Three tables drive parameterized suites whose rows run in a fresh
// temporary directory; '@' in a kLines output stands for that directory. The shell echoes its
// input, so command_output strips prompts and echoed lines where only the commands' output counts,
// and the other tests compare the raw transcript. $? prints the raw wait status: exit code 1 reads
// 1 * 256 = 256 and 126 reads 32256, while the shell itself ends with 1 or 126.
constexpr e2e::LineCase kLines[] = {
    {"a program's status shows in $? one line late", "false\necho $?\necho $?\n", "0\n256\n", "",
     1},
    {"a built-in at the end of a pipeline does not count", "false | pwd\necho $?\necho $?\n",
     "@\n0\n256\n", "", 1},
    {"a built-in never writes the slot", "false\npwd\necho $?\n", "@\n256\n", "", 1},
    {"a failing built-in leaves the slot too", "false\ncd /nonexistent\necho $?\n", "256\n",
     "No suck file or directory", 1},
    {"a built-in feeds a program", "echo hi | cat\n", "hi\n", "", 0},
    {"programs are joined by pipes", "/bin/echo a b c | wc -w\n", "3\n", "", 0},
    // The writer may or may not get SIGPIPE from the closed reader; the last line sets the slot.
    {"a program feeds a built-in, which reads nothing", "/bin/echo a | echo b\n/bin/true\n", "b\n",
     "", 0},
    {"a missing program is passed over, its reader sees end of file", "nosuchcmd | wc -l\n", "0\n",
     "tarvoline: nosuchcmd: command not found\n", 0},
    {"a missing program does not change the slot", "false\nnosuchcmd\necho $?\n", "256\n",
     "tarvoline: nosuchcmd: command not found\n", 1},
    {"lookup messages come before anything of the line runs", "nosuchcmd | ./missing\n", "",
     "tarvoline: nosuchcmd: command not found\ntarvoline: ./missing bash: No such file or "
     "directery\n",
     0},
    {"a file that may not be executed", "./plain\n", "", "tarvoline: ./plain: permission denied\n",
     0},
    {"a built-in's redirection wins, its reader gets nothing", "echo hi > f | cat\ncat f\n", "hi\n",
     "", 0},
    {"arguments keep their quotes", "/bin/echo \"a b\" 'c d'\n", "\"a b\" 'c d'\n", "", 0},
    {"a path or another spelling of a built-in is a program", "/bin/echo x\nECHO x\n", "x\n",
     "tarvoline: ECHO: command not found\n", 0},
    {"a program that stops reading ends its writer", "yes | head -1\necho after\n", "y\nafter\n",
     "", 0},
    {"redirections alone run nothing but create the file", "> made\ncat made\necho $?\n", "0\n", "",
     0},
    {"a directory as a command reports why and ends the child alone",
     "/tmp\necho $?\necho $?\necho once\n", "0\n32256\nonce\n", "tarvoline: /tmp: Is a directory\n",
     126},
    {"exit ends the shell with its status", "exit 3\necho never\n", "", "", 3},
    {"exit after a program stops at once", "/bin/true | exit 4\necho never\n", "", "", 4},
    {"exit first stops before the next command starts", "exit 5 | /bin/echo started\n", "", "", 5},
    {"every exit ends the shell, a refused word too", "exit abc\necho never\n", "",
     "tarvoline: exit abc: numeric argument required", 1},
};

class ExecutionRunsLines : public ::testing::TestWithParam<e2e::LineCase> {};

TEST_P(ExecutionRunsLines, Row) {
    const e2e::LineCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    // Mode 0644 has no execute bit, which is what makes the "./plain" row end in permission
    // denied.
    dir.write("plain", "echo hi\n", 0644);
    e2e::Options options;
    // check_line_case puts this path in place of '@', so without it the pwd row would be compared
    // with the wrong directory.
    options.cwd = dir.path();
    e2e::check_line_case(c, options);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExecutionRunsLines, ::testing::ValuesIn(kLines), e2e::RowName());

TEST(Execution, BuiltInInAPipelineChangesTheShellItself) {
    const std::string input = "cd /tmp | pwd\npwd\n";
    const e2e::Result result = e2e::run(input);
    // The whole transcript is spelled out because the prompt changes midway: command_output looks
    // for the starting prompt before every line and would not find the second one. The first /tmp
    // shows that cd took effect before pwd ran in the same pipeline.
    EXPECT_EQ(result.out, result.prompt + "cd /tmp | pwd\n/tmp\n/tmp$ pwd\n/tmp\n/tmp$ ");
    EXPECT_EQ(result.err, "");
}

TEST(Execution, ExitBeforeAProgramNeverStartsIt) {
    e2e::TempDir dir;
    // If ls ran, it would list this name; the script itself does not contain the word, so its echo
    // cannot cause a match.
    dir.write("marker", "");
    e2e::Options options;
    options.cwd = dir.path();
    const e2e::Result result = e2e::run("exit | ls\n", options);
    EXPECT_EQ(result.out.find("marker"), std::string::npos) << result.out;
    EXPECT_EQ(result.status, 0);
}

// A started program holds 0, 1 and 2 only: none of the shell's files, pipe ends or spare slots.
// ls lists its own open directory as 3.
struct FdCase {
    const char *name;
    // The test adds the final newline; a row may hold several lines, as the last one does to print
    // the file that took the listing.
    const char *line;
};

constexpr FdCase kFdCases[] = {
    {"alone", "ls /proc/self/fd"},
    {"at the head of a pipeline", "ls /proc/self/fd | cat"},
    {"in the middle of a pipeline", "echo x | ls /proc/self/fd | cat"},
    {"after a program", "/bin/echo x | ls /proc/self/fd"},
    {"with its own files and the pipe ends held in spare slots",
     "/bin/echo x | ls /proc/self/fd < in > out | cat\ncat out"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of FdCase;
// without it a failure would show the row as raw bytes.
void PrintTo(const FdCase &c, std::ostream *out) {
    *out << c.name;
}

class ExecutionStartedProgramsHoldOnlyTheStandardDescriptors
    : public ::testing::TestWithParam<FdCase> {};

TEST_P(ExecutionStartedProgramsHoldOnlyTheStandardDescriptors, Row) {
    const FdCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    // The row with "< in" needs this file to exist, or ls would not start.
    dir.write("in", "");
    e2e::Options options;
    options.cwd = dir.path();
    const std::string input = std::string(c.line) + "\n";
    const e2e::Result result = e2e::run(input, options);
    // A leak shows as an extra line: a descriptor left open at 3 would push ls's own directory to
    // 4.
    EXPECT_EQ(e2e::command_output(result, input), "0\n1\n2\n3\n");
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ExecutionStartedProgramsHoldOnlyTheStandardDescriptors,
                         ::testing::ValuesIn(kFdCases), e2e::RowName());

// A built-in writes all its output before its reader starts: more than a pipe holds must not
// block the shell.
TEST(Execution, LargeBuiltInOutputReachesItsReader) {
    e2e::Options options;
    // Linux limits a single environment string to 128 KiB, so one value cannot be much longer; the
    // script expands it four times to get well past a pipe's usual 64 KiB.
    options.env = {"A=" + std::string(100 * 1024, 'a')};
    options.timeout_ms = 15000;
    const std::string input = "echo $A $A $A $A | wc -c\necho done\n";
    const e2e::Result result = e2e::run(input, options);
    ASSERT_FALSE(result.timed_out);
    // Four values of 102400 bytes, three spaces between them and the newline make 409604.
    EXPECT_EQ(e2e::command_output(result, input), std::to_string(4 * 100 * 1024 + 4) + "\ndone\n");
    EXPECT_EQ(result.err, "");
}

TEST(Execution, LargeExportListingIntoAShortReader) {
    e2e::TempDir dir;
    e2e::Options options;
    options.cwd = dir.path();
    options.timeout_ms = 15000;
    // The values alone come to 1500 * 100 = 150000 bytes, hence the lower bound checked below;
    // names and newlines only add to it.
    for (int i = 0; i < 1500; ++i)
        options.env.push_back("VAR" + std::to_string(i) + "=" + std::string(100, 'v'));
    // The same listing is taken twice: once cut to a line by head, once whole in a file, which
    // prints nothing and so leaves only head's line in the output.
    const std::string input = "export | head -1\nexport > all\n";
    const e2e::Result result = e2e::run(input, options);
    ASSERT_FALSE(result.timed_out);
    const std::string first = e2e::command_output(result, input);
    const std::string all = dir.read("all");
    ASSERT_GT(all.size(), 150000u);
    // Must come before the next check: on an empty string find gives npos and size() - 1 wraps to
    // the same value, so that check would pass.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.find('\n'), first.size() - 1) << first;
    // The line head printed must be the start of the full listing, so both listings need the same
    // order.
    EXPECT_EQ(all.compare(0, first.size(), first), 0) << first;
}

// With descriptors 0 to 4 allowed, the input file takes 3 and the connection cannot be made: the
// shell stops instead of running half a pipeline, whether a pipe or a memory file was wanted.
struct NoConnectionCase {
    const char *name;
    // Must be a single line, since the test expects it echoed after one prompt.
    const char *line;
};

constexpr NoConnectionCase kNoConnection[] = {
    {"between programs", "cat < in | cat"},
    {"after a built-in", "echo hi < in | cat"},
};

void PrintTo(const NoConnectionCase &c, std::ostream *out) {
    *out << c.name;
}

class ExecutionConnectionThatCannotBeMadeStopsTheShell
    : public ::testing::TestWithParam<NoConnectionCase> {};

TEST_P(ExecutionConnectionThatCannotBeMadeStopsTheShell, Row) {
    const NoConnectionCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.write("in", "text\n");
    e2e::Options options;
    options.cwd = dir.path();
    // A pipe needs two descriptors at once, and with the input file on 3 only 4 is left.
    options.max_fds = 5;
    const std::string input = std::string(c.line) + "\necho never\n";
    const e2e::Result result = e2e::run(input, options);
    EXPECT_FALSE(result.timed_out);
    // Compared raw so that the end counts too: no second prompt and no echo of the next line, so
    // the shell stopped before reading on.
    EXPECT_EQ(result.out, result.prompt + c.line + "\n");
    // The shell says why it stops and does not end as if all went well.
    EXPECT_EQ(result.err, "tarvoline: cannot connect the commands: Too many open files\n");
    EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExecutionConnectionThatCannotBeMadeStopsTheShell,
                         ::testing::ValuesIn(kNoConnection), e2e::RowName());

}  // namespace
