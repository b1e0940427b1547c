// Redirections and here-documents through the real shell: what the commands read and print, the
// diagnostics, the status the shell ends with, and the files left behind.

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using Files = std::vector<std::pair<const char *, const char *>>;

// One scenario: the files to set up, the text fed to the shell and everything that must come of
// it. Rows fill the members by position, so a row that sets paced has to spell out after too, as
// {} when no file is checked, and a new member belongs at the end with a default.
struct RedirectionCase {
    const char *name;
    Files before;  // created in the working directory; a null content makes a directory
    const char *input;
    // A prompt of "> " is expected for each line asked for, the delimiter included: for the lines
    // a, b and EOF the output starts with "> > > ". When the input ends early, the prompt that met
    // the end still counts.
    const char *out;  // what the commands print, here-document prompts included
    const char *err;
    // Not implied by err: in these rows a file that cannot be opened gives 1, even when a later
    // piece of the pipeline succeeds, while a syntax error or a name refused only for its spelling
    // prints its message and leaves 0.
    int status;
    // Files not named here are not checked, so a row that cares about a stray file has to list it
    // with a null content.
    Files after = {};    // expected contents; a null content means the file must not exist
    bool paced = false;  // each line handed over only once the shell waits for it
};

// Expected texts are exact, so changing one diagnostic or prompt touches many rows. Some values
// depend on order inside the shell: "ls > a > b" expects b to hold "a\nb\n" because both files
// exist before ls lists the directory, and "echo x > a >> a" expects just "x\n" because the
// truncation comes before the append.
const std::vector<RedirectionCase> kCases = {
    // Input files.
    {"an input file feeds the command", {{"in", "one\ntwo\n"}}, "cat < in\n", "one\ntwo\n", "", 0},
    {"the last input file is the input",
     {{"a", "a\n"}, {"b", "b\n"}},
     "cat < a < b\n",
     "b\n",
     "",
     0},
    {"an input redirection may come first", {{"in", "x\n"}}, "< in cat\n", "x\n", "", 0},
    {"operators without spaces", {{"in", "x\n"}}, "cat<in\n", "x\n", "", 0},
    {"a missing input file fails the command",
     {},
     "cat < missing\n",
     "",
     "tarvoline: missing: No such file or directory\n",
     1},
    {"a directory cannot be read",
     {{"sub", nullptr}},
     "cat < sub\n",
     "",
     "tarvoline: sub: Permission denied\n",
     1},
    {"the probe and the word test both speak",
     {},
     "cat < >\n",
     "",
     "tarvoline: >: No such file or directory\ntarvoline: >: must be followed by an infile\n",
     1},
    {"an empty input name",
     {},
     "cat < \"\"\n",
     "",
     "tarvoline: : No such file or directory\ntarvoline: : must be followed by an infile\n",
     1},
    {"an operator after a here-document operator",
     {},
     "cat << >\n",
     "",
     "tarvoline: >: must be followed by an infile\n",
     0},
    {"an input operator at the end",
     {},
     "cat <\n",
     "",
     "tarvoline: syntax error near unexpected end of command after `<`\n",
     0},
    {"a here-document operator at the end asks for nothing",
     {},
     "cat <<\n",
     "",
     "tarvoline: syntax error near unexpected end of command after `<<`\n",
     0},
    // The document is still read (to the end of the input here) and thrown away.
    {"a failed probe still reads its document",
     {},
     "cat << EOF < missing\n",
     "> ",
     "tarvoline: missing: No such file or directory\n",
     1},
    // The slot is set while the line is parsed; its text follows once a command has been handled.
    {"the failure shows in $? after one more command",
     {},
     "cat < missing\necho $?\necho $?\n",
     "0\n1\n",
     "tarvoline: missing: No such file or directory\n",
     1},
    {"a file name beginning with < is no operator",
     {{"<a", "angled\n"}},
     "cat < \"<a\" > out\n",
     "",
     "",
     0,
     {{"out", "angled\n"}}},
    {"only the failing piece runs nothing",
     {},
     "cat < missing | echo after\n",
     "after\n",
     "tarvoline: missing: No such file or directory\n",
     1},

    // Output files.
    {"every output file is created and truncated, the last one used",
     {{"a", "old a\n"}, {"b", "old b\n"}},
     "ls > a > b\n",
     "",
     "",
     0,
     {{"a", ""}, {"b", "a\nb\n"}}},
    // Nothing is emptied before every target of the piece has passed its probe.
    {"a later target that fails leaves an earlier file whole",
     {{"a", "kept\n"}},
     "echo x > a > nodir/f\n",
     "",
     "tarvoline: nodir/f: Permission denied\n",
     1,
     {{"a", "kept\n"}}},
    {"a last target refused for its name is not emptied",
     {{">", "kept\n"}},
     "echo x > '>'\n",
     "",
     "tarvoline: >: must be followed by an outfile\n",
     0,
     {{">", "kept\n"}}},
    {"the same file truncated then appended to",
     {{"a", "old\n"}},
     "echo x > a >> a\n",
     "",
     "",
     0,
     {{"a", "x\n"}}},
    {"appending twice leaves two lines",
     {},
     "echo one >> f\necho two >> f\n",
     "",
     "",
     0,
     {{"f", "one\ntwo\n"}}},
    {"truncation replaces", {{"f", "old\n"}}, "echo new > f\n", "", "", 0, {{"f", "new\n"}}},
    {"input and output on one command",
     {{"in", "data\n"}},
     "cat < in > out\n",
     "",
     "",
     0,
     {{"out", "data\n"}}},
    {"a single-quoted name is taken literally",
     {},
     "echo a > '$HOME'\n",
     "",
     "",
     0,
     {{"$HOME", "a\n"}}},
    {"a double-quoted reference is expanded",
     {},
     "echo a > \"$HOME\"/x\n",
     "",
     "",
     0,
     {{"x", "a\n"}}},
    {"a quoted operator is an ordinary word",
     {},
     "echo '>' x\n",
     "'>' x\n",
     "",
     0,
     {{"x", nullptr}}},
    {"a missing directory",
     {},
     "ls > /nonexistent/dir/f\n",
     "",
     "tarvoline: /nonexistent/dir/f: Permission denied\n",
     1},
    {"an operator as output name is created, then refused",
     {},
     "ls > >\n",
     "",
     "tarvoline: >: must be followed by an outfile\n",
     0,
     {{">", ""}}},
    {"an empty output name", {}, "echo a > \"\"\n", "", "tarvoline: : Permission denied\n", 1},
    {"an output operator at the end",
     {},
     "echo hi >\n",
     "",
     "tarvoline: syntax error near unexpected end of command after `>`\n",
     0},
    {"an output operator before a pipe drops only its piece",
     {},
     "ls > | echo after\n",
     "after\n",
     "tarvoline: syntax error near unexpected end of command after `>`\n",
     0},
    {"the last piece of a pipeline writes to its file",
     {},
     "echo hi | cat > out\n",
     "",
     "",
     0,
     {{"out", "hi\n"}}},

    // Here-documents.
    {"a document is expanded",
     {},
     "cat << EOF\nhello $USER\nEOF\n",
     "> > hello ann\n",
     "",
     0,
     {},
     true},
    {"the second document is the input",
     {},
     "cat << A << B\na1\nA\nb1\nB\n",
     "> > > > b1\n",
     "",
     0,
     {},
     true},
    {"a quoted delimiter still expands the lines",
     {},
     "cat << 'EOF'\nx $USER\nEOF\n",
     "> > x ann\n",
     "",
     0,
     {},
     true},
    {"single quotes in a line keep the reference",
     {},
     "cat << E\n'$HOME'\nE\n",
     "> > '$HOME'\n",
     "",
     0,
     {},
     true},
    {"end of input ends the document", {}, "cat << EOF\nline1\n", "> > line1\n", "", 0, {}, true},
    {"end of input at the first prompt gives an empty document",
     {},
     "cat << EOF\n",
     "> ",
     "",
     0,
     {},
     true},
    {"a last line without newline keeps its characters",
     {},
     "cat << EOF\nabc",
     "> > abc\n",
     "",
     0,
     {},
     true},
    {"a last line without newline may be the delimiter",
     {},
     "cat << EOF\nx\nEOF",
     "> > x\n",
     "",
     0,
     {},
     true},
    {"a document in a pipeline",
     {},
     "cat << EOF | wc -l\na\nb\nEOF\n",
     "> > > 2\n",
     "",
     0,
     {},
     true},
    {"the next line runs after the document",
     {},
     "cat << EOF\nx\nEOF\necho after\n",
     "> > x\nafter\n",
     "",
     0,
     {},
     true},
    {"a document into a file",
     {},
     "cat << EOF > out\nkept\nEOF\n",
     "> > ",
     "",
     0,
     {{"out", "kept\n"}},
     true},
    // Written all at once, the line after the delimiter is still the next command line.
    {"the line after the delimiter runs when written ahead",
     {},
     "cat << A\nx\nA\necho next\n",
     "> > x\nnext\n",
     "",
     0},
};

