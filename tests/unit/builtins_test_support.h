#pragma once

// Fixtures shared by the built-in tests: a memory file standing for a command's output, standard
// error captured around a call, a temporary directory tree, the test's working directory kept
// across a test, and a store built from environment strings.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "test_support.h"

namespace builtins_test {

// A memory file handed to a built-in as its output descriptor.
class MemoryFd {
  public:
    MemoryFd() : fd_(memfd_create("builtin-output", MFD_CLOEXEC)) { EXPECT_GE(fd_, 0); }
    ~MemoryFd() {
        if (fd_ >= 0) close(fd_);
    }
    MemoryFd(const MemoryFd &) = delete;
    MemoryFd &operator=(const MemoryFd &) = delete;

    int fd() const { return fd_; }

    // Everything written since the last take(); the file starts empty again.
    std::string take() {
        lseek(fd_, 0, SEEK_SET);
        std::string bytes = test_support::read_all(fd_);
        EXPECT_EQ(ftruncate(fd_, 0), 0);
        lseek(fd_, 0, SEEK_SET);
        return bytes;
    }

  private:
    int fd_;
};

// Standard error goes into a memory file while the object lives.
class StderrCapture {
  public:
    StderrCapture() : saved_(fcntl(2, F_DUPFD_CLOEXEC, 3)) {
        EXPECT_GE(saved_, 0);
        EXPECT_EQ(dup2(file_.fd(), 2), 2);
    }
    ~StderrCapture() {
        dup2(saved_, 2);
        close(saved_);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string take() { return file_.take(); }

  private:
    MemoryFd file_;
    int saved_;
};

// A fresh directory (its real path, as getcwd reports it), removed with its contents at the end.
class TempTree {
  public:
    TempTree() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/builtins-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        EXPECT_NE(mkdtemp(name.data()), nullptr);
        char real[PATH_MAX];
        EXPECT_NE(realpath(name.data(), real), nullptr);
        root_ = real;
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    const std::string &root() const { return root_; }
    std::string path(const std::string &relative) const { return root_ + "/" + relative; }
    void mkdirs(const std::string &relative) const {
        std::filesystem::create_directories(path(relative));
    }
    void touch(const std::string &relative) const {
        int fd = open(path(relative).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        close(fd);
    }

  private:
    std::string root_;
};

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
inline void enter_removed_dir(const TempTree &tree) {
    tree.mkdirs("gone");
    ASSERT_EQ(chdir(tree.path("gone").c_str()), 0);
    ASSERT_EQ(rmdir(tree.path("gone").c_str()), 0);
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
