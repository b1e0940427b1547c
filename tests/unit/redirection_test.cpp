// Input and output redirections of one command piece, here-documents and the register the
// interrupt handler shares with them, the file probes, and the removal of redirection words.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oracle/literal_lines.h"
#include "oracle/literal_redirection.h"
#include "redirection/redirection.h"
#include "redirection_test_support.h"

namespace {

using redirection_test::FakeStdin;
using redirection_test::open_fd_count;
using redirection_test::read_all;
using redirection_test::ShellData;
using support::Capture;
using support::TempDir;

// Runs the redirection functions on short command pieces and compares everything a caller could
// notice: the returned descriptor, the piece left behind, the error text and the exit code in the
// shell state. The functions edit the piece in place, so each case first copies its literal into a
// std::string. Table rows supply the cases, and SCOPED_TRACE names the failing one. Tests on
// RedirectionPiece get a fresh directory and shell state, and a descriptor count taken before the
// body is compared after it, so a test must close what it receives. The interrupt tests let a
// timer signal act on the register in the middle of a read.
const bool kRoot = geteuid() == 0;

// ---------------------------------------------------------------------------------------------
// Removal of redirection words

struct RemovalCase {
    // Text before the call.
    const char *piece;
    // Direction of the pass; '<' also covers `<<`, and '>' covers `>>`.
    char op;
    // Exact text expected afterwards, spaces included.
    const char *kept;
};

// One space goes with each removed operator and file word, so the remaining words keep single
// spaces: "echo a > f b" becomes "echo a b", and "< in cat" becomes "cat". Spaces at the outer
// ends belong to the piece and stay: "cat < in " becomes "cat " and " < in cat" becomes " cat".
constexpr RemovalCase kRemovalCases[] = {
    {"cat < in", '<', "cat"},
    {"< in cat", '<', "cat"},
    {"cat << EOF", '<', "cat"},
    {"< a cat < b", '<', "cat"},
    {" cat < in", '<', " cat"},
    {" < in cat", '<', " cat"},
    {"cat < in ", '<', "cat "},
    {"cat < in > out", '<', "cat > out"},
    {"ls > out", '>', "ls"},
    {"> out ls", '>', "ls"},
    {"ls > a >> b", '>', "ls"},
    {"echo a > f b", '>', "echo a b"},
    {" cat > out", '>', " cat"},
    {" > out cat", '>', " cat"},
    {"ls >> \"my file\" ", '>', "ls "},
    {"echo \"a > b\" > f", '>', "echo \"a > b\""},
    {"> out", '>', ""},
    // Two redirections at the start: the second has lost its space before to the first.
    {"< a < b cat", '<', "cat"},
    {"< a < b", '<', ""},
    {" < a < b ", '<', " "},
    // Quoted operators are ordinary words; a file word keeps its quoted spaces.
    {"echo '<' x", '<', "echo '<' x"},
    {"cat < 'my < file' -n", '<', "cat -n"},
    // An operator without a file word is not a redirection to remove.
    {"cat <", '<', "cat <"},
    {"cat < a <", '<', "cat <"},
    // The file word of an operator may itself look like an operator.
    {"cat < < x", '<', "cat x"},
    // Only the operators of the pass's own direction go.
    {"cat < in", '>', "cat < in"},
    {"", '<', ""},
};

TEST(RedirectionRemoval, LeavesOnlyTheOtherWords) {
    for (const RemovalCase &c : kRemovalCases) {
        SCOPED_TRACE(std::string(c.piece) + " without " + c.op);
        // The row points to a string literal, which must not be written to; the pass shortens this
        // copy.
        std::string piece = c.piece;
        tq_remove_redirection_words(piece.data(), c.op);
        EXPECT_STREQ(piece.c_str(), c.kept);
    }
}

// Formatted piece texts: words between single spaces, optional leading and trailing space.
std::string random_piece(std::mt19937 &random) {
    // `x<y` and `a>b` hold operators but begin no operator word.
    static const std::vector<std::string> kPlain = {"cat", "a",     "in",  "x1", "$HOME",
                                                    "-n",  "b.txt", "x<y", "a>b"};
    static const std::vector<std::string> kOperators = {"<", "<<", ">", ">>"};
    static const std::vector<std::string> kQuoted = {
        "\"a b\"",   "'< x'", "\"> >\"", "'a''b'", "\"it's\"", "'\"'",
        "x\"y z\"w", "\"<\"", "'>> y'",  "\"\"",   "'$A b'",
    };
    static const std::vector<std::string> kUnclosed = {"'open < x", "\"still > open"};
    std::uniform_int_distribution<int> word_count(0, 9);
    std::uniform_int_distribution<int> percent(0, 99);
    auto pick = [&random](const std::vector<std::string> &pool) {
        return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(random)];
    };
    std::string piece = percent(random) < 40 ? " " : "";
    const int count = word_count(random);
    for (int i = 0; i < count; ++i) {
        if (i > 0) piece += ' ';
        const int kind = percent(random);
        if (kind < 40)
            piece += pick(kOperators);
        else if (kind < 70)
            piece += pick(kPlain);
        else
            piece += pick(kQuoted);
    }
    if (count > 0 && percent(random) < 3) piece += " " + pick(kUnclosed);
    if (percent(random) < 40) piece += ' ';
    return piece;
}

