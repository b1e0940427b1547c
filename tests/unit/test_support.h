#pragma once

// Fixtures every module's unit tests share: reading a descriptor, '@' standing for a directory
// in a case, counting the descriptors the process holds, and a store imported from environment
// strings whose shape is checked. The scratch directory and the capture of a descriptor are the
// ones every suite uses (tests/support/).

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "support/capture.h"
#include "support/run_files.h"
#include "support/temp_dir.h"

namespace test_support {

using support::read_all;

using run_files::with_dir;

// Descriptors the process holds now: one a test forgets to close changes it.
inline int open_fd_count() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

// Ascending keys by tq_strcmp, every node but the last holding a record with a key, and exactly
// one end node, last.
inline ::testing::AssertionResult WellFormed(t_list **head) {
    if (!head || !*head) return ::testing::AssertionFailure() << "no first node";
    const t_env *previous = nullptr;
    int index = 0;
    t_list *node = *head;
    for (; node->next; node = node->next, ++index) {
        const t_env *var = static_cast<const t_env *>(node->content);
        if (!var)
            return ::testing::AssertionFailure() << "empty node " << index << " before the end";
        if (!var->key) return ::testing::AssertionFailure() << "record " << index << " has no key";
        if (previous && tq_strcmp(previous->key, var->key) > 0)
            return ::testing::AssertionFailure()
                   << "'" << previous->key << "' stands before '" << var->key << "'";
        previous = var;
    }
    if (node->content) return ::testing::AssertionFailure() << "the last node holds a record";
    return ::testing::AssertionSuccess();
}

// The variables in list order, space-separated: KEY=VALUE, or KEY alone without a value, and a
// trailing '*' on imported ones.
inline std::string Listing(t_list **head) {
    std::string out;
    for (t_list *node = *head; node->next; node = node->next) {
        const t_env *var = static_cast<const t_env *>(node->content);
        if (!out.empty()) out += ' ';
        out += var->key;
        if (var->value) out += std::string("=") + var->value;
        if (var->original) out += '*';
    }
    return out;
}

// A store imported from `strings`, released at the end.
class Store {
  public:
    Store(std::initializer_list<const char *> strings)
        : Store(std::vector<const char *>(strings.begin(), strings.end())) {}
    explicit Store(std::vector<const char *> strings) {
        strings.push_back(nullptr);
        head_ = init_env(const_cast<char **>(strings.data()));
        EXPECT_NE(head_, nullptr);
    }
    ~Store() {
        if (!head_) return;
        tq_lstclear(head_, env_del);
        std::free(head_);
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    t_list **head() const { return head_; }
    // Listing() of the store, failing the test when the list lost its shape.
    std::string dump() const {
        EXPECT_TRUE(WellFormed(head_));
        return WellFormed(head_) ? Listing(head_) : std::string();
    }

  private:
    t_list **head_ = nullptr;
};

}  // namespace test_support
