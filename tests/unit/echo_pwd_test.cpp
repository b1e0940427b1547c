// echo's option words and spacing, what pwd and get_pwd write, and the prompt's directory.

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "builtins_test_support.h"
#include "support/table_row.h"

namespace {

using builtins_test::CwdGuard;
using builtins_test::Words;
using support::Capture;
using support::TempDir;

struct EchoCase {
    const char *name;
    std::vector<const char *> words;
    const char *written;
};

const EchoCase kEchoCases[] = {
    {"no word", {}, "\n"},
    {"two words", {"hello", "world"}, "hello world\n"},
    {"-n in front", {"-n", "hello"}, "hello"},
    {"repeated n", {"-nnn", "hello"}, "hello"},
    {"n without dash", {"n", "hello"}, "hello"},
    {"second -n is printed", {"-n", "-n", "hello"}, "-n hello"},
    {"lone dash is dropped", {"-", "hello"}, "hello\n"},
    {"double dash is dropped", {"--", "hello"}, "hello\n"},
    {"empty word in front", {"", "hello"}, "hello\n"},
    {"empty word last still gets a space before it", {"hello", ""}, "hello \n"},
    {"-n after a word", {"hello", "-n"}, "hello "},
    {"n between words", {"hello", "n", "world"}, "hello world"},
    {"n among dashes", {"-n-n", "x"}, "x"},
    {"n before a dash", {"nn-", "x"}, "x"},
    {"other letter makes a word", {"-nx"}, "-nx\n"},
    {"leading spaces before -n", {"  -n", "a"}, "a"},
    {"leading spaces before a word", {"  a"}, "a\n"},
    {"every blank is skipped", {" \t\n\v\f\r-n", "x"}, "x"},
    {"blank word after a word", {"a", "   "}, "a \n"},
    {"blank word between words", {"a", "   ", "b"}, "a b\n"},
    {"-n alone", {"-n"}, ""},
    {"n alone", {"n"}, ""},
    {"words after -n lose their leading blanks", {"-n", "  a"}, "a"},
    {"blank word printed once the newline is off", {"-n", "  ", "x"}, " x"},
    {"quotes stay in the word", {"\"-n\"", "'a b'"}, "\"-n\" 'a b'\n"},
};

TEST(Echo, WritesWordsAndOptionsAsTheTableSays) {
    for (const EchoCase &c : kEchoCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        Capture out;
        Words words(c.words);
        EXPECT_EQ(echo(out.fd(), words.get()), 0);
        EXPECT_EQ(out.drain(), c.written);
        EXPECT_EQ(words.text(), std::vector<std::string>(c.words.begin(), c.words.end()));
    }
}

TEST(Echo, OptionWordsAreTheOnlyWordsOfDashAndN) {
    struct Case {
        const char *word;
        int printed;
        int newline_off;
    };
    constexpr Case kCases[] = {
        {"", 0, 0},     {"-", 0, 0},   {"---", 0, 0}, {"n", 0, 1},  {"-n", 0, 1},
        {"-nn-", 0, 1}, {"-nx", 1, 0}, {"a", 1, 0},   {"-N", 1, 0}, {"- n", 1, 0},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.word);
        if (!row.selected()) continue;
        int check = 0;
        EXPECT_EQ(check_argument(c.word, &check), c.printed);
        EXPECT_EQ(check, c.newline_off);
    }
}

TEST(Echo, BlanksAreTheSixWhiteSpaceBytes) {
    for (char c : std::string(" \t\n\v\f\r")) {
        const support::TableRow row(std::to_string(static_cast<int>(c)));
        if (!row.selected()) continue;
        EXPECT_EQ(is_space(c), 1);
    }
    for (char c : std::string("a-n\b\x1c")) {
        const support::TableRow row(std::to_string(static_cast<int>(c)));
        if (!row.selected()) continue;
        EXPECT_EQ(is_space(c), 0);
    }
    EXPECT_EQ(is_space('\0'), 0);
}

TEST(Pwd, WritesTheDirectoryAndANewline) {
    CwdGuard guard;
    TempDir tree;
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    Capture out;
    Capture err(2);
    EXPECT_EQ(pwd(out.fd()), 0);
    EXPECT_EQ(out.drain(), tree.path() + "\n");

    char *dir = get_pwd(out.fd());
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), tree.path());
    free(dir);
    EXPECT_EQ(out.drain(), "");
    EXPECT_EQ(err.drain(), "");
}

