// The one table of built-ins: what the command word is classified as.

#include <cstring>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "support/table_row.h"

namespace {

TEST(BuiltinTable, EachNameFindsItsOwnRowAndNothingElseIsABuiltin) {
    for (size_t at = 0; at < kBuiltinCount; ++at) {
        const support::TableRow row(kBuiltins[at].name);
        if (!row.selected()) continue;
        EXPECT_EQ(tq_builtin_of(kBuiltins[at].name), &kBuiltins[at]);
        // In name order, each name once: completion offers them in this order.
        if (at > 0) {
            EXPECT_LT(std::strcmp(kBuiltins[at - 1].name, kBuiltins[at].name), 0);
        }
    }
    EXPECT_EQ(kBuiltinCount, 7u);
    constexpr const char *kNotBuiltins[] = {"", "ECHO", "ech", "echo2", "'echo'", " cd", "true"};
    for (const char *word : kNotBuiltins) {
        const support::TableRow row(word);
        if (!row.selected()) continue;
        EXPECT_EQ(tq_builtin_of(word), nullptr);
    }
    EXPECT_EQ(tq_builtin_of(nullptr), nullptr);
}

}  // namespace
