/*
 * Tests the variable store, a sorted linked list that ends in a node without content and is
 * reached through a handle cell of type t_list **. Import builds it from KEY=value strings;
 * insertion, replacement, creation and deletion change it, lookup reads it and export turns it
 * back into a string table. WellFormed checks the list's shape and Listing its contents. The last
 * group makes allocations fail and checks who still owns what and that the store is unchanged.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "env/env.h"
#include "env_test_support.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "oracle/literal_env.h"

namespace {

using env_test::Listing;
using env_test::Store;
using env_test::WellFormed;

// Heap copy of `s`, made with the allocator the store releases with.
char *copy(const char *s) {
    char *dup = static_cast<char *>(std::malloc(std::strlen(s) + 1));
    std::strcpy(dup, s);
    return dup;
}

// The strings of a null-terminated table.
std::vector<std::string> Table(char **table) {
    std::vector<std::string> strings;
    for (char **entry = table; *entry; ++entry)
        strings.emplace_back(*entry);
    return strings;
}

// Node addresses from the first one, end node included.
std::vector<t_list *> Nodes(t_list **head) {
    std::vector<t_list *> nodes;
    for (t_list *node = *head; node; node = node->next)
        nodes.push_back(node);
    return nodes;
}

// listing is the text Listing gives: the records in list order as KEY=value, with a star after
// those that came from the import. Variables created later show no star.
struct ImportCase {
    const char *name;
    std::vector<const char *> env;
    const char *listing;
};

// Bytes compare as signed values: \xC3 is -61, below the 0 that ends a key, so A\xC3 comes before
// A, and a key starting with \xC3 comes before one starting with A. Among equal keys the later
// string goes in front, as an insertion before its equals would place it.
TEST(EnvImport, SortsByKeyAndSplitsAtTheFirstEquals) {
    const ImportCase cases[] = {
        {"empty environment", {}, ""},
        {"sorted on import", {"B=2", "A=1", "C=3"}, "A=1* B=2* C=3*"},
        {"split at the first =", {"A=b=c", "E=", "=x"}, "=x* A=b=c* E=*"},
        {"later duplicate first", {"A=1", "A=2"}, "A=2* A=1*"},
        {"upper case before lower, prefix first",
         {"a=1", "AB=2", "Z=3", "A=4"},
         "A=4* AB=2* Z=3* a=1*"},
        {"high bytes before ASCII", {"A=1", "\xC3\xA9=2", "_=3"}, "\xC3\xA9=2* A=1* _=3*"},
        {"high byte sorts before the end of a key", {"A=2", "A\xC3=1"}, "A\xC3=1* A=2*"},
        {"string without = is not a variable", {"JUNK", "A=1", "", "B=2"}, "A=1* B=2*"},
    };
    for (const ImportCase &c : cases) {
        SCOPED_TRACE(c.name);
        Store store(c.env);
        ASSERT_NE(store.head(), nullptr);
        EXPECT_TRUE(WellFormed(store.head()));
        EXPECT_EQ(Listing(store.head()), c.listing);
    }
}

// The list starts as A=2, A=1, B=b. Lookup and deletion both stop at the first match, so removing
// A once brings the older value 1 back, and the third deletion finds nothing and returns 1.
TEST(EnvImport, LaterDuplicateIsFoundUntilRemoved) {
    Store store({"A=1", "B=b", "A=2"});
    ASSERT_NE(store.head(), nullptr);
    EXPECT_STREQ(get_value_by_key("A", store.head()), "2");
    EXPECT_EQ(delete_by_key("A", store.head()), 0);
    EXPECT_TRUE(WellFormed(store.head()));
    EXPECT_STREQ(get_value_by_key("A", store.head()), "1");
    EXPECT_EQ(delete_by_key("A", store.head()), 0);
    EXPECT_EQ(get_value_by_key("A", store.head()), nullptr);
    EXPECT_EQ(delete_by_key("A", store.head()), 1);
    EXPECT_EQ(Listing(store.head()), "B=b*");
}

// The import sorts and then links; the literal import inserts each record in turn. Both give the
// same list for environments full of duplicates, prefixes, high bytes and strings without '='.
TEST(EnvImport, GivesTheListTheInsertionGives) {
    std::mt19937 random(42);
    constexpr const char *kPieces[] = {"A", "B", "AB", "a", "_", "\xC3", "\x80", "Z9", "=", ""};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> strings(random() % 40);
        for (std::string &entry : strings) {
            const int parts = 1 + static_cast<int>(random() % 3);
            for (int part = 0; part < parts; ++part)
                entry += kPieces[random() % std::size(kPieces)];
            if (random() % 5) entry += "=" + std::to_string(random() % 100);
        }
        // The pointers are taken after the strings are finished, since appending to a string can
        // move its buffer.
        std::vector<char *> env;
        for (std::string &entry : strings)
            env.push_back(entry.data());
        env.push_back(nullptr);
        SCOPED_TRACE(round);
        t_list **fast = init_env(env.data());
        t_list **literal = literal::init_env(env.data());
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(literal, nullptr);
        EXPECT_TRUE(WellFormed(fast));
        EXPECT_EQ(Listing(fast), Listing(literal));
        EXPECT_EQ(Nodes(fast).size(), Nodes(literal).size());
        // The clear releases the list but not the handle cell, which needs its own free.
        tq_lstclear(fast, env_del);
        free(fast);
        tq_lstclear(literal, env_del);
        free(literal);
    }
}

struct InsertCase {
    const char *name;
    std::vector<const char *> env;
    const char *key;
    const char *listing;
};

// The new record goes into the node at its sorted place, and the records behind it move one node
// on. HOME, PATH and USER take 4 nodes; after LANG there are 5, and the node that held PATH holds
// LANG. A node pointer kept across an insertion may therefore lead to another variable.
TEST(EnvInsert, MovesRecordsOnAndAppendsOneEndNode) {
    const InsertCase cases[] = {
        {"into an empty store", {}, "LANG", "LANG=v"},
        {"in the middle", {"HOME=h", "PATH=p", "USER=u"}, "LANG", "HOME=h* LANG=v PATH=p* USER=u*"},
        {"in front", {"HOME=h", "PATH=p"}, "A", "A=v HOME=h* PATH=p*"},
        {"at the end", {"HOME=h", "PATH=p"}, "ZZ", "HOME=h* PATH=p* ZZ=v"},
        {"before an equal key", {"HOME=h", "PATH=p"}, "PATH", "HOME=h* PATH=v PATH=p*"},
    };
    for (const InsertCase &c : cases) {
        SCOPED_TRACE(c.name);
        Store store(c.env);
        ASSERT_NE(store.head(), nullptr);
        const std::vector<t_list *> before = Nodes(store.head());
        t_env *var = static_cast<t_env *>(std::calloc(1, sizeof(t_env)));
        var->key = copy(c.key);
        var->value = copy("v");
        // On 0 the store keeps var with its strings, so nothing here frees them.
        ASSERT_EQ(add_sort(store.head(), var), 0);
        EXPECT_TRUE(WellFormed(store.head()));
        EXPECT_EQ(Listing(store.head()), c.listing);
        // Records move between nodes; the nodes themselves stay where they were.
        const std::vector<t_list *> after = Nodes(store.head());
        ASSERT_EQ(after.size(), before.size() + 1);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    }
}

// A null from lookup has two meanings: no such key, or a variable without a value, like N. An
// empty value such as E= gives an empty string instead. Listing tells N apart by leaving out the
// =.
TEST(EnvLookup, TellsValuesApartFromAbsentAndValuelessVariables) {
    Store store({"A=1", "E="});
    ASSERT_NE(store.head(), nullptr);
    ASSERT_EQ(create_value_by_key(copy("N"), nullptr, store.head()), 0);
    EXPECT_STREQ(get_value_by_key("A", store.head()), "1");
    EXPECT_STREQ(get_value_by_key("E", store.head()), "");
    EXPECT_EQ(get_value_by_key("N", store.head()), nullptr);
    EXPECT_EQ(get_value_by_key("NOPE", store.head()), nullptr);
    EXPECT_EQ(get_value_by_key("", store.head()), nullptr);
    EXPECT_EQ(Listing(store.head()), "A=1* E=* N");
}

TEST(EnvReplace, ChangesOnlyTheValue) {
    Store store({"A=1", "B=2"});
    ASSERT_NE(store.head(), nullptr);
    // On 0 the store takes the new value over; a null makes the variable valueless, shown as A*
    // rather than A=*.
    EXPECT_EQ(set_value_by_key("B", copy("two"), store.head()), 0);
    EXPECT_EQ(Listing(store.head()), "A=1* B=two*");
    EXPECT_EQ(set_value_by_key("A", nullptr, store.head()), 0);
    EXPECT_EQ(Listing(store.head()), "A* B=two*");

    char *value = copy("x");
    const long live = alloc_fault::live_blocks();
    EXPECT_EQ(set_value_by_key("C", value, store.head()), 1);
    if (alloc_fault::hooked()) {
        EXPECT_EQ(alloc_fault::live_blocks(), live) << "an absent key takes nothing";
    }
    EXPECT_EQ(Listing(store.head()), "A* B=two*");
    std::free(value);
    EXPECT_TRUE(WellFormed(store.head()));
}

TEST(EnvCreate, ReplacesOrInsertsAndOwnsWhatItKeeps) {
    Store store({"HOME=h", "PATH=p"});
    ASSERT_NE(store.head(), nullptr);
    char *key = copy("HOME");
    char *value = copy("/x");
    // Taken after both copies exist, so that they are part of the count that drops by 2. HOME
    // keeps its star with the new value, while the variables created below have none.
    const long live = alloc_fault::live_blocks();
    EXPECT_EQ(create_value_by_key(key, value, store.head()), 0);
    // The key handed in and the old value are released; the new value is kept.
    if (alloc_fault::hooked()) {
        EXPECT_EQ(alloc_fault::live_blocks(), live - 2);
    }
    EXPECT_EQ(Listing(store.head()), "HOME=/x* PATH=p*");

    EXPECT_EQ(create_value_by_key(copy("B"), copy("1"), store.head()), 0);
    EXPECT_EQ(create_value_by_key(copy("Z"), nullptr, store.head()), 0);
    EXPECT_EQ(create_value_by_key(copy("E"), copy(""), store.head()), 0);
    EXPECT_TRUE(WellFormed(store.head()));
    EXPECT_EQ(Listing(store.head()), "B=1 E= HOME=/x* PATH=p* Z");
}

struct DeleteCase {
    const char *name;
    std::vector<const char *> env;
    const char *key;
    int result;
    const char *listing;
};

// Keys match as a whole: AB does not remove A. Deletion does not check names either, so A-B can be
// removed although possible_key turns it down.
TEST(EnvDelete, RemovesTheFirstMatchAndKeepsTheShape) {
    const DeleteCase cases[] = {
        {"middle", {"A=1", "B=2", "C=3"}, "B", 0, "A=1* C=3*"},
        {"last", {"A=1", "B=2", "C=3"}, "C", 0, "A=1* B=2*"},
        {"absent", {"A=1", "B=2"}, "AB", 1, "A=1* B=2*"},
        {"empty store", {}, "A", 1, ""},
        {"name the check refuses", {"1A=1", "A-B=2"}, "A-B", 0, "1A=1*"},
    };
    for (const DeleteCase &c : cases) {
        SCOPED_TRACE(c.name);
        Store store(c.env);
        ASSERT_NE(store.head(), nullptr);
        EXPECT_EQ(delete_by_key(c.key, store.head()), c.result);
        EXPECT_TRUE(WellFormed(store.head()));
        EXPECT_EQ(Listing(store.head()), c.listing);
    }
}

// Deletion unlinks the node instead of moving records forward, so removing the first variable
// changes the node the handle cell points at. Code has to hold on to the handle, not to the first
// node.
TEST(EnvDelete, FirstVariableMovesTheHandle) {
    Store store({"A=1", "B=2"});
    ASSERT_NE(store.head(), nullptr);
    t_list *second = (*store.head())->next;
    EXPECT_EQ(delete_by_key("A", store.head()), 0);
    EXPECT_EQ(*store.head(), second);
    EXPECT_TRUE(WellFormed(store.head()));

    // Read before the deletion, since the node second points at is gone afterwards.
    t_list *end = second->next;
    EXPECT_EQ(delete_by_key("B", store.head()), 0);
    EXPECT_EQ(*store.head(), end) << "only the end node is left";
    EXPECT_EQ(end->content, nullptr);
    EXPECT_EQ(end->next, nullptr);
}

struct KeyCase {
    const char *key;
    int result;
};

// The result is 1 for a name, 2 for a name with one plus at the end, and 0 otherwise. A digit may
// not come first, so 1A and 9+ give 0, and bytes above ASCII are refused. A lone + gives 2, though
// the empty string gives 0.
TEST(EnvName, AcceptsNamesAndOneTrailingPlus) {
    constexpr KeyCase cases[] = {
        {"PATH", 1},    {"_x1", 1},      {"a", 1},     {"_", 1},   {"A+", 2},
        {"my_var+", 2}, {"+", 2},        {"1A", 0},    {"9", 0},   {"9+", 0},
        {"A-B", 0},     {"A+B", 0},      {"A++", 0},   {"A=B", 0}, {"", 0},
        {"A ", 0},      {"\xC3\xA9", 0}, {"A\xC3", 0}, {"=", 0},   {"A1", 1},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(possible_key(c.key), c.result);
    }
}

struct SplitCase {
    const char *str;
    const char *key;
    const char *value;  // null: none
};

// Without an = the whole string is the key and there is no value: get_value gives null, which
// EXPECT_STREQ treats as equal to null alone. A= gives an empty string instead, so the two stay
// distinct.
TEST(EnvImportStrings, SplitAtTheFirstEquals) {
    constexpr SplitCase cases[] = {
        {"A=b=c", "A", "b=c"}, {"A=", "A", ""},       {"=x", "", "x"},
        {"=", "", ""},         {"AB", "AB", nullptr}, {"", "", nullptr},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.str);
        std::unique_ptr<char, decltype(&std::free)> key{get_key(c.str), &std::free};
        std::unique_ptr<char, decltype(&std::free)> value{get_value(c.str), &std::free};
        EXPECT_STREQ(key.get(), c.key);
        EXPECT_STREQ(value.get(), c.value);
    }
}

// The strings come in key order, not in the order of import. B has no value and is left out, while
// E= stays with an empty one.
TEST(EnvExport, GivesKeyValueStringsInOrderWithoutValuelessOnes) {
    Store store({"PATH=/bin", "E=", "A=1"});
    ASSERT_NE(store.head(), nullptr);
    ASSERT_EQ(create_value_by_key(copy("B"), nullptr, store.head()), 0);
    ASSERT_EQ(create_value_by_key(copy("C"), copy("x=y"), store.head()), 0);
    char **table = env_to_strs(store.head());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Table(table), (std::vector<std::string>{"A=1", "C=x=y", "E=", "PATH=/bin"}));
    tq_freer_tab(table);

    // An empty store still gives a table, one that holds just the closing null, so null is left to
    // mean failure.
    Store empty({});
    ASSERT_NE(empty.head(), nullptr);
    table = env_to_strs(empty.head());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], nullptr);
    tq_freer_tab(table);
}

TEST(EnvAllocFailure, ImportLeavesNothingBehind) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    std::vector<char *> env{const_cast<char *>("B=2"), const_cast<char *>("A=1"),
                            const_cast<char *>("JUNK"), const_cast<char *>("C=3"), nullptr};
    const auto run = [&] { return init_env(env.data()); };
    const auto check = [](t_list **head, bool failed) {
        if (failed) {
            EXPECT_EQ(head, nullptr);
            return;
        }
        ASSERT_NE(head, nullptr);
        EXPECT_TRUE(WellFormed(head));
        EXPECT_EQ(Listing(head), "A=1* B=2* C=3*");
        tq_lstclear(head, env_del);
        std::free(head);
    };
    // The minimum is 14: JUNK has no = and adds nothing to it.
    const int points = alloc_fault::EveryAllocationFailing(run, check);
    // Handle cell and end node, then record, key, value and end node for each variable.
    EXPECT_GE(points, 2 + 3 * 4);
}

TEST(EnvAllocFailure, InsertionChangesNothingWhenTheEndNodeCannotBeMade) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    Store store({"A=1", "C=3"});
    ASSERT_NE(store.head(), nullptr);
    // A record on the stack is possible because this insertion fails. On success the store, which
    // is destroyed after var, would be left holding a record that is not on the heap.
    t_env var{copy("B"), copy("2"), false};
    int result;
    {
        // The braces end the fault before the checks, which allocate strings themselves.
        alloc_fault::Armed armed(0);
        result = add_sort(store.head(), &var);
    }
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(WellFormed(store.head()));
    EXPECT_EQ(Listing(store.head()), "A=1* C=3*");
    std::free(var.key);
    std::free(var.value);
}

TEST(EnvAllocFailure, CreationTakesNothingWhenItFails) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    Store store({"A=1", "C=3"});
    ASSERT_NE(store.head(), nullptr);
    // Handed in again after every failed run: they must still be the caller's, untouched.
    char *key = copy("B");
    char *value = copy("2");
    // The run that succeeds hands key and value to the store, so no free follows.
    const auto run = [&] { return create_value_by_key(key, value, store.head()); };
    const auto check = [&](int result, bool failed) {
        EXPECT_TRUE(WellFormed(store.head()));
        EXPECT_EQ(result, failed ? 1 : 0);
        EXPECT_EQ(Listing(store.head()), failed ? "A=1* C=3*" : "A=1* B=2 C=3*");
    };
    const int points = alloc_fault::EveryAllocationFailing(run, check);
    EXPECT_GE(points, 2);  // the record, then the end node
}

// When a string cannot be made, env_to_strs has to release the table and the strings before it,
// because the caller gets null and has nothing to free. The store is read without change, as the
// last listing shows.
TEST(EnvAllocFailure, ExportTableIsGivenUpWhole) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    Store store({"A=1", "B=2", "C=3"});
    ASSERT_NE(store.head(), nullptr);
    const auto run = [&] { return env_to_strs(store.head()); };
    const auto check = [](char **table, bool failed) {
        if (failed) {
            EXPECT_EQ(table, nullptr);
            return;
        }
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(Table(table), (std::vector<std::string>{"A=1", "B=2", "C=3"}));
        tq_freer_tab(table);
    };
    const int points = alloc_fault::EveryAllocationFailing(run, check);
    EXPECT_GE(points, 4);  // the table and one string per variable
    EXPECT_EQ(Listing(store.head()), "A=1* B=2* C=3*");
}

}  // namespace