// Googletest finds this overload through the argument's type and uses it when it prints a
// parameter; without it a failure would show the raw bytes of the row.
void PrintTo(const RedirectionCase &c, std::ostream *out) {
    *out << c.name;
}

// An empty fixture is enough, since each test builds its own directory and options; the class
// supplies the suite name and the parameter type.
class RedirectionCommandsDiagnosticsStatusAndFiles
    : public ::testing::TestWithParam<RedirectionCase> {};

// Sets up the row's files, runs its input, and only then looks at the files, because the shell has
// to have run before their contents mean anything.
TEST_P(RedirectionCommandsDiagnosticsStatusAndFiles, Row) {
    const RedirectionCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    for (const auto &[name, content] : c.before) {
        if (content)
            dir.write(name, content);
        else
            ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0);
    }
    e2e::Options options;
    // Rows use relative names such as "in" and "out", so the shell has to start inside the
    // temporary directory for the checks below to look at the same files. The row writing to
    // "$HOME"/x also counts on HOME leading to this directory.
    options.cwd = dir.path();
    // The here-document rows rely on this value: "hello $USER" has to come out as "hello ann"
    // whoever runs the tests.
    options.env = {"USER=ann"};
    options.paced = c.paced;
    e2e::check_line_case({c.name, c.input, c.out, c.err, c.status}, options);
    for (const auto &[name, content] : c.after) {
        SCOPED_TRACE(name);
        // A null content asks for absence, and the comparison further down needs a real string, so
        // this case is settled first.
        if (!content) {
            EXPECT_FALSE(dir.exists(name));
            continue;
        }
        // Existence is checked on its own because some rows expect an empty file, such as {"a",
        // ""}, which must not be confused with one that was never created.
        EXPECT_TRUE(dir.exists(name));
        EXPECT_EQ(dir.read(name), content);
    }
}