TEST(RedirectionRemoval, MatchesTheLiteralRuleOnRandomPieces) {
    // The fixed seed gives the same pieces on each run with a given standard library, so a
    // reported difference can be reproduced.
    std::mt19937 random(20240611);
    int differences = 0;
    // No new round starts after five differences, which keeps one broken rule from flooding the
    // output with up to 200000 failures.
    for (int round = 0; round < 100000 && differences < 5; ++round) {
        const std::string piece = random_piece(random);
        // Both directions start from the same untouched piece, so the second result does not
        // depend on the first pass.
        for (const char op : {'<', '>'}) {
            std::string fast = piece;
            tq_remove_redirection_words(fast.data(), op);
            // The pass ends the text with a new NUL but cannot change the string's size. Without
            // this cut the comparison would include the old tail: "cat < in" would still count 8
            // characters instead of 3.
            fast.resize(std::strlen(fast.c_str()));
            const std::string literal = oracle::literal_remove_redirections(piece, op);
            if (fast != literal) {
                ++differences;
                ADD_FAILURE() << "piece [" << piece << "] without " << op << ": one pass gives ["
                              << fast << "], the literal rule [" << literal << "]";
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// File probes

struct ProbeCase {
    const char *name;
    const char *path;
    // 1 when the probe accepts the path, 0 when it refuses it.
    int expected;
    // Complete text on standard error; empty means that the probe must stay silent.
    const char *message;
    bool needs_permission_bits;  // skipped as root, where permission bits do not stop access
};

TEST(FileProbes, ReadableOnlyWhenOpenAndReadSucceed) {
    TempDir dir(TempDir::enter);
    dir.write("in", "data");
    dir.write("locked", "data", 0200);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    const ProbeCase cases[] = {
        {"a readable file", "in", 1, "", false},
        {"a missing file", "missing", 0, "tarvoline: missing: No such file or directory\n", false},
        {"the empty path", "", 0, "tarvoline: : No such file or directory\n", false},
        {"a directory opens but cannot be read", "sub", 0, "tarvoline: sub: Permission denied\n",
         false},
        {"a file without read permission", "locked", 0,
         "tarvoline: locked: No such file or directory\n", true},
    };
    const int fds_before = open_fd_count();
    for (const ProbeCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_permission_bits && kRoot) continue;
        Capture err(2);
        const int got = tq_file_is_readable(c.path);
        EXPECT_EQ(err.take(), c.message);
        EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST(FileProbes, WritableCreatesWithoutTruncating) {
    TempDir dir(TempDir::enter);
    dir.write("kept", "old content");
    dir.write("readonly", "data", 0444);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    const ProbeCase cases[] = {
        {"an existing file", "kept", 1, "", false},
        {"a missing file is created", "fresh", 1, "", false},
        {"a file in a missing directory", "nodir/f", 0, "tarvoline: nodir/f: Permission denied\n",
         false},
        {"the empty path", "", 0, "tarvoline: : Permission denied\n", false},
        {"a directory", "sub", 0, "tarvoline: sub: Permission denied\n", false},
        {"a read-only file", "readonly", 0, "tarvoline: readonly: Permission denied\n", true},
    };
    const mode_t old_mask = umask(0);
    const int fds_before = open_fd_count();
    for (const ProbeCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_permission_bits && kRoot) continue;
        Capture err(2);
        const int got = tq_file_is_writable(c.path);
        EXPECT_EQ(err.take(), c.message);
        EXPECT_EQ(got, c.expected);
    }
    umask(old_mask);
    EXPECT_EQ(open_fd_count(), fds_before);
    EXPECT_EQ(dir.read("kept"), "old content");
    EXPECT_EQ(dir.read("fresh"), "");
    EXPECT_EQ(dir.mode("fresh"), 0644);
    EXPECT_FALSE(dir.exists("nodir"));
}

// ---------------------------------------------------------------------------------------------
// Redirection passes on one piece

class RedirectionPiece : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("in", "in content\n");
        dir_.write("a", "a content\n");
        dir_.write("b", "b content\n");
        dir_.write("my file", "spaced\n");
        dir_.write("$HOME", "literal\n");
        dir_.write("<a", "angled\n");
        ASSERT_EQ(mkdir("sub", 0755), 0);
        fds_before_ = open_fd_count();
    }
    void TearDown() override { EXPECT_EQ(open_fd_count(), fds_before_) << "descriptor leaked"; }

    TempDir dir_{TempDir::enter};
    // Must stay below dir_: members are initialised in declaration order, and HOME takes the path
    // of the directory already made. E is set but empty, which gives `$E` as a file word that
    // expands to nothing.
    ShellData data_{{"USER=ann", "HOME=" + dir_.path(), "E="}};
    int fds_before_ = 0;
};

struct PassCase {
    const char *piece;
    // -1 means the piece has no redirection in this direction and stays as it was; -2 means a
    // redirection failed and the piece must not run.
    int result;           // kFd for a descriptor, else -1 or -2
    const char *content;  // input: what the descriptor reads; output: the file it writes to
    const char *kept;     // the piece afterwards; unchecked for -2
    const char *message;
    // The exit code expected in the shell state. A file that fails its probe sets 1; a missing
    // file word, or a name refused only because it looks like an operator, leaves 0.
    int slot;
};

// Cannot be confused with a real result, since the tests require returned descriptors to be above
// 2.
constexpr int kFd = 0;  // the result is a descriptor

constexpr PassCase kInputCases[] = {
    {"cat < in", kFd, "in content\n", "cat", "", 0},
    {" cat < in", kFd, "in content\n", " cat", "", 0},
    {"< in cat -e", kFd, "in content\n", "cat -e", "", 0},
    {"cat < a < b", kFd, "b content\n", "cat", "", 0},
    // More than the walk holds without the heap.
    {"cat < b < in < a -e < in < b < a", kFd, "a content\n", "cat -e", "", 0},
    {"cat < \"my file\"", kFd, "spaced\n", "cat", "", 0},
    {"cat < '$HOME'", kFd, "literal\n", "cat", "", 0},
    {"cat < \"$HOME\"/in", kFd, "in content\n", "cat", "", 0},
    {"cat < in > out", kFd, "in content\n", "cat > out", "", 0},
    // A file name beginning with `<` is no operator: the `>` after it is not its file word.
    {"cat < \"<a\" > out", kFd, "angled\n", "cat > out", "", 0},
    {"cat -e", -1, "", "cat -e", "", 0},
    {"echo '<' x", -1, "", "echo '<' x", "", 0},
    {"", -1, "", "", "", 0},
    {"cat < missing", -2, "", nullptr, "tarvoline: missing: No such file or directory\n", 1},
    {"cat < sub", -2, "", nullptr, "tarvoline: sub: Permission denied\n", 1},
    {"cat < $E", -2, "", nullptr,
     "tarvoline: : No such file or directory\ntarvoline: : must be followed by an infile\n", 1},
    {"cat < >", -2, "", nullptr,
     "tarvoline: >: No such file or directory\ntarvoline: >: must be followed by an infile\n", 1},
    {"cat < \"\"", -2, "", nullptr,
     "tarvoline: : No such file or directory\ntarvoline: : must be followed by an infile\n", 1},
    {"cat << >", -2, "", nullptr, "tarvoline: >: must be followed by an infile\n", 0},
    {"cat << <", -2, "", nullptr, "tarvoline: <: must be followed by an infile\n", 0},
    // The walk stops at the first failing redirection.
    {"cat < missing < sub", -2, "", nullptr, "tarvoline: missing: No such file or directory\n", 1},
    {"cat <", -2, "", nullptr, "tarvoline: syntax error near unexpected end of command after `<`\n",
     0},
    {"cat < in <<", -2, "", nullptr,
     "tarvoline: syntax error near unexpected end of command after `<<`\n", 0},
};

TEST_F(RedirectionPiece, InputRedirections) {
    for (const PassCase &c : kInputCases) {
        SCOPED_TRACE(c.piece);
        // The rows share one shell state, so a 1 left by a failing row would otherwise be seen by
        // the next.
        data_.get()->exit_code = 0;
        std::string piece = c.piece;
        Capture err(2);
        const int got = tq_infile(data_.get(), piece.data());
        const std::string message = err.take();
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(data_.get()->exit_code, c.slot);
        if (c.result == kFd) {
            // 0 to 2 are the standard streams, and the caller closes what it gets. ASSERT stops
            // here because the checks below would otherwise read from and close a wrong
            // descriptor.
            ASSERT_GT(got, 2);
            // Without the flag, programs started later would inherit the descriptor across exec.
            EXPECT_TRUE(redirection_test::is_close_on_exec(got));
            EXPECT_EQ(read_all(got), c.content);
            close(got);
        } else {
            EXPECT_EQ(got, c.result);
        }
        // After a failure the piece is to be dropped, so its text is not specified.
        if (c.kept) {
            EXPECT_STREQ(piece.c_str(), c.kept);
        }
    }
}

// A failed piece still reads its documents, with their prompts, and throws them away, so their
// lines are never taken for commands; what follows them stays on standard input.
TEST_F(RedirectionPiece, FailedInputPieceReadsAndDropsItsDocuments) {
    // The failure comes after the document in the first two pieces and before it in the third, so
    // an early error must not skip a document that follows it.
    const char *pieces[] = {"cat << EOF < missing", "cat << EOF <", "cat < missing << EOF"};
    for (const char *text : pieces) {
        SCOPED_TRACE(text);
        FakeStdin in("never\nEOF\nnext\n");
        std::string piece = text;
        Capture out(1);
        Capture err(2);
        const int got = tq_infile(data_.get(), piece.data());
        err.take();
        // One prompt for "never" and one for the delimiter line.
        EXPECT_EQ(out.take(), "> > ");
        EXPECT_EQ(got, -2);
        EXPECT_EQ(read_all(0), "next\n");
    }
}

// An empty name gives one message here, where the input side gives two. Names equal to `>` or `>>`
// are refused even in quotes, as `ls > ">>"` shows, and leave the exit code at 0.
constexpr PassCase kOutputCases[] = {
    {"ls > out", kFd, "out", "ls", "", 0},
    {"> out ls", kFd, "out", "ls", "", 0},
    {"ls >> out", kFd, "out", "ls", "", 0},
    {" cat > out", kFd, "out", " cat", "", 0},
    {"ls >> \"my out\" ", kFd, "my out", "ls ", "", 0},
    {"echo a > f b", kFd, "f", "echo a b", "", 0},
    {"echo \"a > b\" > f", kFd, "f", "echo \"a > b\"", "", 0},
    {"echo a > '$HOME'", kFd, "$HOME", "echo a", "", 0},
    {"echo a > \"$HOME\"/x", kFd, "x", "echo a", "", 0},
    {"> out", kFd, "out", "", "", 0},
    // A name that is only `<` is a file like any other for output.
    {"echo > \"<\"", kFd, "<", "echo", "", 0},
    {"echo '>' x", -1, "", "echo '>' x", "", 0},
    {"ls", -1, "", "ls", "", 0},
    {"ls > nodir/f", -2, "", nullptr, "tarvoline: nodir/f: Permission denied\n", 1},
    {"echo a > \"\"", -2, "", nullptr, "tarvoline: : Permission denied\n", 1},
    {"echo a > $E", -2, "", nullptr, "tarvoline: : Permission denied\n", 1},
    {"ls > sub", -2, "", nullptr, "tarvoline: sub: Permission denied\n", 1},
    {"ls > >", -2, "", nullptr, "tarvoline: >: must be followed by an outfile\n", 0},
    {"ls > \">>\"", -2, "", nullptr, "tarvoline: >>: must be followed by an outfile\n", 0},
    {"echo hi >", -2, "", nullptr,
     "tarvoline: syntax error near unexpected end of command after `>`\n", 0},
    {"ls > ", -2, "", nullptr, "tarvoline: syntax error near unexpected end of command after `>`\n",
     0},
    {"ls > out >>", -2, "", nullptr,
     "tarvoline: syntax error near unexpected end of command after `>>`\n", 0},
};

TEST_F(RedirectionPiece, OutputRedirections) {
    for (const PassCase &c : kOutputCases) {
        SCOPED_TRACE(c.piece);
        data_.get()->exit_code = 0;
        std::string piece = c.piece;
        Capture err(2);
        const int got = tq_outfile(data_.get(), piece.data());
        EXPECT_EQ(err.take(), c.message);
        EXPECT_EQ(data_.get()->exit_code, c.slot);
        if (c.result == kFd) {
            ASSERT_GT(got, 2);
            EXPECT_TRUE(redirection_test::is_close_on_exec(got));
            // The descriptor writes to the named file.
            const std::string before = dir_.read(c.content);
            ASSERT_EQ(write(got, "mark", 4), 4);
            close(got);
            EXPECT_EQ(dir_.read(c.content), before + "mark");
            unlink(c.content);
        } else {
            EXPECT_EQ(got, c.result);
        }
        if (c.kept) {
            EXPECT_STREQ(piece.c_str(), c.kept);
        }
    }
}

TEST_F(RedirectionPiece, OutputFileRefusedByNameIsStillCreated) {
    std::string piece = "ls > early > >";
    Capture err(2);
    EXPECT_EQ(tq_outfile(data_.get(), piece.data()), -2);
    EXPECT_EQ(err.take(), "tarvoline: >: must be followed by an outfile\n");
    EXPECT_TRUE(dir_.exists("early"));
    EXPECT_TRUE(dir_.exists(">"));
}

struct OutputFilesCase {
    const char *piece;
    const char *a_after;  // a and b both hold "old\n" before
    const char *b_after;  // after "new" has been written through the descriptor
};

// `>` empties its file even when a later redirection takes the output, while `>>` leaves it alone.
// In "ls > a >> b", a becomes empty and b grows from "old\n" to "old\nnew"; in "ls >> a > b", a
// keeps "old\n" and b holds just "new".
constexpr OutputFilesCase kOutputFilesCases[] = {
    {"ls > a > b", "", "new"},       {"ls > a >> b", "", "old\nnew"},
    {"ls >> a > b", "old\n", "new"}, {"ls >> a >> b", "old\n", "old\nnew"},
    {"ls > b >> a", "old\nnew", ""},
};

TEST_F(RedirectionPiece, EveryOutputFileIsOpenedOnlyTheLastIsUsed) {
    for (const OutputFilesCase &c : kOutputFilesCases) {
        SCOPED_TRACE(c.piece);
        dir_.write("a", "old\n");
        dir_.write("b", "old\n");
        std::string piece = c.piece;
        const int got = tq_outfile(data_.get(), piece.data());
        ASSERT_GT(got, 2);
        ASSERT_EQ(write(got, "new", 3), 3);
        close(got);
        EXPECT_EQ(dir_.read("a"), c.a_after);
        EXPECT_EQ(dir_.read("b"), c.b_after);
    }
}

TEST_F(RedirectionPiece, OutputFilesAreCreatedWithMode0644LessTheUmask) {
    struct ModeCase {
        mode_t mask;
        int mode;
    };
    constexpr ModeCase cases[] = {{0, 0644}, {022, 0644}, {077, 0600}};
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.mask);
        for (const char *text : {"ls > t", "ls >> t"}) {
            SCOPED_TRACE(text);
            unlink("t");
            const mode_t old_mask = umask(c.mask);
            std::string piece = text;
            const int got = tq_outfile(data_.get(), piece.data());
            umask(old_mask);
            ASSERT_GT(got, 2);
            close(got);
            EXPECT_EQ(dir_.mode("t"), c.mode);
        }
    }
}

