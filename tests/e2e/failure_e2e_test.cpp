// A failure stays a failure: a piece that fails keeps its place in its pipeline and lets nothing
// past it, the shell's exit status tells how the last program ended, and the PATH search finds a
// program past what is no program.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "pty_steps.h"

namespace {

using namespace e2e::pty;

constexpr char kMissing[] = "tarvoline: missing: No such file or directory\n";
constexpr char kNoDir[] = "tarvoline: nodir/x: Permission denied\n";
constexpr char kNotFound[] = "tarvoline: nosuch: command not found\n";

struct PieceCase {
    const char *line;  // `< missing`, `> nodir/x` and `nosuch` fail
    const char *out;   // what bash and dash print for the line
    std::string err;
};

// Each failure at the head, in the middle and at the end of two to four pieces, with programs and
// built-ins on either side. The piece after a failed one reads end of input at once; the piece
// before it writes into a pipe nobody reads (a program there may end by SIGPIPE, so the statuses
// are not compared here).
const std::vector<PieceCase> kPieces = {
    {"cat < missing | wc -l", "0\n", kMissing},
    {"cat < missing | echo after", "after\n", kMissing},
    {"nosuch | wc -l", "0\n", kNotFound},
    {"cat > nodir/x | wc -l", "0\n", kNoDir},
    {"echo secret | cat > nodir/x", "", kNoDir},
    {"printf 'secret\\n' | cat > nodir/x", "", kNoDir},
    {"printf 'a\\n' | nosuch", "", kNotFound},
    {"echo a | nosuch", "", kNotFound},
    {"pwd | cat < missing", "", kMissing},
    {"printf 'a\\nb\\n' | grep a < missing | wc -l", "0\n", kMissing},
    {"echo a | nosuch | cat", "", kNotFound},
    {"echo secret | cat > nodir/x | cat", "", kNoDir},
    {"printf 'a\\n' | cat > nodir/x | echo b", "b\n", kNoDir},
    {"cat < missing | cat | wc -l", "0\n", kMissing},
    {"printf 'a\\n' | cat | cat > nodir/x", "", kNoDir},
    {"pwd | nosuch | wc -l", "0\n", kNotFound},
    {"echo a | cat < missing | pwd", "@\n", kMissing},
    {"printf 'a\\n' | cat < missing | cat | wc -l", "0\n", kMissing},
    {"echo a | cat | nosuch | wc -c", "0\n", kNotFound},
    {"printf 'a\\n' | cat | cat | cat > nodir/x", "", kNoDir},
    {"cat < missing | printf 'x\\n' | cat | wc -l", "1\n", kMissing},
    {"echo a | cat > nodir/x | echo b | cat", "b\n", kNoDir},
    {"cat < missing | nosuch | wc -l", "0\n", std::string(kMissing) + kNotFound},
    {"echo a | cat < missing | cat > nodir/x | wc -l", "0\n", std::string(kMissing) + kNoDir},
    // A writer that never stops ends once its reader is gone, and so does the line.
    {"yes | cat < missing | wc -l", "0\n", kMissing},
    {"yes | cat > nodir/x", "", kNoDir},
    {"yes | nosuch | cat", "", kNotFound},
};

void PrintTo(const PieceCase &c, std::ostream *out) {
    *out << c.line;
}

// The next lines of the input are still the shell's: no piece read them as its input.
class FailedPieceKeepsItsPlaceAndLetsNothingPast : public ::testing::TestWithParam<PieceCase> {};

TEST_P(FailedPieceKeepsItsPlaceAndLetsNothingPast, Row) {
    const PieceCase &c = GetParam();
    SCOPED_TRACE(c.line);
    e2e::TempDir dir;
    e2e::Options options;
    options.cwd = dir.path();
    const std::string input = std::string(c.line) + "\necho next\necho last\n";
    const e2e::Result result = e2e::run(input, options);
    EXPECT_FALSE(result.timed_out);
    if (result.timed_out) return;
    EXPECT_EQ(e2e::command_output(result, input),
              e2e::with_dir(c.out, dir.path()) + "next\nlast\n");
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(dir.exists("nodir"));
}

INSTANTIATE_TEST_SUITE_P(Rows, FailedPieceKeepsItsPlaceAndLetsNothingPast,
                         ::testing::ValuesIn(kPieces),
                         [](const ::testing::TestParamInfo<PieceCase> &info) {
                             return e2e::case_name(info.param.line);
                         });

// A here-document cut short by Ctrl-C fails its piece too; the reader after it gets nothing, and
// nothing the user types next is taken as its input.
TEST(FailedPiece, DroppedHereDocumentFeedsNothing) {
    run_row({"dropped here-document",
             {},
             {},
             {expect("@$ "), send("cat << EOF | wc -l\r"), expect("> "), send("typed\r"),
              expect("> "), send("\x03"), expect("0\r\n"), expect("@$ "), send("echo next\r"),
              expect("echo next\r\nnext\r\n"), expect("@$ "), send("\x04"), exits(0)}});
}

struct StatusCase {
    const char *name;
    const char *input;
    const char *out;  // what the commands print
    int status;       // the shell's exit status once its input ends
};

// The slot holds a program's raw status word, shown as such by $?; the shell's exit status is the
// program's exit code or 128 + the signal that ended it, as for bash and dash. A value the shell
// set itself (exit's, a refusal's 2, a failure's 1) is its status as it is.
const StatusCase kStatuses[] = {
    {"a program that failed", "false\n", "", 1},
    {"the last program waited for", "false | /bin/true\n", "", 0},
    {"a program killed by a signal", "./die\n", "", 137},
    {"$? still shows the raw word", "./die\necho $?\necho $?\n", "0\n9\n", 137},
    {"a program ended by SIGINT", "./interrupted\n", "", 130},
    {"a refused line after it is the shell's 2, not SIGINT's word", "./interrupted\n\n", "", 2},
    {"a program after a refused line", "|\nfalse\n", "", 1},
    {"exit's value", "false\nexit 3\n", "", 3},
    {"exit without a word", "false\nexit\n", "", 0},
    {"exit with a word that is no number", "exit abc\n", "", 1},
    {"a syntax error", "|\n", "", 2},
    {"a failed redirection", "cat < missing\n", "", 1},
    {"a program that cannot be started", "/tmp\n", "", 126},
    // Built-ins other than exit, and a command not found, never write the slot.
    {"a failed built-in leaves the program's status", "false\ncd nowhere\n", "", 1},
    {"a failed built-in alone leaves the start's 0", "cd nowhere\n", "", 0},
    {"a command not found leaves the slot", "./die\nnosuch\n", "", 137},
};

void PrintTo(const StatusCase &c, std::ostream *out) {
    *out << c.name;
}

class ShellStatusTellsHowTheLastFailureEnded : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ShellStatusTellsHowTheLastFailureEnded, Row) {
    const StatusCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.write("die", "#!/bin/sh\nkill -KILL $$\n", 0755);
    dir.write("interrupted", "#!/bin/sh\nkill -INT $$\n", 0755);
    e2e::Options options;
    options.cwd = dir.path();
    const e2e::Result result = e2e::run(c.input, options);
    EXPECT_FALSE(result.timed_out);
    if (result.timed_out) return;
    EXPECT_EQ(e2e::command_output(result, c.input), c.out);
    EXPECT_EQ(result.status, c.status);
    // 128 + n is also how a shell killed itself would end: this one met the end of its input.
    if (c.status > 128) {
        EXPECT_TRUE(result.out.ends_with(result.prompt)) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ShellStatusTellsHowTheLastFailureEnded,
                         ::testing::ValuesIn(kStatuses), e2e::RowName());

// The shell's status is checked by whatever runs a script through it.
TEST(ShellStatus, ScriptThroughAPipeEndsWithItsStatus) {
    const e2e::Result result = e2e::run("/bin/echo run\nfalse\n");
    EXPECT_EQ(e2e::command_output(result, "/bin/echo run\nfalse\n"), "run\n");
    EXPECT_EQ(result.status, 1);
}

struct SearchCase {
    const char *name;
    const char *path;  // PATH; '@' stands for the test's directory
    const char *line;
    const char *out;
    const char *err;
};

// In the test's directory: dir/ls is a directory, plain/cat a file nobody may execute.
constexpr SearchCase kSearches[] = {
    {"a directory named like the program is passed over", "@/dir:/usr/bin:/bin", "ls -d /", "/\n",
     ""},
    {"a file that may not be executed is passed over", "@/plain:/usr/bin:/bin", "echo hi | cat",
     "hi\n", ""},
    {"a directory alone is no program", "@/dir", "ls", "", "tarvoline: ls: command not found\n"},
    {"a typed path is not searched and reports as before", "@/dir:/usr/bin:/bin", "@/dir/ls", "",
     "tarvoline: @/dir/ls: Is a directory\n"},
};

void PrintTo(const SearchCase &c, std::ostream *out) {
    *out << c.name;
}

class SearchFindsTheProgramPastWhatIsNoProgram : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchFindsTheProgramPastWhatIsNoProgram, Row) {
    const SearchCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("dir/ls").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("plain").c_str(), 0755), 0);
    dir.write("plain/cat", "#!/bin/sh\necho shadow\n", 0644);
    e2e::Options options;
    options.cwd = dir.path();
    options.env = {"PATH=" + e2e::with_dir(c.path, dir.path())};
    const std::string input = e2e::with_dir(c.line, dir.path()) + "\n";
    const e2e::Result result = e2e::run(input, options);
    EXPECT_FALSE(result.timed_out);
    if (result.timed_out) return;
    EXPECT_EQ(e2e::command_output(result, input), c.out);
    EXPECT_EQ(result.err, e2e::with_dir(c.err, dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Rows, SearchFindsTheProgramPastWhatIsNoProgram,
                         ::testing::ValuesIn(kSearches), e2e::RowName());

}  // namespace