// Googletest wants parameter names that are unique within the suite and made of letters, digits
// and underscores, while the row names are free text. Keep new row names clearly different from
// the existing ones, so that the generated names stay distinct.
INSTANTIATE_TEST_SUITE_P(Rows, RedirectionCommandsDiagnosticsStatusAndFiles,
                         ::testing::ValuesIn(kCases), e2e::RowName());

// Permission bits do not stop root, so these run only for other users.
struct PermissionCase {
    const char *name;
    const char *input;
    const char *err;
};

void PrintTo(const PermissionCase &c, std::ostream *out) {
    *out << c.name;
}

// The wording follows the direction of the redirection and not the cause: the unreadable input
// exists, yet its expected message is the one for a missing file, while both output rows expect
// "Permission denied".
constexpr PermissionCase kPermissionCases[] = {
    {"an input file nobody may read", "cat < locked\n",
     "tarvoline: locked: No such file or directory\n"},
    {"an output file nobody may write", "echo x > readonly\n",
     "tarvoline: readonly: Permission denied\n"},
    {"an appended file nobody may write", "echo x >> readonly\n",
     "tarvoline: readonly: Permission denied\n"},
};

class RedirectionPermissionBits : public ::testing::TestWithParam<PermissionCase> {};

// Each row starts with both files in place and uses one of them; the command must print nothing,
// and the shell must end with 1.
TEST_P(RedirectionPermissionBits, RefuseTheFile) {
    const PermissionCase &c = GetParam();
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    // Mode 0200 lets the owner write but not read, so opening the file for input fails although it
    // exists.
    dir.write("locked", "secret\n", 0200);
    // Mode 0444 blocks the shell's writes but still lets the test read the file back at the end.
    dir.write("readonly", "kept\n", 0444);
    e2e::Options options;
    options.cwd = dir.path();
    const e2e::Result result = e2e::run(c.input, options);
    EXPECT_EQ(e2e::command_output(result, c.input), "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    // Checked for every row: a refused truncation or append must leave the old contents whole.
    EXPECT_EQ(dir.read("readonly"), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, RedirectionPermissionBits, ::testing::ValuesIn(kPermissionCases),
                         e2e::RowName());

// The shell inherits the mask of this process.
struct ModeCase {
    const char *name;
    mode_t mask;
    // The permission bits expected on the new files, written in octal like the mask.
    int mode;
};

void PrintTo(const ModeCase &c, std::ostream *out) {
    *out << c.name;
}

// The expected mode is 0644 with the mask's bits cleared: 027 takes away group write and
// everything for others, and since 0644 grants the group only read, 0640 remains.
constexpr ModeCase kModeCases[] = {{"no umask", 0, 0644}, {"umask 027", 027, 0640}};

class RedirectionOutputFiles : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RedirectionOutputFiles, AreCreatedWithMode0644LessTheUmask) {
    const ModeCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    e2e::Options options;
    options.cwd = dir.path();
    // The mask belongs to the whole process, so it is changed only around the run, after the
    // temporary directory has been made under the usual one.
    const mode_t old_mask = umask(c.mask);
    // One file is made by truncation and the other by appending, so both ways of creating a file
    // are held to the same mode.
    const e2e::Result result = e2e::run("echo x > t\necho y >> u\n", options);
    // Restored before any check, so later tests in this process create their files under the mask
    // they expect.
    umask(old_mask);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.mode("t"), c.mode);
    EXPECT_EQ(dir.mode("u"), c.mode);
}