// Output pieces of random words, held to what the literal reading of their words says the walk
// must do: the targets probed in order, each created when missing, the first failure reported and
// ending the walk with nothing emptied; on success every `>` target emptied, the descriptor
// writing to the last target, and the piece left without its redirections.
TEST_F(RedirectionPiece, OutputWalkMatchesTheLiteralReadingOnRandomPieces) {
    // `a>b` is no operator word: an operator must begin its word.
    static const std::vector<std::string> kPlain = {"cat", "x1",     "-n",        "'<'", "<",
                                                    "<<",  "'i''t'", "\"a > b\"", "a>b"};
    static const std::vector<std::string> kTargets = {"o1", "o2", "\"o 3\"", "'o4'", "o\"5\"",
                                                      "o1", "o2", "\"\"",    ">",    "'>>'"};
    // Every name a file word of these pools can give, and the ones that exist before each piece.
    static const std::vector<std::string> kNames = {"o1", "o2", "o 3", "o4",    "o5",
                                                    ">",  ">>", "cat", "x1",    "-n",
                                                    "<",  "<<", "it",  "a > b", "a>b"};
    static const std::map<std::string, std::string> kBefore = {{"o1", "old\n"}, {"o 3", "old\n"}};
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> percent(0, 99);
    auto pick = [&random](const std::vector<std::string> &pool) {
        return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(random)];
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> words;
        for (int count = std::uniform_int_distribution<int>(0, 12)(random); count > 0; --count) {
            const int kind = percent(random);
            if (kind < 50) {
                words.push_back(percent(random) < 70 ? ">" : ">>");
                words.push_back(pick(kTargets));
            } else if (kind < 55) {
                words.push_back(">");
            } else {
                words.push_back(pick(kPlain));
            }
        }
        std::string piece = percent(random) < 30 ? " " : "";
        for (size_t i = 0; i < words.size(); ++i)
            piece += (i ? " " : "") + words[i];
        if (percent(random) < 30) piece += ' ';
        SCOPED_TRACE("[" + piece + "]");
        for (const std::string &name : kNames)
            unlink(name.c_str());
        for (const auto &[name, content] : kBefore)
            dir_.write(name, content);

        // What the walk must do.
        const std::vector<oracle::LiteralRedirection> found =
            oracle::literal_redirections(piece, '>');
        std::map<std::string, std::string> files = kBefore;
        std::string message;
        int slot = 0;
        bool passed = true;
        std::vector<std::string> names;
        for (const oracle::LiteralRedirection &redirection : found) {
            if (!redirection.has_file_word) {
                message = "tarvoline: syntax error near unexpected end of command after `" +
                          redirection.op_word + "`\n";
                passed = false;
                break;
            }
            const std::string name = literal::quote_remover(redirection.file_word);
            if (name.empty()) {
                message += "tarvoline: : Permission denied\n";
                slot = 1;
                passed = false;
                break;
            }
            files.emplace(name, "");
            names.push_back(name);
            if (name.find_first_not_of("| >") == std::string::npos) {
                message += "tarvoline: " + name + ": must be followed by an outfile\n";
                passed = false;
                break;
            }
        }
        if (passed && !found.empty()) {
            for (size_t i = 0; i < found.size(); ++i)
                if (found[i].op_word == ">") files[names[i]] = "";
            files[names.back()] += "new";
        }

        data_.get()->exit_code = 0;
        std::string text = piece;
        Capture err(2);
        const int got = tq_outfile(data_.get(), text.data());
        ASSERT_EQ(err.take(), message);
        ASSERT_EQ(data_.get()->exit_code, slot);
        if (found.empty()) {
            ASSERT_EQ(got, -1);
        } else if (!passed) {
            ASSERT_EQ(got, -2);
        } else {
            ASSERT_GT(got, 2);
            ASSERT_EQ(write(got, "new", 3), 3);
            close(got);
        }
        if (got != -2) {
            ASSERT_EQ(std::string(text.c_str()), oracle::literal_remove_redirections(piece, '>'));
        }
        for (const std::string &name : kNames) {
            SCOPED_TRACE(name);
            const auto expected = files.find(name);
            ASSERT_EQ(dir_.exists(name), expected != files.end());
            if (expected != files.end()) {
                ASSERT_EQ(dir_.read(name), expected->second);
            }
        }
    }
}

