// The read loop: prompt, end of input, history, the exit status the shell ends with.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "pty_steps.h"
#include "support/prompt.h"

namespace {

using namespace e2e::pty;

TEST(ShellLoop, EmptyInputPrintsOnlyThePromptAndEndsWithZero) {
    e2e::Result result = e2e::run("");
    EXPECT_EQ(result.out, result.prompt);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(ShellLoop, PromptIsTheWorkingDirectoryFollowedByDollarSpace) {
    e2e::TempDir dir;
    e2e::Options options;
    options.cwd = dir.path();
    e2e::Result result = e2e::run("", options);
    EXPECT_EQ(result.out, support::prompt_for(dir.path()));
}

// What the slot holds when input ends makes the shell's status: a program's exit code, or a value
// the shell set.
struct StatusCase {
    const char *name;
    const char *input;
    int status;
};

constexpr StatusCase kStatusCases[] = {
    {"after a command that succeeded", "/bin/true\n", 0},
    {"a program's exit code, not its status word 256", "/bin/false\n", 1},
    {"a refused line leaves 2", "|\n", 2},
    {"an empty line is refused", "\n", 2},
    {"a line of spaces is refused", "   \n", 2},
    {"a later command does not reset a refusal", "|\necho hi\n", 2},
    {"a program ends the refusal", "|\n/bin/true\n", 0},
};

void PrintTo(const StatusCase &c, std::ostream *out) {
    *out << c.name;
}

class ShellLoopEndOfInputEndsWithTheSlotsStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ShellLoopEndOfInputEndsWithTheSlotsStatus, Row) {
    const StatusCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::Result result = e2e::run(c.input);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShellLoopEndOfInputEndsWithTheSlotsStatus,
                         ::testing::ValuesIn(kStatusCases), e2e::RowName());

TEST(ShellLoop, EndOfInputPrintsNothingMore) {
    e2e::Result result = e2e::run("echo hi\n");
    EXPECT_EQ(result.out, e2e::transcript(result.prompt, {"echo hi"}, {"hi\n"}));
    EXPECT_EQ(result.err, "");
}

TEST(ShellLoop, EachLineRunsOnceInOrder) {
    e2e::Result result = e2e::run("echo one\necho two\necho three\n");
    EXPECT_EQ(e2e::command_output(result, "echo one\necho two\necho three\n"), "one\ntwo\nthree\n");
}

TEST(ShellLoop, RemovedWorkingDirectoryIsReportedAtEveryPrompt) {
    e2e::TempDir dir;
    dir.write("keep", "");
    ASSERT_EQ(mkdir(dir.file("gone").c_str(), 0755), 0);
    e2e::Options options;
    options.cwd = dir.file("gone");
    e2e::Result result = e2e::run("/bin/rmdir ../gone\necho still\n", options);
    EXPECT_EQ(result.err, "Error getcwd\nError getcwd\n");
    EXPECT_NE(result.out.find("still\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.status, 0);
}

// Ctrl-P recalls the previous history entry; Enter runs it again. A command's output follows the
// newline Readline writes on Enter, which tells it from the echo of the typed line.
// The refused empty line left 2; the built-in run again does not change it.
TEST(ShellLoop, EmptyLineStaysOutOfTheHistory) {
    run_row({"empty line",
             {},
             {},
             {expect("@$ "), send("echo first-run\r"), expect("\r\nfirst-run\r\n"), expect("@$ "),
              send("\r"), expect("@$ "), send("\x10\r"), expect("\r\nfirst-run\r\n"), expect("@$ "),
              send("\x04"), exits(2)}});
}

// The recalled entry is the line of spaces, refused silently: nothing is printed again.
TEST(ShellLoop, LineOfSpacesEntersTheHistory) {
    run_row({"line of spaces",
             {},
             {},
             {expect("@$ "), send("echo first-run\r"), expect("\r\nfirst-run\r\n"), expect("@$ "),
              send("   \r"), expect("@$ "), send("\x10\r"), expect("@$ "), send("\x04"), exits(2),
              count_is("\r\nfirst-run\r\n", 1)}});
}

// The prompt follows the working directory: after `cd`, and after a program that renamed it.
TEST(ShellLoop, PromptFollowsCdAndADirectoryRenamedByAProgram) {
    e2e::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    e2e::Options options;
    options.cwd = dir.path();
    const std::string input = "cd a\npwd\nmv " + dir.file("a") + " " + dir.file("b") + "\npwd\n";
    const e2e::Result result = e2e::run(input, options);
    const std::string root = support::prompt_for(dir.path());
    const std::string in_a = support::prompt_for(dir.file("a"));
    const std::string in_b = support::prompt_for(dir.file("b"));
    EXPECT_EQ(result.out, root + "cd a\n" + in_a + "pwd\n" + dir.file("a") + "\n" + in_a + "mv " +
                              dir.file("a") + " " + dir.file("b") + "\n" + in_b + "pwd\n" +
                              dir.file("b") + "\n" + in_b);
    EXPECT_EQ(result.err, "");
}

}  // namespace
