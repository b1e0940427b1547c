// Program lookup: a typed path is only checked, any other word is searched through PATH as the
// store holds it at the moment of the lookup.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "env/env.h"
#include "exec_test_support.h"
#include "libtqx/libtq/libtq.h"
#include "oracle/literal_lookup.h"
#include "support/table_row.h"
#include "utils/utils.h"

namespace {

// How the store holds PATH for a case.
enum class PathState { Set, Unset, Valueless };

struct LookupCase {
    const char *name;
    PathState state;
    const char *path;      // PATH when set; '@' stands for the tree's root
    const char *word;      // the command word as typed
    const char *expected;  // the result ('@' for the root), or null
    const char *err;       // what lands on standard error
};

// The tree: a/ empty; b/tool, b/plain (not executable); c/tool, c/plain; e/tool a directory;
// f/tool an executable FIFO; g/tool a link to b/tool, h/tool a link to e/tool; d/bin/lstool; and
// in the root, where the lookups run: bin/lstool, run, script (not executable), .hidden.
constexpr LookupCase kCases[] = {
    {"the first directory holding the program wins", PathState::Set, "@/none:@/a:@/b:@/c", "tool",
     "@/b/tool", ""},
    {"an empty entry between two is ignored", PathState::Set, "@/none::@/b", "tool", "@/b/tool",
     ""},
    {"colons at either end name no directory", PathState::Set, ":@/b:", "tool", "@/b/tool", ""},
    {"a file that may not be executed is passed over", PathState::Set, "@/b:@/c", "plain",
     "@/c/plain", ""},
    // Only a regular file is a program; access alone lets a directory or a FIFO through.
    {"a directory of that name in an earlier entry is passed over", PathState::Set, "@/e:@/b",
     "tool", "@/b/tool", ""},
    {"an executable FIFO of that name is passed over", PathState::Set, "@/f:@/c", "tool",
     "@/c/tool", ""},
    {"a link to a program is followed", PathState::Set, "@/g:@/c", "tool", "@/g/tool", ""},
    {"a link to a directory is passed over", PathState::Set, "@/h:@/c", "tool", "@/c/tool", ""},
    {"only directories of that name find nothing", PathState::Set, "@/e:@/h", "tool", nullptr,
     "tarvoline: tool: command not found\n"},
    {"a directory ending in a slash doubles it", PathState::Set, "@/b/", "tool", "@/b//tool", ""},
    {"a word with a slash inside is searched in PATH", PathState::Set, "@/a:@/d", "bin/lstool",
     "@/d/bin/lstool", ""},
    {"the working directory is not searched unless PATH names it", PathState::Set, "@/a",
     "bin/lstool", nullptr, "tarvoline: bin/lstool: command not found\n"},
    {"PATH naming . searches the working directory", PathState::Set, ".", "bin/lstool",
     "./bin/lstool", ""},
    {"an empty PATH finds nothing", PathState::Set, "", "tool", nullptr,
     "tarvoline: tool: command not found\n"},
    {"no PATH at all finds nothing", PathState::Unset, nullptr, "tool", nullptr,
     "tarvoline: tool: command not found\n"},
    {"a PATH without value finds nothing", PathState::Valueless, nullptr, "tool", nullptr,
     "tarvoline: tool: command not found\n"},
    {"an unknown word", PathState::Set, "@/a:@/b", "nosuchcmd", nullptr,
     "tarvoline: nosuchcmd: command not found\n"},
    {"quotes stay in the word and in the message", PathState::Set, "@/b", "\"tool\"", nullptr,
     "tarvoline: \"tool\": command not found\n"},
    {"an empty word names no program, even though PATH holds directories", PathState::Set, "@/b",
     "", nullptr, "tarvoline: : command not found\n"},
    {"a missing path", PathState::Set, "@/b", "./missing", nullptr,
     "tarvoline: ./missing bash: No such file or directery\n"},
    {"a missing absolute path", PathState::Set, "@/b", "/nonexistent/tool", nullptr,
     "tarvoline: /nonexistent/tool bash: No such file or directery\n"},
    {"a path that may not be executed", PathState::Set, "@/b", "./script", nullptr,
     "tarvoline: ./script: permission denied\n"},
    {"a path is returned as typed, not made absolute", PathState::Set, "@/b", "./run", "./run", ""},
    {"a word starting with a dot is a path, never searched", PathState::Set, "@/b", ".hidden",
     ".hidden", ""},
    {"an absolute path ignores PATH", PathState::Unset, nullptr, "@/b/tool", "@/b/tool", ""},
    {"a directory given as a path passes the checks", PathState::Set, "@/b", "/tmp", "/tmp", ""},
};

class Lookup : public exec_test::InScratchDir {
  protected:
    void SetUp() override {
        InScratchDir::SetUp();
        if (HasFatalFailure()) return;
        for (const char *dir : {"a", "b", "c", "d", "d/bin", "e", "e/tool", "f", "g", "h", "bin"})
            std::filesystem::create_directory(root_ + "/" + dir);
        ASSERT_EQ(mkfifo((root_ + "/f/tool").c_str(), 0755), 0);
        ASSERT_EQ(chmod((root_ + "/f/tool").c_str(), 0755), 0);
        std::filesystem::create_symlink(root_ + "/b/tool", root_ + "/g/tool");
        std::filesystem::create_symlink(root_ + "/e/tool", root_ + "/h/tool");
        touch("b/tool", 0755);
        touch("b/plain", 0644);
        touch("c/tool", 0755);
        touch("c/plain", 0755);
        touch("d/bin/lstool", 0755);
        touch("bin/lstool", 0755);
        touch("run", 0755);
        touch("script", 0644);
        touch(".hidden", 0755);
    }

