#pragma once

// Fixtures of the redirection tests: a shell state with a small store, standard input fed around
// a call, and descriptor bookkeeping. They work in a support::TempDir they enter, and capture
// the standard streams with support::Capture.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/data.h"
#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "support/shell_data.h"
#include "test_support.h"

namespace redirection_test {

using test_support::open_fd_count;
using test_support::read_all;

inline bool is_close_on_exec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// The shell state a redirection pass needs: a store imported from `variables` and the exit-code
// text "0".
using ShellData = support::ShellData;

// Standard input replaced by a pipe holding `content`; its writing end stays open when
// `keep_open`, so a read beyond the content waits. The old input comes back at the end.
class FakeStdin {
  public:
    explicit FakeStdin(const std::string &content, bool keep_open = false) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        write_end_ = ends[1];
        if (!content.empty() && write(write_end_, content.data(), content.size()) !=
                                    static_cast<ssize_t>(content.size()))
            ADD_FAILURE() << "the input does not fit in a pipe";
        if (!keep_open) close_writer();
        saved_ = fcntl(0, F_DUPFD_CLOEXEC, 10);
        dup2(ends[0], 0);
        close(ends[0]);
    }
    ~FakeStdin() {
        close_writer();
        if (saved_ < 0) return;
        dup2(saved_, 0);
        close(saved_);
    }
    FakeStdin(const FakeStdin &) = delete;
    FakeStdin &operator=(const FakeStdin &) = delete;

    int writer() const { return write_end_; }
    void close_writer() {
        if (write_end_ >= 0) close(write_end_);
        write_end_ = -1;
    }

  private:
    int write_end_ = -1;
    int saved_ = -1;
};

}  // namespace redirection_test
