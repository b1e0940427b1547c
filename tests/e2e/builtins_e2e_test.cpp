// The built-ins through the real shell: what they print and where, the store they change, the
// directory they move to and the status exit leaves.

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Feeds short scripts to the shell and compares what it prints and how it ends. Two tables drive
// parameterized tests: one gives the expected output, error text and status of each script, the
// other the expected listing from a given environment. A last test follows the prompt through
// directory changes. Each run builds its own options, so no variable or directory change carries
// over to the next. The expected texts keep the shell's own wording and spacing, so a changed
// message needs its row changed too.
constexpr e2e::LineCase kCases[] = {
    {"echo keeps the quotes of its words", "echo \"a b\" 'c'\n", "\"a b\" 'c'\n", "", 0},
    {"echo -n leaves the newline out", "echo -n hi\necho there\n", "hithere\n", "", 0},
    {"echo prints option words once the newline is off", "echo -n -n x\n", "-n x", "", 0},
    {"echo with no word", "echo\n", "\n", "", 0},
    {"cd with two words stays", "cd sub file\nls\n", "file\nsub\n", "cd: too many argument", 0},
    {"cd into a missing directory", "cd nope\nls\n", "file\nsub\n", "No suck file or directory", 0},
    {"cd into a file", "cd file\n", "", "No suck file or directory", 0},
    {"cd with no word and no HOME", "unset HOME\ncd\nls\n", "file\nsub\n",
     "tarvoline: cd: HOME not set\n", 0},
    {"cd does not write the slot", "/bin/false\ncd nope\necho $?\n", "256\n",
     "No suck file or directory", 1},
    {"export refusal goes to the output", "export 1A=x\n",
     "bash: export: `1A=x': not a valid identifier\n", "", 0},
    {"export refusal lands in a redirection file", "export 9 > f\ncat f\n",
     "bash: export: `9': not a valid identifier\n", "", 0},
    {"unset refusal has no newline", "unset 1A\necho next\n",
     "bash: unset: `1A': not a valid identifiernext\n", "", 0},
    {"exported values reach programs", "export NEW=val\nprintenv NEW\n", "val\n", "", 0},
    {"export appends, expansion sees it", "export A=1\nexport A+=2\necho $A\n", "12\n", "", 0},
    {"unset variables reach no program", "export GONE=1\nunset GONE\nprintenv GONE\n", "", "", 1},
    {"exit with a status", "exit 3\necho never\n", "", "", 3},
    {"exit keeps the low byte", "exit 300\n", "", "", 44},
    {"exit of a negative number", "exit -1\n", "", "", 255},
    {"exit with no word after a refused line", "\nexit\n", "", "", 0},
    {"exit with a word that is no number", "exit abc\necho never\n", "",
     "tarvoline: exit abc: numeric argument required", 1},
    {"exit with a number out of range", "exit 99999999999\n", "",
     "tarvoline: exit 99999999999: numeric argument required", 2},
    {"exit with two numbers", "exit 5 6\necho never\n", "", "tarvoline: exit too many arguments",
     1},
};

class BuiltinsRunInTheShell : public ::testing::TestWithParam<e2e::LineCase> {};

TEST_P(BuiltinsRunInTheShell, Row) {
    const e2e::LineCase &c = GetParam();
    SCOPED_TRACE(c.name);
    // A new directory per row: the redirection row leaves a file f behind, which would otherwise
    // show up in the rows that expect ls to print only file and sub.
    e2e::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    dir.write("file", "");
    e2e::Options options;
    options.cwd = dir.path();
    // Statuses are the low byte of exit's number: 300 - 256 gives 44, and -1 gives 255. The row
    // printing 256 shows $? holding wait()'s form of status 1, that is 1 * 256, untouched by the
    // failed cd, while the shell itself ends with 1.
    e2e::check_line_case(c, options);
}

INSTANTIATE_TEST_SUITE_P(Rows, BuiltinsRunInTheShell, ::testing::ValuesIn(kCases), e2e::RowName());

// Listings depend on the whole environment, so these runs start from exactly the given one.
struct ListingCase {
    const char *name;
    // NAME=value entries; an empty list starts the shell with no variables.
    std::vector<std::string> env;
    const char *input;
    const char *out;
};

// In the quotes row the stored value is "a b" with its quotes, and the listing adds its own pair,
// hence the doubled ones. In the env row MID was imported, so its new value x shows; NEW was not,
// and ZED loses its place once unset, even though it is exported again.
const ListingCase kListingCases[] = {
    {"export lists values, no values and empty values",
     {"A=1"},
     "export C=\nexport B\nexport\n",
     "declare -x A=\"1\"\ndeclare -x B\ndeclare -x C=\"\"\n"},
    {"export goes on after a refused word",
     {},
     "export A B=2 1C\nexport\n",
     "bash: export: `1C': not a valid identifier\ndeclare -x A\ndeclare -x B=\"2\"\n"},
    {"quotes stay in the exported value",
     {},
     "export Q=\"a b\"\nexport\n",
     "declare -x Q=\"\"a b\"\"\n"},
    {"export and unset leave the listing sorted",
     {"M=1", "B=2"},
     "export Z=3 A=0\nunset M\nexport\n",
     "declare -x A=\"0\"\ndeclare -x B=\"2\"\ndeclare -x Z=\"3\"\n"},
    {"env lists only imported variables, in key order",
     {"ZED=z", "HOME=/h", "MID=m"},
     "export NEW=1\nexport MID=x\nunset ZED\nexport ZED=again\nenv\n",
     "HOME=/h\nMID=x\n"},
    {"env of an empty environment", {}, "env\n", ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// without it a failing row would be printed as raw bytes.
void PrintTo(const ListingCase &c, std::ostream *out) {
    *out << c.name;
}

class BuiltinsListTheEnvironment : public ::testing::TestWithParam<ListingCase> {};

TEST_P(BuiltinsListTheEnvironment, Row) {
    const ListingCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::Options options;
    options.bare_env = true;
    options.env = c.env;
    // Error output is empty and the status 0 even for the row with a refused word, since that
    // message belongs to the standard output.
    e2e::check_run(c.input, options, c.out, "", 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, BuiltinsListTheEnvironment, ::testing::ValuesIn(kListingCases),
                         e2e::RowName());

TEST(Builtins, CdChangesThePrompt) {
    e2e::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    e2e::Options options;
    options.cwd = dir.path();
    // The bare cd below goes to HOME, so it must name the starting directory for the second pwd to
    // print it.
    options.env = {"HOME=" + dir.path()};
    const e2e::Result result = e2e::run("cd sub\npwd\ncd\npwd\ncd ..\n", options);
    const std::string home = e2e::prompt_for(dir.path());
    const std::string sub = e2e::prompt_for(dir.file("sub"));
    // Cuts the last component: /tmp/x gives /tmp. A directory directly under the root leaves an
    // empty string, which is replaced by / below.
    const std::string parent = dir.path().substr(0, dir.path().rfind('/'));
    // Each prompt is followed by the echoed input line, then by that command's output. The prompt
    // after cd .. has nothing behind it because the input ends there.
    EXPECT_EQ(result.out, home + "cd sub\n" + sub + "pwd\n" + dir.file("sub") + "\n" + sub +
                              "cd\n" + home + "pwd\n" + dir.path() + "\n" + home + "cd ..\n" +
                              e2e::prompt_for(parent.empty() ? "/" : parent));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