INSTANTIATE_TEST_SUITE_P(Rows, RedirectionOutputFiles, ::testing::ValuesIn(kModeCases),
                         e2e::RowName());

// Sends a 10 MiB document, far more than a pipe usually holds at once, and lets wc count the
// bytes, so a lost or cut part shows as a different number.
TEST(Redirection, HugeHereDocumentReachesTheCommandWhole) {
    // 63 characters and the newline make 64 bytes, which divides 10485760 evenly into 163840
    // lines.
    const std::string line = std::string(63, 'x') + "\n";
    constexpr size_t kBytes = 10 * 1024 * 1024;
    std::string input = "wc -c << EOF\n";
    input.reserve(kBytes + 64);
    // The 13 is the length of the first line, "wc -c << EOF" with its newline. Because whole lines
    // fill the size exactly, the loop stops with a body of precisely kBytes; another command line
    // or line length needs this number and the expected count adjusted.
    while (input.size() < kBytes + 13)
        input += line;
    input += "EOF\n";
    e2e::Options options;
    options.timeout_ms = 120000;
    const e2e::Result result = e2e::run(input, options);
    // Stops here on a timeout, since the output and status of an unfinished run would only add
    // misleading failures.
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    const std::string tail = result.prompt;
    // Guards the subtraction below: with shorter output the unsigned position would wrap around
    // and substr would throw.
    ASSERT_GE(result.out.size(), 9 + tail.size());
    // Only the end is compared, because prompts for the document's lines may come before it. The 9
    // is the length of "10485760" plus its newline, and the shell's final prompt follows the
    // count.
    EXPECT_EQ(result.out.substr(result.out.size() - 9 - tail.size()), "10485760\n" + tail);
}

}  // namespace
