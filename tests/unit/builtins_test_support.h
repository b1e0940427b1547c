#pragma once

// Fixtures shared by the built-in tests: the test's working directory kept across a test, a
// working directory that no longer exists, a store built from environment strings and the words
// a built-in is called with. A command's output and standard error go into support::Capture, the
// directory trees into support::TempDir.

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "test_support.h"

namespace builtins_test {

// Puts the test process back in the directory it started the test in.
class CwdGuard {
  public:
    CwdGuard() : dir_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) { EXPECT_GE(dir_, 0); }
    ~CwdGuard() {
        EXPECT_EQ(fchdir(dir_), 0);
        close(dir_);
    }
    CwdGuard(const CwdGuard &) = delete;
    CwdGuard &operator=(const CwdGuard &) = delete;

  private:
    int dir_;
};

// The working directory, or "" when it cannot be read.
inline std::string cwd() {
    char buf[PATH_MAX + 1];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Makes the working directory one that no longer exists: a directory of `tree` entered and
// removed.
inline void enter_removed_dir(const support::TempDir &tree) {
    tree.make_dirs("gone");
    ASSERT_EQ(chdir(tree.file("gone").c_str()), 0);
    ASSERT_EQ(rmdir(tree.file("gone").c_str()), 0);
}

using test_support::Store;

// A null-terminated array of writable copies of `words`, as the dispatcher hands them.
class Words {
  public:
    Words(std::initializer_list<const char *> words) : text_(words.begin(), words.end()) { link(); }
    explicit Words(const std::vector<const char *> &words) : text_(words.begin(), words.end()) {
        link();
    }
    Words(const Words &) = delete;
    Words &operator=(const Words &) = delete;

    char **get() { return pointers_.data(); }
    // The words as they are now, to see that a built-in left them alone.
    const std::vector<std::string> &text() const { return text_; }

  private:
    void link() {
        for (std::string &w : text_)
            pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }

    std::vector<std::string> text_;
    std::vector<char *> pointers_;
};

}  // namespace builtins_test
