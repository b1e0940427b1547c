#pragma once

// Shared by the lookup, command-table and execution tests: a scratch directory the test runs in,
// a shell state around it, and a catcher for what lands on standard error.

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
#include "test_support.h"

namespace exec_test {

using test_support::open_fd_count;
using test_support::read_all;
using test_support::with_dir;

// Standard error of this process, and of the children it starts meanwhile, until text().
class StderrCatcher : public test_support::Capture {
  public:
    StderrCatcher() : Capture(2) {}
    std::string text() { return take(); }
};

// Runs each test in a fresh directory; the store holds PATH=/usr/bin:/bin and HOME=<root>, and
// the descriptors the test leaves open are checked when it ends.
class InScratchDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvoline-unit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        char *cwd = getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr);
        old_cwd_ = cwd;
        free(cwd);
        ASSERT_EQ(chdir(root_.c_str()), 0);
        std::string path = "PATH=/usr/bin:/bin";
        std::string home = "HOME=" + root_;
        char *strings[] = {path.data(), home.data(), nullptr};
        data_.env = init_env(strings);
        ASSERT_NE(data_.env, nullptr);
        data_.cmds = static_cast<t_list **>(calloc(1, sizeof(t_list *)));
        ASSERT_NE(data_.cmds, nullptr);
        data_.exit_code = 0;
        data_.exit_code_str = tq_itoa(0);
        fds_before_ = open_fd_count();
    }

    void TearDown() override {
        if (data_.cmds) {
            tq_lstclear(data_.cmds, tq_cmddel);
            free(data_.cmds);
        }
        if (data_.env) {
            tq_lstclear(data_.env, env_del);
            free(data_.env);
        }
        free(data_.exit_code_str);
        // Releasing the list closes every descriptor the lines opened.
        EXPECT_EQ(open_fd_count(), fds_before_);
        if (!old_cwd_.empty()) {
            EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::vector<t_cmd *> commands() const {
        std::vector<t_cmd *> out;
        for (t_list *node = *data_.cmds; node; node = node->next)
            out.push_back(static_cast<t_cmd *>(node->content));
        return out;
    }

    t_data data_{};
    std::string root_;
    std::string old_cwd_;
    int fds_before_ = 0;
};

}  // namespace exec_test