// Both built-ins report a working directory they cannot read on the output descriptor only.
void expect_error_line_on_output() {
    Capture out;
    Capture err(2);
    EXPECT_EQ(pwd(out.fd()), 1);
    EXPECT_EQ(out.drain(), "Error getcwd\n");
    EXPECT_EQ(get_pwd(out.fd()), nullptr);
    EXPECT_EQ(out.drain(), "Error getcwd\n");
    EXPECT_EQ(err.drain(), "");
}

TEST(Pwd, RemovedDirectoryGivesTheErrorLineOnTheOutput) {
    CwdGuard guard;
    TempDir tree;
    builtins_test::enter_removed_dir(tree);
    expect_error_line_on_output();
}

// The name of each level of a directory chain deeper than 4096 bytes.
const std::string kDeepStep(200, 'd');

// From the working directory, whose path is `start` long, makes and enters one level after the
// other until the path is longer than 4096 bytes; `levels` counts them for leave_deep_dirs. Built
// and removed one relative step at a time: the whole path is too long for any call.
void enter_deep_dirs(const std::string &start, int &levels) {
    levels = 0;
    for (size_t length = start.size(); length <= 4096; length += kDeepStep.size() + 1) {
        ASSERT_EQ(mkdir(kDeepStep.c_str(), 0755), 0);
        ASSERT_EQ(chdir(kDeepStep.c_str()), 0);
        ++levels;
    }
}

// Climbs out of what enter_deep_dirs made, removing each level.
void leave_deep_dirs(int levels) {
    for (; levels > 0; --levels) {
        ASSERT_EQ(chdir(".."), 0);
        ASSERT_EQ(rmdir(kDeepStep.c_str()), 0);
    }
}

TEST(Pwd, PathLongerThan4096BytesGivesTheErrorLineOnTheOutput) {
    CwdGuard guard;
    TempDir tree;
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    int levels = 0;
    ASSERT_NO_FATAL_FAILURE(enter_deep_dirs(tree.path(), levels));
    expect_error_line_on_output();
    leave_deep_dirs(levels);
}

// The prompt's directory: the working directory while it can be read; once it cannot, the last
// one that could, after the error line. A readable directory again is the prompt again.
TEST(PromptDirectory, LastReadableDirectoryStandsInForALostOne) {
    CwdGuard guard;
    TempDir tree;
    tree.make_dirs("gone");
    ASSERT_EQ(chdir(tree.file("gone").c_str()), 0);
    tq_prompt_pwd_may_change();
    Capture out;
    Capture err(2);
    struct Step {
        const char *name;
        std::function<void()> before;
        std::string dir;
        const char *written;
    };
    const Step kSteps[] = {
        {"readable", [] {}, tree.file("gone"), ""},
        // Removed by a program: the shell reads its directory again after any program.
        {"removed",
         [&] {
             ASSERT_EQ(rmdir(tree.file("gone").c_str()), 0);
             tq_prompt_pwd_may_change();
         },
         tree.file("gone"), "Error getcwd\n"},
        {"still removed", [] {}, tree.file("gone"), "Error getcwd\n"},
        {"readable again",
         [&] {
             ASSERT_EQ(chdir(tree.path().c_str()), 0);
             tq_prompt_pwd_may_change();
         },
         tree.path(), ""},
    };
    for (const Step &step : kSteps) {
        SCOPED_TRACE(step.name);
        step.before();
        char *dir = tq_prompt_pwd(out.fd());
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(std::string(dir), step.dir);
        free(dir);
        EXPECT_EQ(out.drain(), step.written);
    }
    EXPECT_EQ(err.drain(), "");
}

// A path past the limit is lost the same way; pwd's own read counts as the last one.
TEST(PromptDirectory, PathPastTheLimitShowsTheLastReadableOne) {
    CwdGuard guard;
    TempDir tree;
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    Capture out;
    ASSERT_EQ(pwd(out.fd()), 0);
    EXPECT_EQ(out.drain(), tree.path() + "\n");
    int levels = 0;
    ASSERT_NO_FATAL_FAILURE(enter_deep_dirs(tree.path(), levels));
    // As after the `cd` that went there.
    tq_prompt_pwd_may_change();
    char *dir = tq_prompt_pwd(out.fd());
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), tree.path());
    free(dir);
    EXPECT_EQ(out.drain(), "Error getcwd\n");
    leave_deep_dirs(levels);
}

}  // namespace
