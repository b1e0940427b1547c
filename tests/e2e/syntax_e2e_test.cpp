// Lines the shell refuses before running anything: the diagnostic, what the line leaves in $?
// and in the shell's final status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// Each row's lines are joined into one input for a single run of the shell, and its output, errors
// and final status are compared with the row's. The harness builds the expected output from the
// prompt, `lines` and `outputs`, so the two vectors pair up by index. A separate test checks that
// refused redirections create no file.
struct Case {
    const char *name;
    std::vector<std::string> lines;
    // What each line prints itself, after Readline's echo of it.
    std::vector<std::string> outputs;
    // Compared whole: an empty string means the shell must write no error at all.
    std::string err;
    int status;
};

const std::string kPipe =
    "tarvoline: Pipe must be followed and preced by a command or redirection\n";

// The line with both a leading pipe and an open quote expects just the quote's message, which
// fixes the order of those two checks.
const Case kCases[] = {
    {"unclosed quote", {"echo \"abc"}, {""}, "tarvoline: Quote is not closed\n", 2},
    {"lone pipe", {"|"}, {""}, kPipe, 2},
    {"pipe at the end", {"ls |   "}, {""}, kPipe, 2},
    {"empty pipeline stage", {"ls | | wc"}, {""}, kPipe, 2},
    {"run of three", {"cat <<< x"}, {""}, "tarvoline: too many <<< in a row\n", 2},
    {"run of four", {"echo a >>>> f"}, {""}, "tarvoline: too many >>>> in a row\n", 2},
    {"only the first failing check speaks",
     {"| echo \"abc"},
     {""},
     "tarvoline: Quote is not closed\n",
     2},
    {"blank line", {""}, {""}, "", 2},
    {"line of spaces", {"    "}, {""}, "", 2},
    {"quoted operators pass", {"echo '|' \">>>\""}, {"'|' \">>>\"\n"}, "", 0},
    // The slot changes at once, its text only after the next command: $? lags one line.
    {"$? shows a refusal one line late", {"|", "echo $?", "echo $?"}, {"", "0\n", "2\n"}, kPipe, 2},
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name instead of raw
// bytes.
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

class SyntaxRefusalRefusedLinesThroughTheShell : public ::testing::TestWithParam<Case> {};

TEST_P(SyntaxRefusalRefusedLinesThroughTheShell, Row) {
    const Case &c = GetParam();
    SCOPED_TRACE(c.name);
    std::string input;
    // The last line gets its newline too, so {""} becomes "\n", a blank line rather than empty
    // input.
    for (const std::string &line : c.lines)
        input += line + "\n";
    const e2e::Result result = e2e::run(input);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, e2e::transcript(result.prompt, c.lines, c.outputs));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Rows, SyntaxRefusalRefusedLinesThroughTheShell,
                         ::testing::ValuesIn(kCases), e2e::RowName());

TEST(SyntaxRefusal, RefusedLineCreatesNoFile) {
    e2e::TempDir dir;
    e2e::Options options;
    options.cwd = dir.path();
    // `> out2` is well formed on its own; the trailing pipe must refuse the line before the file
    // is opened.
    const e2e::Result result = e2e::run("echo a >>> out\necho a | > out2 |\n", options);
    EXPECT_EQ(result.err, "tarvoline: too many >>> in a row\n" + kPipe);
    EXPECT_FALSE(dir.exists("out"));
    EXPECT_FALSE(dir.exists("out2"));
}

}  // namespace
