// Tab completion on a pseudo-terminal: what a Tab (or two) makes of the typed text, and what
// Readline lists. The terminal is the harness's TERM=dumb one: Readline then redraws the line with
// backspaces and carriage returns, so the line is not read off the screen. After the Tab, Ctrl-A
// and Ctrl-E wrap the whole line in quotes behind `echo`, and the shell prints it back exactly,
// quotes included. Listings are compared as sets of names, whatever the column layout.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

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
    {"a file name after >", "echo hi > file-o", "\t", "echo hi > file-one ", nullptr},
    {"a file name after >> with no space", "echo hi >>file-t", "\t", "echo hi >>file-two ",
     nullptr},
    {"a directory after <", "cat < su", "\t", "cat < sub/", nullptr},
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

std::vector<std::string> names_of(const std::string &text) {
    std::istringstream words(text);
    std::vector<std::string> names;
    for (std::string word; words >> word;)
        names.push_back(word);
    std::sort(names.begin(), names.end());
    return names;
}

void write_program(const e2e::TempDir &dir, const std::string &name) {
    dir.write(name, "#!/bin/sh\necho " + name + "\n", 0755);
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

    e2e::Options options(PathSetup path) const {
        e2e::Options options;
        options.cwd = work_.path();
        const std::string &root = programs_.path();
        std::string value = root + "/one:" + root + "/two";
        if (path == PathSetup::empty) value = "";
        if (path == PathSetup::not_a_directory)
            value = root + "/afile:" + root + "/none:" + root + "/one";
        options.env = {"PATH=" + value, "TQ_VAR_ONE=1", "TQ_VAR_TWO=2"};
        return options;
    }

    // Ends the session with Ctrl-D at an empty prompt and checks it went cleanly.
    static void finish(e2e::PtySession &shell) {
        shell.send("\x04");
        EXPECT_EQ(shell.wait_exit(), 0);
        const std::string &screen = shell.all_output();
        for (const char *report : e2e::kSanitizerMarks)
            EXPECT_EQ(screen.find(report), std::string::npos) << screen;
    }

    // Makes the shell print the line being edited: it becomes `echo '<line>'`.
    static void expect_line(e2e::PtySession &shell, const std::string &line) {
        const bool apostrophe = line.find('\'') != std::string::npos;
        ASSERT_FALSE(apostrophe && line.find_first_of("\"$") != std::string::npos)
            << "no quote shows this line as it stands: " << line;
        const std::string wrap = apostrophe ? "\"" : "'";
        shell.send(
            "\x01"
            "echo " +
            wrap + "\x05" + wrap + "\r");
        EXPECT_TRUE(shell.expect("\r\n" + wrap + line + wrap + "\r\n")) << shell.all_output();
        ASSERT_TRUE(shell.expect(shell.prompt()));
    }

    // One case in a shell of its own; a failed step ends the case, not the table.
    void check(const TabCase &c) {
        e2e::PtySession shell(options(c.path));
        ASSERT_TRUE(shell.expect(shell.prompt()));
        const size_t mark = shell.all_output().size();
        shell.send(e2e::with_dir(c.typed, programs_.path()) + c.tabs);
        if (c.listing) expect_listing(shell, mark, c.listing);
        expect_line(shell, e2e::with_dir(c.line, programs_.path()));
        finish(shell);
    }

    // The list comes on the lines after the typed text, then the prompt is drawn again.
    static void expect_listing(e2e::PtySession &shell, size_t mark, const std::string &names) {
        ASSERT_TRUE(shell.expect(shell.prompt())) << shell.all_output();
        const std::string &screen = shell.all_output();
        const size_t from = screen.find("\r\n", mark);
        const size_t to = screen.find(shell.prompt(), mark);
        ASSERT_LT(from, to) << screen;
        EXPECT_EQ(names_of(screen.substr(from, to - from)), names_of(names)) << screen;
    }

    e2e::TempDir work_;
    e2e::TempDir programs_;
};

TEST_F(Completion, TabCompletesWithTheShellsRules) {
    for (const TabCase &c : kCases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

// The line runs as completed: the quotes put around a name with a space or a '$' are removed
// from a redirection's file name, and nothing is expanded inside them, so the file completed is
// the file opened.
TEST_F(Completion, QuotedFileNameOpensTheFileCompleted) {
    struct Case {
        const char *typed;
        const char *printed;
    };
    for (const Case &c : {Case{"/bin/cat < my\t\r", "\r\nspaced\r\n"},
                          Case{"/bin/cat < cas\t\r", "\r\ncash\r\n"}}) {
        SCOPED_TRACE(c.typed);
        e2e::PtySession shell(options(PathSetup::standard));
        ASSERT_TRUE(shell.expect(shell.prompt()));
        shell.send(c.typed);
        EXPECT_TRUE(shell.expect(c.printed)) << shell.all_output();
        ASSERT_TRUE(shell.expect(shell.prompt()));
        finish(shell);
    }
}

// Variables and PATH are read from the store at each Tab, so changes made in the session count.
TEST_F(Completion, TabReadsTheStoreAsItIsNow) {
    e2e::PtySession shell(options(PathSetup::standard));
    ASSERT_TRUE(shell.expect(shell.prompt()));
    shell.send("export TQ_LATE=1 PATH=" + programs_.path() + "/two\r");
    ASSERT_TRUE(shell.expect(shell.prompt()));
    shell.send("echo $TQ_LA\t");
    expect_line(shell, "echo $TQ_LATE ");
    shell.send("unset TQ_LATE\r");
    ASSERT_TRUE(shell.expect(shell.prompt()));
    shell.send("echo $TQ_LA\t");
    expect_line(shell, "echo $TQ_LA");
    // tq-alpha is in the directory PATH named at start-up only.
    shell.send("tq-al\t");
    expect_line(shell, "tq-al");
    shell.send("tq-g\t");
    expect_line(shell, "tq-gamma ");
    finish(shell);
}

// A directory of thousands of programs still completes a unique name among them.
TEST_F(Completion, ThousandsOfProgramsInPath) {
    e2e::TempDir many;
    for (int i = 0; i < 3000; ++i)
        many.write("tq-many-" + std::to_string(i), "", 0755);
    many.write("tq-only-one", "", 0755);
    e2e::Options options = this->options(PathSetup::standard);
    options.env[0] = "PATH=" + many.path() + ":/usr/bin";
    e2e::PtySession shell(options);
    ASSERT_TRUE(shell.expect(shell.prompt()));
    shell.send("tq-on\t");
    expect_line(shell, "tq-only-one ");
    const size_t mark = shell.all_output().size();
    shell.send("tq-many-299\t\t");
    std::string expected = "tq-many-299";
    for (int i = 0; i < 10; ++i)
        expected += " tq-many-299" + std::to_string(i);
    expect_listing(shell, mark, expected);
    expect_line(shell, "tq-many-299");
    finish(shell);
}

}  // namespace
