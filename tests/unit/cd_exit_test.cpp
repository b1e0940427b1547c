// Where cd leaves the working directory and what it says, and the status exit computes.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "builtins_test_support.h"
#include "support/table_row.h"

namespace {

using builtins_test::CwdGuard;
using builtins_test::Store;
using builtins_test::Words;
using support::Capture;
using support::TempDir;

constexpr const char *kNoSuch = "No suck file or directory";

// A tree to move around in; "@" in a path stands for its root.
class CdTest : public ::testing::Test {
  protected:
    // "~" and "..." exist as real directories so that cd can succeed on them as plain names. An x
    // under both home and home/u lets the end directory show which one "../x" or "./x" reached.
    void SetUp() override {
        for (const char *dir : {"home/u/docs", "home/u/x", "home/u/~", "home/u/...", "home/x"})
            tree_.make_dirs(dir);
        tree_.write("home/u/file", "");
    }

    // Text without "@" has to come back unchanged, since the tables also pass words such as "docs"
    // and "/" through here.
    std::string at(const std::string &path) const {
        return test_support::with_dir(path.c_str(), tree_.path());
    }

    // A failed ASSERT returns from this helper only, so the calling test still runs on from
    // wherever it was.
    void enter(const std::string &path) const { ASSERT_EQ(chdir(at(path).c_str()), 0) << path; }