    void touch(const char *name, mode_t mode) {
        const std::string path = root_ + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0) << path;
        close(fd);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    // A store holding HOME and PATH, exactly as given.
    t_list **store_with_path(const std::string &path) {
        std::string path_entry = "PATH=" + path;
        std::string home_entry = "HOME=" + root_;
        char *strings[] = {home_entry.data(), path_entry.data(), nullptr};
        return init_env(strings);
    }

    // A store holding HOME and, as the case asks, PATH.
    t_list **make_store(const LookupCase &c) {
        std::string path_entry =
            "PATH=" + (c.path ? exec_test::with_dir(c.path, root_) : std::string());
        std::string home_entry = "HOME=" + root_;
        char *strings[] = {home_entry.data(), path_entry.data(), nullptr};
        if (c.state != PathState::Set) strings[1] = nullptr;
        t_list **env = init_env(strings);
        if (env && c.state == PathState::Valueless) {
            char *key = tq_strdup("PATH");
            if (create_value_by_key(key, nullptr, env)) free(key);
        }
        return env;
    }
};

// What `lookup` writes on standard error.
template <typename Fn>
std::string capture_stderr(Fn lookup) {
    support::Capture err(2);
    lookup();
    return err.take();
}

TEST_F(Lookup, ResolvesCommandWords) {
    for (const LookupCase &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        t_list **env = make_store(c);
        ASSERT_NE(env, nullptr);
        const std::string word = exec_test::with_dir(c.word, root_);
        heap_str found{nullptr, &std::free};
        const std::string err =
            capture_stderr([&] { found.reset(tq_get_executable(env, word.c_str())); });
        if (c.expected) {
            ASSERT_NE(found.get(), nullptr) << err;
            EXPECT_EQ(std::string(found.get()), exec_test::with_dir(c.expected, root_));
        } else {
            EXPECT_EQ(found.get(), nullptr) << found.get();
        }
        EXPECT_EQ(err, c.err);
        tq_lstclear(env, env_del);
        free(env);
    }
}

// PATH is read from the store at each lookup, so a change made between two lines applies.
TEST_F(Lookup, FollowsChangesOfPathInTheStore) {
    const LookupCase start = {"", PathState::Set, "@/a", "tool", nullptr, ""};
    t_list **env = make_store(start);
    ASSERT_NE(env, nullptr);
    heap_str found{nullptr, &std::free};
    std::string err = capture_stderr([&] { found.reset(tq_get_executable(env, "tool")); });
    EXPECT_EQ(found.get(), nullptr);
    EXPECT_EQ(err, "tarvoline: tool: command not found\n");

    ASSERT_EQ(set_value_by_key("PATH", tq_strdup((root_ + "/c").c_str()), env), 0);
    err = capture_stderr([&] { found.reset(tq_get_executable(env, "tool")); });
    ASSERT_NE(found.get(), nullptr);
    EXPECT_EQ(std::string(found.get()), root_ + "/c/tool");
    EXPECT_EQ(err, "");
    tq_lstclear(env, env_del);
    free(env);
}

// The system refuses a path of PATH_MAX bytes or more, terminator included: a candidate that long
// is no program, and the search goes on with the next directory.
TEST_F(Lookup, PassesOverCandidatesTooLongForAPath) {
    // Directories under the root whose path, with "/tool" after it, is `total` bytes long.
    auto deep_dir = [&](size_t total) {
        std::string dir = root_;
        const size_t want = total - std::strlen("/tool");
        while (dir.size() < want) {
            const size_t room = want - dir.size() - 1;
            dir += "/" + std::string(std::min<size_t>(room, 200), 'd');
        }
        std::filesystem::create_directories(dir);
        return dir;
    };
    const std::string fits = deep_dir(PATH_MAX - 1);
    const std::string over = deep_dir(PATH_MAX);
    // The tool under `over` cannot be named by one path: made relative to its directory.
    for (const std::string &dir : {fits, over}) {
        const int parent = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(parent, 0) << dir.size();
        const int tool = openat(parent, "tool", O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
        ASSERT_GE(tool, 0);
        close(tool);
        close(parent);
    }
    struct LongCase {
        const char *name;
        std::string path;
        std::string word;
        std::string expected;  // empty: not found
    };
    const std::string long_word(5000, 'w');
    const LongCase cases[] = {
        {"a candidate of PATH_MAX - 1 bytes is probed", fits, "tool", fits + "/tool"},
        {"one of PATH_MAX bytes is passed over", over, "tool", ""},
        {"then the next directory is searched", over + ":" + root_ + "/c", "tool",
         root_ + "/c/tool"},
        {"a directory longer than any path", std::string(5000, 'x') + ":" + root_ + "/b", "tool",
         root_ + "/b/tool"},
        {"a name longer than any path", root_ + "/b", long_word, ""},
    };
    for (const LongCase &c : cases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        t_list **env = store_with_path(c.path);
        ASSERT_NE(env, nullptr);
        heap_str found{nullptr, &std::free};
        const std::string err =
            capture_stderr([&] { found.reset(tq_get_executable(env, c.word.c_str())); });
        if (c.expected.empty()) {
            EXPECT_EQ(found.get(), nullptr);
            EXPECT_EQ(err, "tarvoline: " + c.word + ": command not found\n");
        } else {
            ASSERT_NE(found.get(), nullptr) << err;
            EXPECT_EQ(std::string(found.get()), c.expected);
            EXPECT_EQ(err, "");
        }
        tq_lstclear(env, env_del);
        free(env);
    }
}

// The search builds each candidate in place; the literal search splits PATH and joins each
// candidate on the heap. On PATHs drawn from the tree's directories (programs, files that may not
// be executed, directories and FIFOs named like programs, links, empty entries, a trailing slash,
// the working directory, an entry longer than any path), both find the same program, or print
// the same message.
TEST_F(Lookup, AgreesWithTheLiteralSearchOnRandomPaths) {
    const std::string too_long(PATH_MAX + 10, 'x');
    const std::vector<std::string> entries = {
        "@/a",    "@/b",  "@/c",  "@/d", "@/e", "@/f", "@/g",    "@/h",
        "@/none", "@/b/", "@//c", ".",   "",    "bin", too_long,
    };
    const char *const words[] = {"tool", "plain", "bin/lstool", "lstool", "nosuch", "", "\"tool\""};
    std::mt19937 random(5);
    for (int round = 0; round < 2000; ++round) {
        std::string path;
        for (int entry = 0, count = static_cast<int>(random() % 7); entry < count; ++entry)
            path += (entry ? ":" : "") + entries[random() % entries.size()];
        if (random() % 4 == 0) path += ":";
        path = exec_test::with_dir(path.c_str(), root_);
        const char *word = words[random() % std::size(words)];
        SCOPED_TRACE("PATH=" + path.substr(0, 200) + " word " + word);
        t_list **env = store_with_path(path);
        ASSERT_NE(env, nullptr);
        heap_str found{nullptr, &std::free};
        heap_str expected{nullptr, &std::free};
        const std::string err = capture_stderr([&] { found.reset(tq_get_executable(env, word)); });
        const std::string literal_err = capture_stderr(
            [&] { expected.reset(literal::get_executable_without_path(env, word)); });
        EXPECT_EQ(found ? std::string(found.get()) : "(none)",
                  expected ? std::string(expected.get()) : "(none)");
        EXPECT_EQ(err, literal_err);
        tq_lstclear(env, env_del);
        free(env);
    }
}

}  // namespace