// With the descriptor table nearly full, a piece of more redirections than there are free
// descriptors still opens each target in turn, as when each was opened and closed on its own.
TEST_F(RedirectionPiece, ManyOutputTargetsFitAFewFreeDescriptors) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(open_fd_count() + 24);
    ASSERT_LE(low.rlim_cur, saved.rlim_max);
    std::string piece = "echo";
    for (int i = 0; i < 60; ++i)
        piece += " > t" + std::to_string(i);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    Capture err(2);
    const int got = tq_outfile(data_.get(), piece.data());
    const std::string message = err.take();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(message, "");
    ASSERT_GT(got, 2);
    ASSERT_EQ(write(got, "last", 4), 4);
    close(got);
    EXPECT_STREQ(piece.c_str(), "echo");
    for (int i = 0; i < 59; ++i)
        EXPECT_EQ(dir_.read("t" + std::to_string(i)), "") << i;
    EXPECT_EQ(dir_.read("t59"), "last");
}

// ---------------------------------------------------------------------------------------------
// Here-documents

struct HereDocCase {
    const char *name;
    const char *piece;
    const char *typed;     // standard input, ended after it
    const char *document;  // what the returned descriptor gives
    // "> " once for each line asked for, including the delimiter line and the attempt that meets
    // the end of input.
    const char *prompts;   // standard output
};

