// Tab completion on a pseudo-terminal: what a Tab (or two) makes of the typed text, and what
// Readline lists. The terminal is the harness's TERM=dumb one: Readline then redraws the line with
// backspaces and carriage returns, so the line is not read off the screen. After the Tab, Ctrl-A
// and Ctrl-E wrap the whole line in quotes behind `echo`, and the shell prints it back exactly,
// quotes included. Listings are compared as sets of names, whatever the column layout.

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "pty_steps.h"

namespace {

using namespace e2e::pty;

// Which PATH the shell starts with; '@' in a PATH stands for the programs' directory.
enum class PathSetup { standard, empty, not_a_directory };

struct TabCase {
    const char *name;
    const char *typed;  // '@' stands for the programs' directory
    const char *tabs;
    const char *line;     // the whole line after the Tab, '@' as in `typed`
    const char *listing;  // the names listed, space-separated; null when none is shown
    PathSetup path = PathSetup::standard;
};

// The working directory: file-one, file-two, "my file", "cash$here", tq-here (executable),
// sub/inner. The programs: one/tq-alpha, one/tq-beta, one/shared, one/tq-data (not executable),
// one/tq-folder/ (a directory), one/sub/tq-deep, two/shared, two/tq-betamax, two/tq-gamma,
// two/ex-tq, afile (a plain file). Variables TQ_VAR_ONE and TQ_VAR_TWO are set.
const TabCase kCases[] = {
    // Command position: built-ins and the programs of PATH.
    {"a built-in from a unique prefix", "expo", "\t", "export ", nullptr},
    {"a program from a unique prefix", "tq-al", "\t", "tq-alpha ", nullptr},
    {"an ambiguous prefix goes as far as the names agree", "tq-b", "\t", "tq-beta", nullptr},
    {"a second Tab lists the programs, executables only", "tq-", "\t\t", "tq-",
     "tq-alpha tq-beta tq-betamax tq-gamma"},
    {"built-ins and programs are listed together", "e", "\t\t", "e", "echo env ex-tq exit export"},
    {"a name in two PATH directories is one name", "sha", "\t", "shared ", nullptr},
    {"neither a directory nor a file without execute permission is a program", "tq-d", "\t\t",
     "tq-d", nullptr},
    {"after a pipe", "echo a | tq-g", "\t", "echo a | tq-gamma ", nullptr},
    {"after a pipe with no space", "echo a|expo", "\t", "echo a|export ", nullptr},
    {"after a redirection the command is still to come", "< file-one tq-g", "\t",
     "< file-one tq-gamma ", nullptr},
    {"a quoted command word completes to nothing", "\"expo", "\t", "\"expo", nullptr},
    // Command words with a slash, as the lookup reads them.
    {"a path to a program", "./tq-h", "\t", "./tq-here ", nullptr},
    {"a path goes on into a directory", "./su", "\t", "./sub/", nullptr},
    {"a path lists programs and directories only", "./", "\t\t", "./", "sub/ tq-here"},
    {"an absolute path", "@/one/tq-al", "\t", "@/one/tq-alpha ", nullptr},
    {"a slash further in completes below each PATH directory", "sub/tq", "\t", "sub/tq-deep ",
     nullptr},
    // Variables after '$'.
    {"a variable name", "echo $TQ_VAR_O", "\t", "echo $TQ_VAR_ONE ", nullptr},
    {"the variable names of a prefix", "echo $TQ_VAR_", "\t\t", "echo $TQ_VAR_",
     "$TQ_VAR_ONE $TQ_VAR_TWO"},
    {"a variable right after text", "echo x$TQ_VAR_T", "\t", "echo x$TQ_VAR_TWO ", nullptr},
    {"a variable inside double quotes, which are then closed", "echo \"$TQ_VAR_T", "\t",
     "echo \"$TQ_VAR_TWO\" ", nullptr},
    {"a variable as the command word", "$TQ_VAR_O", "\t", "$TQ_VAR_ONE ", nullptr},
    // File names elsewhere.
    {"a file name after an output redirection", "echo hi > file-o", "\t", "echo hi > file-one ",
     nullptr},
    {"a file name after an append with no space", "echo hi >>file-t", "\t", "echo hi >>file-two ",
     nullptr},
    {"a directory after an input redirection", "cat < su", "\t", "cat < sub/", nullptr},
    {"a here-document delimiter completes to nothing", "cat << file-o", "\t", "cat << file-o",
     nullptr},
    {"an argument goes as far as the names agree", "cat fi", "\t", "cat file-", nullptr},
    {"a second Tab lists the file names", "cat file-", "\t\t", "cat file-", "file-one file-two"},
    {"a word after closed quotes", "echo 'a b' file-o", "\t", "echo 'a b' file-one ", nullptr},
    // Quotes.
    {"a file name inside single quotes is closed", "echo 'file-o", "\t", "echo 'file-one' ",
     nullptr},
    {"a name with a space is single-quoted", "cat < my", "\t", "cat < 'my file' ", nullptr},
    {"a name with a space inside open double quotes", "cat < \"my", "\t", "cat < \"my file\" ",
     nullptr},
    {"a name typed partly in quotes is quoted whole", "cat < 'my f'i", "\t", "cat < 'my file' ",
     nullptr},
    {"a backslash before a quote leaves the line alone", "echo \\\"file-o", "\t", "echo \\\"file-o",
     nullptr},
    // PATH as the store holds it.
    {"an empty PATH offers the built-ins", "e", "\t\t", "e", "echo env exit export",
     PathSetup::empty},
    {"an empty PATH offers no program", "tq-al", "\t", "tq-al", nullptr, PathSetup::empty},
    {"PATH entries that are no directory are passed over", "tq-al", "\t", "tq-alpha ", nullptr,
     PathSetup::not_a_directory},
};

void PrintTo(const TabCase &c, std::ostream *out) {
    *out << c.name;
}

void write_program(const e2e::TempDir &dir, const std::string &name) {
    dir.write(name, "#!/bin/sh\necho " + name + "\n", 0755);
}

// Ends the session with Ctrl-D at an empty prompt and checks it went cleanly.
const Steps kFinish = {send("\x04"), exits(0), no_sanitizer_report()};

// Makes the shell print the line being edited: it becomes `echo '<line>'`, or `echo "<line>"`
// for a line with an apostrophe.
Steps line_is(const std::string &line) {
    const std::string wrap = line.find('\'') != std::string::npos ? "\"" : "'";
    return {send("\x01"
                 "echo " +
                 wrap + "\x05" + wrap + "\r"),
            expect("\r\n" + wrap + line + wrap + "\r\n"), expect("@$ ")};
}

// A line of `line_is` must be shown as it stands by one of the quotes.
bool shown_as_it_stands(const std::string &line) {
    return line.find('\'') == std::string::npos || line.find_first_of("\"$") == std::string::npos;
}

class Completion : public ::testing::Test {
  protected:
    void SetUp() override {
        work_.write("file-one", "one\n");
        work_.write("file-two", "two\n");
        work_.write("my file", "spaced\n");
        work_.write("cash$here", "cash\n");
        write_program(work_, "tq-here");
        ASSERT_EQ(mkdir(work_.file("sub").c_str(), 0755), 0);
        work_.write("sub/inner", "");
        for (const char *dir : {"one", "two", "one/tq-folder", "one/sub"})
            ASSERT_EQ(mkdir(programs_.file(dir).c_str(), 0755), 0);
        for (const char *program : {"one/tq-alpha", "one/tq-beta", "one/shared", "one/sub/tq-deep",
                                    "two/shared", "two/tq-betamax", "two/tq-gamma", "two/ex-tq"})
            write_program(programs_, program);
        programs_.write("one/tq-data", "");
        programs_.write("afile", "", 0755);
    }

