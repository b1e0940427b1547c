#pragma once

// Fixtures of the environment tests: a store imported from strings, its shape checked after every
// change, and its contents as one line.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "env/env.h"
#include "libtqx/libtq/libtq.h"

namespace env_test {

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
    explicit Store(std::vector<const char *> strings) {
        strings.push_back(nullptr);
        head_ = init_env(const_cast<char **>(strings.data()));
    }
    ~Store() {
        if (!head_) return;
        tq_lstclear(head_, env_del);
        std::free(head_);
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    t_list **head() const { return head_; }

  private:
    t_list **head_ = nullptr;
};

}  // namespace env_test