// The prompts count the reads of whole lines. "a\nabc" needs three: "a", "abc", and one that finds
// the end; "a\nEOF" needs two, because the unfinished last line already matches the delimiter. The
// 70-character line still costs a single prompt, however many reads it takes.
constexpr HereDocCase kHereDocCases[] = {
    {"lines are expanded", "cat << EOF", "hello $USER\nEOF\n", "hello ann\n", "> > "},
    {"a quoted delimiter still expands the lines", "cat << 'EOF'", "x $USER\nEOF\n", "x ann\n",
     "> > "},
    {"single quotes keep a reference", "cat << EOF", "'$HOME'\nEOF\n", "'$HOME'\n", "> > "},
    {"the delimiter loses its quotes", "cat << \"E F\"", "a\nE F\n", "a\n", "> > "},
    {"the delimiter is not expanded", "cat << '$USER'", "a\nann\n$USER\n", "a\nann\n", "> > > "},
    {"the delimiter must match exactly", "cat << EOF", "EOF \n EOF\nEOF\n", "EOF \n EOF\n",
     "> > > "},
    {"an empty delimiter ends at an empty line", "cat << \"\"", "a\n\n", "a\n", "> > "},
    {"end of input ends the document", "cat << EOF", "line1\n", "line1\n", "> > "},
    {"end of input at once gives an empty document", "cat << EOF", "", "", "> "},
    {"a last line without newline is kept whole", "cat << EOF", "a\nabc", "a\nabc\n", "> > > "},
    {"a last line without newline can be the delimiter", "cat << EOF", "a\nEOF", "a\n", "> > "},
    {"the second document is the input", "cat << A << B", "a1\nA\nb1\nB\n", "b1\n", "> > > > "},
    {"a file after a document wins", "cat << A < in", "a1\nA\n", "in content\n", "> > "},
    {"a document after a file wins", "cat < in << A", "a1\nA\n", "a1\n", "> > "},
    {"a line longer than a read", "cat << EOF",
     "0123456789012345678901234567890123456789012345678901234567890123456789\nEOF\n",
     "0123456789012345678901234567890123456789012345678901234567890123456789\n", "> > "},
};