    // The environment of a session: PATH set up as `path` says, and the two variables.
    std::vector<std::string> env(PathSetup path) const {
        const std::string &root = programs_.path();
        std::string value = root + "/one:" + root + "/two";
        if (path == PathSetup::empty) value = "";
        if (path == PathSetup::not_a_directory)
            value = root + "/afile:" + root + "/none:" + root + "/one";
        return {"PATH=" + value, "TQ_VAR_ONE=1", "TQ_VAR_TWO=2"};
    }

    // `steps` in a shell of its own, started in the working directory.
    void run(const std::string &name, PathSetup path, const Steps &steps) const {
        run_row(Row{name, env(path), {}, steps}, work_.path());
    }

    // '@' of a case, standing for the programs' directory.
    std::string programs(const char *text) const { return e2e::with_dir(text, programs_.path()); }

    e2e::TempDir work_;
    e2e::TempDir programs_;
};

// The text typed, the Tabs, the names listed when some are (they come on the lines after the
// typed text, then the prompt is drawn again), then the line as the Tabs left it.
class TabCompletes : public Completion, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabCompletes, WithTheShellsRules) {
    const TabCase &c = GetParam();
    const std::string line = programs(c.line);
    ASSERT_TRUE(shown_as_it_stands(line)) << "no quote shows this line as it stands: " << line;
    Steps steps = {expect("@$ "), mark(), send(programs(c.typed) + c.tabs)};
    if (c.listing) steps.push_back(listing_since_mark(c.listing));
    run(c.name, c.path, steps + line_is(line) + kFinish);
}