    // Declared before tree_, so it is destroyed after it: the process may still stand inside the
    // tree while that is torn down, and then goes back through the descriptor opened at the start.
    CwdGuard guard_;
    TempDir tree_;
};

// start, words and end may hold "@"; err is compared as it stands with all that reached standard
// error.
struct CdCase {
    const char *name;
    const char *start;
    std::vector<const char *> words;
    int result;
    const char *end;  // working directory afterwards
    const char *err;
};

// The two-word rows, one with existing directories and one without, expect the same message, so
// the count decides before any path is tried. move_folder gets no store, which is why the row
// without a word can only end in the HOME message.
const CdCase kCdCases[] = {
    {"absolute path", "@/home/u", {"@/home/x"}, 0, "@/home/x", ""},
    {"root", "@/home/u", {"/"}, 0, "/", ""},
    {"parent", "@/home/u", {".."}, 0, "@/home", ""},
    {"parent of the root is the root", "/", {".."}, 0, "/", ""},
    {"dot stays", "@/home/u", {"."}, 0, "@/home/u", ""},
    {"empty word fails", "@/home/u", {""}, 1, "@/home/u", kNoSuch},
    {"relative name", "@/home/u", {"docs"}, 0, "@/home/u/docs", ""},
    {"relative through the parent", "@/home/u", {"../x"}, 0, "@/home/x", ""},
    {"relative through dot", "@/home/u", {"./x"}, 0, "@/home/u/x", ""},
    {"tilde is an ordinary name", "@/home/u", {"~"}, 0, "@/home/u/~", ""},
    {"three dots are an ordinary name", "@/home/u", {"..."}, 0, "@/home/u/...", ""},
    {"trailing slash", "@/home/u", {"docs/"}, 0, "@/home/u/docs", ""},
    {"missing directory", "@/home/u", {"nope"}, 1, "@/home/u", kNoSuch},
    {"missing absolute directory", "@/home/u", {"@/nope"}, 1, "@/home/u", kNoSuch},
    {"a file", "@/home/u", {"file"}, 1, "@/home/u", kNoSuch},
    {"two words, both directories",
     "@/home/u",
     {"docs", "x"},
     1,
     "@/home/u",
     "cd: too many argument"},
    {"two words, neither exists", "@/home/u", {"a", "b"}, 1, "@/home/u", "cd: too many argument"},
    {"no word", "@/home/u", {}, 1, "@/home/u", "tarvoline: cd: HOME not set\n"},
};

TEST_F(CdTest, MovesAsThePathRulesSay) {
    // Each row enters its own start directory, so it does not depend on where the row before it
    // ended.
    for (const CdCase &c : kCdCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        enter(c.start);
        std::vector<std::string> resolved;
        for (const char *w : c.words)
            resolved.push_back(at(w));
        // Pointers are taken only once resolved is complete: a push_back that reallocates would
        // move the strings and could leave earlier c_str() pointers dangling.
        std::vector<const char *> pointers;
        for (const std::string &w : resolved)
            pointers.push_back(w.c_str());
        Words words(pointers);
        Capture out;
        Capture err(2);
        EXPECT_EQ(move_folder(words.get(), out.fd()), c.result);
        // getcwd gives a path without symbolic links, so this equality needs a tree path that has
        // none either.
        EXPECT_EQ(builtins_test::cwd(), at(c.end));
        EXPECT_EQ(err.drain(), c.err);
        EXPECT_EQ(out.drain(), "");
    }
}

TEST_F(CdTest, RelativePathIsTriedFromTheWorkingDirectoryOnly) {
    enter("@/home/u/docs");
    Capture out;
    Capture err(2);
    EXPECT_EQ(make_move("../x", out.fd()), 0);
    EXPECT_EQ(builtins_test::cwd(), at("@/home/u/x"));
    // docs lies in home/u, but the first move ended in home/u/x, where there is no such name.
    // Standard error is drained once after both calls, so the check below also shows that the
    // successful move wrote nothing.
    EXPECT_EQ(make_move("docs", out.fd()), 1);
    EXPECT_EQ(err.drain(), kNoSuch);
    EXPECT_EQ(builtins_test::cwd(), at("@/home/u/x"));
}

// Without a readable working directory a relative word has nothing to be relative to: the word
// must not be tried from the root, where "tmp" exists.
TEST_F(CdTest, RelativePathFromARemovedDirectoryFailsWithTheGetcwdLine) {
    builtins_test::enter_removed_dir(tree_);
    Capture out;
    Capture err(2);
    Words words({"tmp"});
    EXPECT_EQ(move_folder(words.get(), out.fd()), 1);
    // This message is expected on the descriptor passed in, not on standard error.
    EXPECT_EQ(out.drain(), "Error getcwd\n");
    EXPECT_EQ(err.drain(), "");
    // An empty result means getcwd still fails, so the process has not left the removed directory;
    // a move to /tmp would give a path here.
    EXPECT_EQ(builtins_test::cwd(), "");

    // An absolute path needs no working directory, so it still leads out of the removed one.
    Words absolute({tree_.path().c_str()});
    EXPECT_EQ(move_folder(absolute.get(), out.fd()), 0);
    EXPECT_EQ(builtins_test::cwd(), tree_.path());
}

TEST_F(CdTest, DirectoryWithoutSearchPermissionFails) {
    tree_.make_dirs("locked");
    // The tree's root must be open to other users, or the changed user below could be refused
    // there and not at locked.
    ASSERT_EQ(chmod(tree_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(tree_.file("locked").c_str(), 0), 0);
    enter("@");
    // Root enters any directory, so the refusal is seen with an ordinary user's rights.
    const bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    Capture err(2);
    Words words({"locked"});
    // Result and directory are stored first and checked only after the user is restored, so the
    // expectations run with the original rights.
    const int result = move_folder(words.get(), 1);
    const std::string after = builtins_test::cwd();
    if (as_root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(err.drain(), kNoSuch);
    EXPECT_EQ(after, tree_.path());
    chmod(tree_.file("locked").c_str(), 0755);
}

// cd as typed: no word means $HOME from the store, through the same path rules.
TEST_F(CdTest, NoWordGoesHomeWhenTheStoreHasOne) {
    // Only end is expanded with at() in the loop; imported and words are used as written, so a row
    // needing the tree's path takes it from the ready-made home string. exported goes through
    // tq_export, which can add the key HOME with no value.
    struct HomeCase {
        const char *name;
        std::vector<std::string> imported;
        std::vector<const char *> exported;
        std::vector<const char *> words;
        int result;
        const char *end;
        const char *err;
    };
    const std::string home = "HOME=" + at("@/home/u");
    const HomeCase kCases[] = {
        {"absolute home", {home}, {}, {}, 0, "@/home/u", ""},
        {"relative home follows the relative rule", {"HOME=docs"}, {}, {}, 0, "@/home/x/docs", ""},
        {"home that does not exist", {"HOME=/nope-nope"}, {}, {}, 1, "@/home/x", kNoSuch},
        {"empty home", {"HOME="}, {}, {}, 1, "@/home/x", "tarvoline: cd: HOME not set\n"},
        {"no home", {"PATH=/bin"}, {}, {}, 1, "@/home/x", "tarvoline: cd: HOME not set\n"},
        {"home without a value", {}, {"HOME"}, {}, 1, "@/home/x", "tarvoline: cd: HOME not set\n"},
        {"a word wins over home", {home}, {}, {"../u/x"}, 0, "@/home/u/x", ""},
        {"two words with a home", {home}, {}, {"a", "b"}, 1, "@/home/x", "cd: too many argument"},
    };
    // The relative HOME=docs is resolved from home/x, where SetUp made no docs.
    tree_.make_dirs("home/x/docs");
    for (const HomeCase &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        enter("@/home/x");
        std::vector<const char *> imported;
        for (const std::string &s : c.imported)
            imported.push_back(s.c_str());
        Store store(imported);
        Capture out;
        Words exported(c.exported);
        // tq_export without words writes to its descriptor, which would break the check that out
        // stays empty.
        if (!c.exported.empty()) {
            ASSERT_EQ(tq_export(store.head(), exported.get(), out.fd()), 0);
        }
        Words words(c.words);
        Capture err(2);
        EXPECT_EQ(tq_cd(store.head(), words.get(), out.fd()), c.result);
        EXPECT_EQ(builtins_test::cwd(), at(c.end));
        EXPECT_EQ(err.drain(), c.err);
        EXPECT_EQ(out.drain(), "");
    }
}

struct ExitCase {
    std::vector<const char *> words;
    int status;
    const char *err;
};

// The status is the value modulo 256: 300 gives 44, -3 gives 253 and -257 gives 255. Leading
// blanks are accepted, trailing ones are not, and an empty or blank word counts as 0. A number
// outside the int range gives 2, even with a letter after it. With two words, a non-numeric first
// word is reported before the count, but the count is reported before an out-of-range number.
const ExitCase kExitCases[] = {
    {{}, 0, ""},
    {{"42"}, 42, ""},
    {{"0"}, 0, ""},
    {{"255"}, 255, ""},
    {{"256"}, 0, ""},
    {{"257"}, 1, ""},
    {{"300"}, 44, ""},
    {{"-1"}, 255, ""},
    {{"-256"}, 0, ""},
    {{"-257"}, 255, ""},
    {{"2147483647"}, 255, ""},
    {{"-2147483648"}, 0, ""},
    {{"  +7"}, 7, ""},
    {{"\t\n-3"}, 253, ""},
    {{""}, 0, ""},
    {{"   "}, 0, ""},
    {{"abc"}, 1, "tarvoline: exit abc: numeric argument required"},
    {{"abc", "def"}, 1, "tarvoline: exit abc: numeric argument required"},
    {{"12 "}, 1, "tarvoline: exit 12 : numeric argument required"},
    {{"+"}, 1, "tarvoline: exit +: numeric argument required"},
    {{"\"3\""}, 1, "tarvoline: exit \"3\": numeric argument required"},
    {{"5", "6"}, 1, "tarvoline: exit too many arguments"},
    {{"5", "abc"}, 1, "tarvoline: exit too many arguments"},
    {{"99999999999"}, 2, "tarvoline: exit 99999999999: numeric argument required"},
    {{"2147483648"}, 2, "tarvoline: exit 2147483648: numeric argument required"},
    {{"-2147483649"}, 2, "tarvoline: exit -2147483649: numeric argument required"},
    {{"99999999999x"}, 2, "tarvoline: exit 99999999999x: numeric argument required"},
    {{"99999999999", "6"}, 1, "tarvoline: exit too many arguments"},
};

TEST(Exit, StatusAndMessageFollowTheWords) {
    for (const ExitCase &c : kExitCases) {
        // The brackets keep rows apart: no words gives an empty name, one empty word gives "[]",
        // and the blank in "[12 ]" stays visible.
        std::string name;
        for (const char *w : c.words)
            name += std::string("[") + w + "]";
        const support::TableRow row(name);
        if (!row.selected()) continue;
        Words words(c.words);
        Capture err(2);
        // tq_exit hands the status back and does not end the process, so the whole table can run
        // in one test.
        EXPECT_EQ(tq_exit(words.get()), c.status);
        EXPECT_EQ(err.drain(), c.err);
    }
}

}  // namespace