TEST_F(RedirectionPiece, HereDocuments) {
    for (const HereDocCase &c : kHereDocCases) {
        SCOPED_TRACE(c.name);
        FakeStdin in(c.typed);
        std::string piece = c.piece;
        Capture out(1);
        Capture err(2);
        const int got = tq_infile(data_.get(), piece.data());
        const std::string errors = err.take();
        EXPECT_EQ(out.take(), c.prompts);
        EXPECT_EQ(errors, "");
        // The register must be empty again after normal completion too, or a later interrupt would
        // close a descriptor number that may by then belong to something else.
        EXPECT_EQ(*tq_get_heredoc(), -1);
        ASSERT_GT(got, 2);
        EXPECT_TRUE(redirection_test::is_close_on_exec(got));
        EXPECT_EQ(read_all(got), c.document);
        close(got);
        // Documents are removed from the piece like files, also when a row has two redirections.
        EXPECT_STREQ(piece.c_str(), "cat");
    }
}

TEST_F(RedirectionPiece, HereDocumentLineThatCannotBeExpandedIsLeftOut) {
    FakeStdin in("a\n$? gone\nb\nEOF\n");
    // The fixture owns this string and frees it in its destructor; setting it to null after
    // freeing prevents a second free. It also leaves `$?` without a text, so "$? gone" is dropped
    // while the lines around it are kept.
    free(data_.get()->exit_code_str);
    data_.get()->exit_code_str = nullptr;
    Capture out(1);
    const int got = tq_heredoc(data_.get(), "EOF");
    out.take();
    ASSERT_GT(got, 2);
    EXPECT_EQ(read_all(got), "a\nb\n");
    close(got);
}