INSTANTIATE_TEST_SUITE_P(Rows, TabCompletes, ::testing::ValuesIn(kCases), e2e::RowName());

// The line runs as completed: the quotes put around a name with a space or a '$' are removed
// from a redirection's file name, and nothing is expanded inside them, so the file completed is
// the file opened.
struct OpenCase {
    const char *name;
    const char *typed;
    const char *printed;
};

void PrintTo(const OpenCase &c, std::ostream *out) {
    *out << c.name;
}

constexpr OpenCase kOpenCases[] = {
    {"a name with a space", "/bin/cat < my\t\r", "\r\nspaced\r\n"},
    {"a name with a dollar", "/bin/cat < cas\t\r", "\r\ncash\r\n"},
};

class QuotedFileName : public Completion, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(QuotedFileName, OpensTheFileCompleted) {
    const OpenCase &c = GetParam();
    run(c.name, PathSetup::standard,
        Steps{expect("@$ "), send(c.typed), expect(c.printed), expect("@$ ")} + kFinish);
}

INSTANTIATE_TEST_SUITE_P(Rows, QuotedFileName, ::testing::ValuesIn(kOpenCases), e2e::RowName());

// Variables and PATH are read from the store at each Tab, so changes made in the session count.
// tq-alpha is in a directory only the PATH of the start names.
TEST_F(Completion, TabReadsTheStoreAsItIsNow) {
    run("the store as it is now", PathSetup::standard,
        Steps{expect("@$ ")} + run_line("export TQ_LATE=1 PATH=" + programs_.path() + "/two") +
            Steps{send("echo $TQ_LA\t")} + line_is("echo $TQ_LATE ") + run_line("unset TQ_LATE") +
            Steps{send("echo $TQ_LA\t")} + line_is("echo $TQ_LA") + Steps{send("tq-al\t")} +
            line_is("tq-al") + Steps{send("tq-g\t")} + line_is("tq-gamma ") + kFinish);
}

// A directory of thousands of programs still completes a unique name among them.
TEST_F(Completion, ThousandsOfProgramsInPath) {
    e2e::TempDir many;
    for (int i = 0; i < 3000; ++i)
        many.write("tq-many-" + std::to_string(i), "", 0755);
    many.write("tq-only-one", "", 0755);
    std::string listed = "tq-many-299";
    for (int i = 0; i < 10; ++i)
        listed += " tq-many-299" + std::to_string(i);
    std::vector<std::string> env = this->env(PathSetup::standard);
    env[0] = "PATH=" + many.path() + ":/usr/bin";
    run_row(Row{"thousands of programs",
                env,
                {},
                Steps{expect("@$ "), send("tq-on\t")} + line_is("tq-only-one ") +
                    Steps{mark(), send("tq-many-299\t\t"), listing_since_mark(listed)} +
                    line_is("tq-many-299") + kFinish},
            work_.path());
}

}  // namespace
