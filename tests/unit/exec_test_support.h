#pragma once

// Shared by the lookup, command-table and execution tests: a scratch directory the test runs in
// and a shell state around it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cmd.h"
#include "data/data.h"
#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "support/shell_data.h"
#include "test_support.h"

namespace exec_test {

using test_support::open_fd_count;
using test_support::read_all;
using test_support::with_dir;

// Runs each test in a fresh directory; the store holds PATH=/usr/bin:/bin and HOME=<root>, and
// the descriptors the test leaves open are checked when it ends.
class InScratchDir : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(shell_.made());
        fds_before_ = open_fd_count();
    }

    void TearDown() override {
        shell_.release();
        // Releasing the list closes every descriptor the lines opened.
        EXPECT_EQ(open_fd_count(), fds_before_);
    }

    std::vector<t_cmd *> commands() const {
        std::vector<t_cmd *> out;
        for (t_list *node = *data_.cmds; node; node = node->next)
            out.push_back(static_cast<t_cmd *>(node->content));
        return out;
    }

    // Entered before SetUp(), left and removed after TearDown().
    support::TempDir dir_{support::TempDir::enter};
    const std::string root_ = dir_.path();
    support::ShellData shell_{{"PATH=/usr/bin:/bin", "HOME=" + root_}};
    t_data &data_ = *shell_.get();
    int fds_before_ = 0;
};

}  // namespace exec_test