// The reader takes nothing past the delimiter: what follows stays on standard input for whoever
// reads it next, a program of the line or the prompt.
TEST_F(RedirectionPiece, NothingPastTheDelimiterIsTaken) {
    // Standard input is a pipe here, and bytes read from a pipe cannot be put back, so a reader
    // that fetched a full buffer would lose "left over".
    FakeStdin in("x\nA\nleft over\n");
    int got = -1;
    {
        Capture out(1);
        got = tq_heredoc(data_.get(), "A");
    }
    ASSERT_GT(got, 2);
    EXPECT_EQ(read_all(got), "x\n");
    close(got);
    EXPECT_EQ(read_all(0), "left over\n");
}

// The document must be complete before tq_heredoc returns, and nobody reads the returned
// descriptor until then. Kept in an ordinary pipe, 1,000,000 bytes would block the shell on its
// own write.
TEST_F(RedirectionPiece, HereDocumentLargerThanAPipeIsHeldWhole) {
    // A writer process, since the typed text itself does not fit in the pipe to standard input.
    std::string line(99, 'x');
    // 100 bytes a line with the newline, times 10000 lines.
    line += '\n';
    constexpr int kLines = 10000;  // about 1 MB, far beyond a pipe's capacity
    // The writing end stays open so that the child inherits it.
    FakeStdin in("", true);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        std::string all;
        for (int i = 0; i < kLines; ++i)
            all += line;
        all += "EOF\n";
        size_t done = 0;
        while (done < all.size()) {
            // A write may be cut short, so the loop continues from what was accepted; it blocks
            // while the pipe is full and resumes as the parent reads.
            const ssize_t put = write(in.writer(), all.data() + done, all.size() - done);
            if (put <= 0) _exit(1);
            done += static_cast<size_t>(put);
        }
        // _exit ends the child without running the test program's exit handlers or flushing its
        // copied output buffers.
        _exit(0);
    }
    // The parent's copy must go, or end of input could not arrive after the child exits, and a
    // missed delimiter would hang the test.
    in.close_writer();
    Capture out(1);
    const int got = tq_heredoc(data_.get(), "EOF");
    out.take();
    int status = -1;
    // Waiting comes after the reading: the child cannot finish while the pipe is full, so the
    // opposite order would block both processes.
    waitpid(writer, &status, 0);
    EXPECT_EQ(status, 0);
    ASSERT_GT(got, 2);
    const std::string document = read_all(got);
    close(got);
    EXPECT_EQ(document.size(), line.size() * kLines);
    // Neither a prompt nor the delimiter has slipped into the document.
    EXPECT_EQ(document.find_first_not_of("x\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The register and interrupts

TEST(HereDocumentRegister, IsOneProcessWideSlotHoldingMinusOneOutsideDocuments) {
    // The reader and the signal handler each ask for the slot separately, so they must get the
    // same address.
    EXPECT_EQ(tq_get_heredoc(), tq_get_heredoc());
    EXPECT_EQ(*tq_get_heredoc(), -1);
}

// While a document waits for a line, a timer plays the part of the user: once `prompts` prompts
// have reached standard output (a memory file under Capture) and the register holds a
// descriptor, `act` runs once inside the signal handler.
class WhileReading {
  public:
    using Action = void (*)(int registered);

    // A signal handler receives no object, so the state is static and one instance at a time can
    // be in use. The state is set and the handler installed before the timer starts: an early tick
    // would otherwise see old values or meet SIGALRM's default action, which ends the process.
    WhileReading(int prompts, Action act) {
        action_ = act;
        // A prompt is the two bytes "> ", so waiting for 2 prompts means waiting for 4 bytes of
        // output.
        prompt_bytes_ = 2 * prompts;
        // -1 already means an empty register, so -2 marks that the action has not run.
        seen_ = -2;
        same_file_ = 0;
        struct sigaction handler = {};
        handler.sa_handler = &WhileReading::tick;
        handler.sa_flags = SA_RESTART;  // what signal() installs
        sigemptyset(&handler.sa_mask);
        sigaction(SIGALRM, &handler, &old_handler_);
        // The first tick comes after 20 ms and repeats every 20 ms, because the document may not
        // be waiting yet at the first one.
        struct itimerval every = {{0, 20000}, {0, 20000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~WhileReading() {
        // The timer is stopped before the old handler returns, for the same reason that it is
        // started last.
        struct itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_handler_, nullptr);
    }
    WhileReading(const WhileReading &) = delete;
    WhileReading &operator=(const WhileReading &) = delete;

    // The register's value when the action ran; -2 when it never did.
    static int seen() { return seen_; }
    // The descriptor held then referred to standard input.
    static bool was_standard_input() { return same_file_; }

  private:
    static void tick(int) {
        const int registered = *tq_get_heredoc();
        struct stat shown;
        // Returning without a change leaves the attempt to the next tick. The first condition
        // stops further ticks once the action has run.
        if (seen_ != -2 || registered == -1 || fstat(1, &shown) != 0 ||
            shown.st_size < prompt_bytes_)
            return;
        // Stored before the action, which may clear the register.
        seen_ = registered;
        struct stat held;
        struct stat input;
        // Equal device and inode numbers mean the same open pipe or file, even under another
        // descriptor number. This must be compared before the action, which may close the
        // descriptor.
        same_file_ = fstat(registered, &held) == 0 && fstat(0, &input) == 0 &&
                     held.st_ino == input.st_ino && held.st_dev == input.st_dev;
        action_(registered);
    }

    // volatile sig_atomic_t is the type that a handler and the code it interrupts may share. Being
    // static, the values can still be read after the object is gone.
    static inline volatile sig_atomic_t seen_ = -2;
    static inline volatile sig_atomic_t same_file_ = 0;
    static inline Action action_ = nullptr;
    static inline off_t prompt_bytes_ = 0;
    struct sigaction old_handler_ = {};
};

// What the interrupt handler does to a document being read.
void interrupt(int registered) {
    // The registered descriptor is a duplicate, so descriptor 0 survives this close. The waiting
    // read is restarted because of SA_RESTART, finds its descriptor closed and fails instead of
    // waiting for more typing.
    close(registered);
    *tq_get_heredoc() = -1;
}

// The writing end and what comes after the interrupt are global, for the handler.
int g_typing_end = -1;
const char *g_rest = "";

// The interrupt, then the rest of the input arrives: without a terminal the rest of a document
// given up still follows on standard input.
void interrupt_then_the_rest(int registered) {
    interrupt(registered);
    const size_t length = strlen(g_rest);
    if (write(g_typing_end, g_rest, length) != static_cast<ssize_t>(length)) _exit(3);
}

// The piece is given up and the rest of its documents read up to their delimiters, a line the
// interrupt cut being read whole; what follows them stays on standard input, which is still open.
TEST_F(RedirectionPiece, InterruptDropsThePieceAndReadsTheRestOfItsDocuments) {
    struct InterruptCase {
        const char *name;
        const char *piece;
        const char *typed;  // before the interrupt, which comes at the `at`-th prompt
        int at;
        const char *rest;
        const char *prompts;
        const char *err;
        int exit_code;
    };
    const InterruptCase cases[] = {
        {"between two lines", "cat << EOF", "typed\n", 2, "more\nEOF\nnext\n", "> > > ", "", 0},
        {"inside a line whose rest reads as the delimiter", "cat << EOF", "typed\nxx", 2,
         "EOF\nmore\nEOF\nnext\n", "> > > > ", "", 0},
        {"inside the delimiter", "cat << EOF", "typed\nEO", 2, "F\nnext\n", "> > ", "", 0},
        {"the second document, the first one closed", "cat << A << B", "a\nA\n", 3, "b\nB\nnext\n",
         "> > > > ", "", 0},
        {"the first document, the second one read too", "cat << A << B", "a\n", 2,
         "A\nb\nB\nnext\n", "> > > > ", "", 0},
        {"a document thrown away for a refused piece", "cat << A < missing", "skip\n", 2,
         "more\nA\nnext\n", "> > > ", "tarvoline: missing: No such file or directory\n", 1},
    };
    for (const InterruptCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeStdin in(c.typed, true);
        g_typing_end = in.writer();
        g_rest = c.rest;
        std::string piece = c.piece;
        int got = 0;
        std::string prompts;
        std::string errors;
        {
            Capture out(1);
            Capture err(2);
            WhileReading user(c.at, interrupt_then_the_rest);
            got = tq_infile(data_.get(), piece.data());
            errors = err.take();
            prompts = out.take();
        }
        EXPECT_NE(WhileReading::seen(), -2);
        EXPECT_TRUE(WhileReading::was_standard_input());
        EXPECT_EQ(errors, c.err);
        EXPECT_EQ(prompts, c.prompts);
        EXPECT_EQ(got, -2);
        EXPECT_EQ(*tq_get_heredoc(), -1);
        EXPECT_EQ(data_.get()->exit_code, c.exit_code);
        EXPECT_NE(fcntl(0, F_GETFD), -1) << "standard input itself was closed";
        in.close_writer();
        EXPECT_EQ(read_all(0), "next\n");
        tq_set_exit_code(data_.get(), 0);
    }
}

// Runs inside the signal handler, where few calls are permitted; unlink, write and _exit are among
// them.
void remove_the_file_then_end_the_document(int) {
    unlink("in");
    const char delimiter[] = "EOF\n";
    // sizeof counts the closing NUL, so 4 bytes are sent. If they cannot be written the reader
    // would wait forever, so the process ends instead.
    if (write(g_typing_end, delimiter, sizeof delimiter - 1) < 0) _exit(3);
}

// A file that passed its probe but has gone when it is opened must not leave the command
// reading the terminal instead.
TEST_F(RedirectionPiece, InputFileGoneAfterItsProbeDropsThePiece) {
    FakeStdin in("", true);
    g_typing_end = in.writer();
    // The wait for the document gives the time in which "in" can disappear before it is opened.
    std::string piece = "cat << EOF < in";
    int got = 0;
    std::string errors;
    {
        Capture out(1);
        Capture err(2);
        // One prompt is enough: nothing has been typed, so the first read is already waiting.
        WhileReading user(1, remove_the_file_then_end_the_document);
        got = tq_infile(data_.get(), piece.data());
        errors = err.take();
    }
    EXPECT_EQ(got, -2);
    // A single message, the same as for a file that was missing from the start.
    EXPECT_EQ(errors, "tarvoline: in: No such file or directory\n");
    EXPECT_EQ(data_.get()->exit_code, 1);
}

}  // namespace
