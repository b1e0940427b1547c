/*
 * Checks the environment store, a sorted singly linked list of key/value records reached through a
 * heap-allocated head cell and closed by an end node without content. Fixed tables pin down
 * import, insertion, lookup, replacement, removal, name checking and export, while two randomised
 * tests run the same input through a second, literal implementation and compare results. Most
 * checks go through Listing, which turns the list into one line of text, and WellFormed, which
 * tests its shape. The last tests make allocations fail and check that the store is unchanged or
 * the result is null. Ownership matters throughout: keys and values handed to a store must come
 * from malloc, and they stay the caller's when the call fails.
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
#include "support/table_row.h"

namespace {

using env_test::Listing;
using env_test::Store;
using env_test::WellFormed;

// Heap copy of `s`, made with the allocator the store releases with.
char *copy(const char *s) {
    // The extra byte holds the terminator that strcpy writes, so "two" takes four bytes.
    char *dup = static_cast<char *>(std::malloc(std::strlen(s) + 1));
    std::strcpy(dup, s);
    return dup;
}

// The strings of a null-terminated table.
std::vector<std::string> Table(char **table) {
    // The walk ends at the null pointer, so an empty table gives an empty vector. The strings are
    // copied, which lets a caller release the table and still compare the result.
    std::vector<std::string> strings;
    for (char **entry = table; *entry; ++entry)
        strings.emplace_back(*entry);
    return strings;
}

// Node addresses from the first one, end node included.
std::vector<t_list *> Nodes(t_list **head) {
    // The loop tests the node itself and so counts the end node: an empty store gives one address,
    // and a store of three variables gives four.
    std::vector<t_list *> nodes;
    for (t_list *node = *head; node; node = node->next)
        nodes.push_back(node);
    return nodes;
}

// The records in list order.
std::vector<t_env *> Records(t_list **head) {
    // Stops at the node whose next is null. That is the end node, whose content is null and would
    // otherwise land in the result as a record. An empty store gives an empty vector.
    std::vector<t_env *> records;
    for (t_list *node = *head; node->next; node = node->next)
        records.push_back(static_cast<t_env *>(node->content));
    return records;
}

// In `listing`, records appear in list order separated by spaces, as KEY=value, or KEY alone when
// there is no value. A '*' follows a record that came from the import; records created afterwards
// have none.
struct ImportCase {
    const char *name;
    std::vector<const char *> env;
    const char *listing;
};

// Equal keys end up with the later string in front, so {"A=1", "A=2"} lists as A=2 then A=1. Bytes
// order as signed chars: 0xC3 counts as -61, below ASCII letters and also below the terminating 0,
// which is why "A\xC3" comes before its own prefix "A".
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
    // TableRow labels the row and can deselect it, so each row builds a store of its own and
    // depends on no earlier row.
    for (const ImportCase &c : cases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        Store store(c.env);
        ASSERT_NE(store.head(), nullptr);
        EXPECT_TRUE(WellFormed(store.head()));
        EXPECT_EQ(Listing(store.head()), c.listing);
    }
}

// The list starts as A=2, A=1, B=b. Lookup and removal both take the first match, so removing A
// once uncovers the older value "1", the second removal takes that one, and the third finds
// nothing and returns 1.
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
    // The seed is fixed so that a failing round comes back with the same input on the next run.
    std::mt19937 random(42);
    // The "=" piece puts a split point inside or in front of a name, and the empty piece can leave
    // a name empty. "A" followed by "B" also meets the piece "AB", which adds duplicates.
    constexpr const char *kPieces[] = {"A", "B", "AB", "a", "_", "\xC3", "\x80", "Z9", "=", ""};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> strings(random() % 40);
        for (std::string &entry : strings) {
            const int parts = 1 + static_cast<int>(random() % 3);
            for (int part = 0; part < parts; ++part)
                entry += kPieces[random() % std::size(kPieces)];
            // One string in five gets no value appended here. It is then no variable at all,
            // unless one of its pieces was "=".
            if (random() % 5) entry += "=" + std::to_string(random() % 100);
        }
        // The array points into `strings`, so that vector must stay alive and unchanged until both
        // imports have read it.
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
        // The node counts include the end node, so both lists must have the same length as well as
        // the same text.
        EXPECT_EQ(Nodes(fast).size(), Nodes(literal).size());
        // Clearing releases the nodes, with env_del for their records; the head cell is an
        // allocation of its own and has to be freed after it.
        tq_lstclear(fast, env_del);
        free(fast);
        tq_lstclear(literal, env_del);
        free(literal);
    }
}

// Both stores, built from the same environment and released together.
class TwinStores {
  public:
    // `strings` is a by-value parameter that dies when the constructor returns, so both stores
    // must hold copies of their keys and values and no pointers into it.
    explicit TwinStores(std::vector<std::string> strings) {
        std::vector<char *> env;
        for (std::string &entry : strings)
            env.push_back(entry.data());
        env.push_back(nullptr);
        fast_ = init_env(env.data());
        literal_ = literal::init_env(env.data());
    }
    ~TwinStores() {
        // A failed import leaves a null handle. The destructor still runs when the test's null
        // assertion returns early, hence the skip.
        for (t_list **head : {fast_, literal_}) {
            if (!head) continue;
            tq_lstclear(head, env_del);
            std::free(head);
        }
    }
    // A copied object would release the same two lists a second time.
    TwinStores(const TwinStores &) = delete;
    TwinStores &operator=(const TwinStores &) = delete;
    t_list **fast() const { return fast_; }
    t_list **literal() const { return literal_; }

  private:
    t_list **fast_ = nullptr;
    t_list **literal_ = nullptr;
};

// Turns a looked-up value into a string so that contents are compared and not addresses. The
// leading '=' keeps the cases apart: an empty value gives "=", an absent one "(none)", and a value
// spelled "(none)" would give "=(none)".
std::string Text(const char *value) {
    return value ? "=" + std::string(value) : "(none)";
}

// Copy of `value` for a store to take, null staying null.
char *copy_or_null(const char *value) {
    return value ? copy(value) : nullptr;
}

// A null table becomes a single marker string without '=', which no exported KEY=value string can
// equal. The strings are copied before the table is released.
std::vector<std::string> ExportTable(t_list **head, bool literal_store) {
    char **table = literal_store ? literal::env_to_strs(head) : env_to_strs(head);
    if (!table) return {"(no table)"};
    std::vector<std::string> strings = Table(table);
    tq_freer_tab(table);
    return strings;
}

// The small run does 300 rounds of 200 operations and compares after each one. The large run does
// 20000 operations and compares every 2500, eight times in all, because each comparison walks both
// lists whole.
struct RandomRun {
    const char *name;
    int rounds;
    size_t imported;     // variables of the environment at most
    size_t operations;   // per round
    size_t keys;         // distinct generated keys (0: built from short pieces instead)
    size_t check_every;  // the two lists compared after that many operations
};

// The store's operations find their place through its index; the literal store walks. The same
// operations on both, from the same import, must give the same results and the same list at
// every check: creations (new names, names already there, values absent, empty or not),
// replacements, removals of one record or of every record of a name, lookups of present and
// absent names. Few distinct keys make duplicates of the import, prefixes and high bytes meet
// often; the large run grows the index to many lanes.
TEST(EnvStore, MatchesTheLiteralStoreOnRandomOperations) {
    constexpr const char *kPieces[] = {"A", "B", "AB", "a", "_", "\xC3", "\x80", "Z9", ""};
    constexpr const char *kValues[] = {nullptr, "", "1", "two", "x=y"};
    const RandomRun runs[] = {
        {"small stores, every operation checked", 300, 40, 200, 0, 1},
        {"large store", 1, 5000, 20000, 10000, 2500},
    };
    std::mt19937 random(30);
    for (const RandomRun &run : runs) {
        SCOPED_TRACE(run.name);
        // With `keys` set to 10000 the names run from K0 to K9999. With 0 a name is one to three
        // short pieces and may be empty, so the same few names keep coming back.
        auto draw_key = [&] {
            if (run.keys) return "K" + std::to_string(random() % run.keys);
            std::string key;
            for (int part = 0, parts = 1 + static_cast<int>(random() % 3); part < parts; ++part)
                key += kPieces[random() % std::size(kPieces)];
            return key;
        };
        for (int round = 0; round < run.rounds; ++round) {
            SCOPED_TRACE(round);
            // Adding 1 makes the stated maximum reachable: `imported` 40 gives 0 to 40 strings.
            std::vector<std::string> strings(random() % (run.imported + 1));
            // One string in eight has no '=' and must be left out by both imports.
            for (std::string &entry : strings)
                entry = draw_key() + (random() % 8 ? "=" + std::to_string(random() % 100) : "");
            TwinStores stores(strings);
            ASSERT_NE(stores.fast(), nullptr);
            ASSERT_NE(stores.literal(), nullptr);
            for (size_t step = 1; step <= run.operations; ++step) {
                const std::string key = draw_key();
                const char *value = kValues[random() % std::size(kValues)];
                SCOPED_TRACE("step " + std::to_string(step) + ", key " + key);
                switch (random() % 6) {
                    // Creation takes ownership of its key and value, so each store gets copies of
                    // its own; sharing them would release them twice.
                    case 0:
                        ASSERT_EQ(create_value_by_key(copy(key.c_str()), copy_or_null(value),
                                                      stores.fast()),
                                  literal::create_value_by_key(
                                      copy(key.c_str()), copy_or_null(value), stores.literal()));
                        break;
                    // The value copies are kept in variables because replacement takes them only
                    // when the key exists. The assertion has shown both results equal by the time
                    // `result` is tested, so one test settles the fate of both copies.
                    case 1: {
                        char *mine = copy_or_null(value);
                        char *theirs = copy_or_null(value);
                        const int result = set_value_by_key(key.c_str(), mine, stores.fast());
                        ASSERT_EQ(result,
                                  literal::set_value_by_key(key.c_str(), theirs, stores.literal()));
                        // An absent key takes nothing.
                        if (result) {
                            std::free(mine);
                            std::free(theirs);
                        }
                        break;
                    }
                    case 2:
                        ASSERT_EQ(delete_by_key(key.c_str(), stores.fast()),
                                  literal::delete_by_key(key.c_str(), stores.literal()));
                        break;
                    // One call removes one record, so repeating until the call returns nonzero
                    // clears all duplicates of the name. The counts must agree, and the key is
                    // gone from both stores afterwards.
                    case 3: {
                        int removed = 0;
                        while (delete_by_key(key.c_str(), stores.fast()) == 0)
                            ++removed;
                        int literal_removed = 0;
                        while (literal::delete_by_key(key.c_str(), stores.literal()) == 0)
                            ++literal_removed;
                        ASSERT_EQ(removed, literal_removed);
                        break;
                    }
                    // Covers the draws 4 and 5, which makes lookups twice as frequent as any other
                    // operation.
                    default:
                        ASSERT_EQ(Text(get_value_by_key(key.c_str(), stores.fast())),
                                  Text(literal::get_value_by_key(key.c_str(), stores.literal())));
                        break;
                }
                // Steps count from 1, so with 2500 the first comparison comes after 2500
                // operations and the last after 20000.
                if (step % run.check_every == 0) {
                    ASSERT_TRUE(WellFormed(stores.fast()));
                    ASSERT_EQ(Listing(stores.fast()), Listing(stores.literal()));
                }
            }
            EXPECT_TRUE(WellFormed(stores.fast()));
            EXPECT_EQ(Listing(stores.fast()), Listing(stores.literal()));
            // Export is compared once per round, on the final state, since building a table copies
            // every exported string.
            EXPECT_EQ(ExportTable(stores.fast(), false), ExportTable(stores.literal(), true));
        }
    }
}

// `key` is inserted with the value "v" into a store imported from `env`.
struct InsertCase {
    const char *name;
    std::vector<const char *> env;
    const char *key;
    const char *listing;
};

TEST(EnvInsert, PlacesTheRecordInANodeOfItsOwn) {
    const InsertCase cases[] = {
        {"into an empty store", {}, "LANG", "LANG=v"},
        {"in the middle", {"HOME=h", "PATH=p", "USER=u"}, "LANG", "HOME=h* LANG=v PATH=p* USER=u*"},
        {"in front", {"HOME=h", "PATH=p"}, "A", "A=v HOME=h* PATH=p*"},
        {"at the end", {"HOME=h", "PATH=p"}, "ZZ", "HOME=h* PATH=p* ZZ=v"},
        {"before an equal key", {"HOME=h", "PATH=p"}, "PATH", "HOME=h* PATH=v PATH=p*"},
    };
    for (const InsertCase &c : cases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        Store store(c.env);
        ASSERT_NE(store.head(), nullptr);
        // Nodes and record addresses are noted before the insertion, to be held against the list
        // after it.
        const std::vector<t_list *> before = Nodes(store.head());
        const std::vector<t_env *> records = Records(store.head());
        // calloc zeroes the members not set below, so the new record lists without the '*' that
        // marks an imported one.
        t_env *var = static_cast<t_env *>(std::calloc(1, sizeof(t_env)));
        var->key = copy(c.key);
        var->value = copy("v");
        // On success the store owns the record, so the test does not free it. Among equal keys the
        // new record goes first: inserting PATH gives "PATH=v PATH=p*".
        ASSERT_EQ(add_sort(store.head(), var), 0);
        EXPECT_TRUE(WellFormed(store.head()));
        EXPECT_EQ(Listing(store.head()), c.listing);
        EXPECT_EQ(Nodes(store.head()).size(), before.size() + 1);
        // A value lent out stays valid until its own variable changes: inserting another one
        // neither copies nor releases the records already held.
        std::vector<t_env *> kept = Records(store.head());
        // With the new record taken out, the remaining addresses must match the earlier ones in
        // the same order.
        std::erase(kept, var);
        EXPECT_EQ(kept, records);
    }
}

// Lookup returns null both for N, which exists without a value, and for NOPE, which does not
// exist; the final listing shows that N is there. E, with an empty value, gives "" and not null.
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
    EXPECT_EQ(set_value_by_key("B", copy("two"), store.head()), 0);
    EXPECT_EQ(Listing(store.head()), "A=1* B=two*");
    // A null value is accepted and leaves the variable in place without a value, still marked as
    // imported.
    EXPECT_EQ(set_value_by_key("A", nullptr, store.head()), 0);
    EXPECT_EQ(Listing(store.head()), "A* B=two*");

    char *value = copy("x");
    // The count is taken with `value` already allocated, so an equal count afterwards means the
    // failed call kept nothing and released nothing. The test therefore still has to free `value`.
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
    // Both copies are in this count. Replacing HOME releases the handed-in key and the old "h",
    // two blocks, and allocates nothing that stays.
    const long live = alloc_fault::live_blocks();
    EXPECT_EQ(create_value_by_key(key, value, store.head()), 0);
    // The key handed in and the old value are released; the new value is kept.
    if (alloc_fault::hooked()) {
        EXPECT_EQ(alloc_fault::live_blocks(), live - 2);
    }
    EXPECT_EQ(Listing(store.head()), "HOME=/x* PATH=p*");

    // Created out of order as B, Z, E, these must still be listed in key order among the imported
    // names.
    EXPECT_EQ(create_value_by_key(copy("B"), copy("1"), store.head()), 0);
    EXPECT_EQ(create_value_by_key(copy("Z"), nullptr, store.head()), 0);
    EXPECT_EQ(create_value_by_key(copy("E"), copy(""), store.head()), 0);
    EXPECT_TRUE(WellFormed(store.head()));
    EXPECT_EQ(Listing(store.head()), "B=1 E= HOME=/x* PATH=p* Z");
}

// `result` is 0 when a record was removed and 1 when no key matched.
struct DeleteCase {
    const char *name;
    std::vector<const char *> env;
    const char *key;
    int result;
    const char *listing;
};

// "AB" must not match its prefix "A". Removal does not apply the name check: "A-B" is refused by
// possible_key, yet its record can be removed.
TEST(EnvDelete, RemovesTheFirstMatchAndKeepsTheShape) {
    const DeleteCase cases[] = {
        {"middle", {"A=1", "B=2", "C=3"}, "B", 0, "A=1* C=3*"},
        {"last", {"A=1", "B=2", "C=3"}, "C", 0, "A=1* B=2*"},
        {"absent", {"A=1", "B=2"}, "AB", 1, "A=1* B=2*"},
        {"empty store", {}, "A", 1, ""},
        {"name the check refuses", {"1A=1", "A-B=2"}, "A-B", 0, "1A=1*"},
    };
    for (const DeleteCase &c : cases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        Store store(c.env);
        ASSERT_NE(store.head(), nullptr);
        EXPECT_EQ(delete_by_key(c.key, store.head()), c.result);
        EXPECT_TRUE(WellFormed(store.head()));
        EXPECT_EQ(Listing(store.head()), c.listing);
    }
}

// Removing the first variable stores the second node in the head cell. The t_list** handle
// therefore stays good, while a saved copy of *head would point to a released node.
TEST(EnvDelete, FirstVariableMovesTheHandle) {
    Store store({"A=1", "B=2"});
    ASSERT_NE(store.head(), nullptr);
    t_list *second = (*store.head())->next;
    EXPECT_EQ(delete_by_key("A", store.head()), 0);
    EXPECT_EQ(*store.head(), second);
    EXPECT_TRUE(WellFormed(store.head()));

    // The end node is kept when the last variable goes, so an empty store has a node to point to
    // and *head is not null.
    t_list *end = second->next;
    EXPECT_EQ(delete_by_key("B", store.head()), 0);
    EXPECT_EQ(*store.head(), end) << "only the end node is left";
    EXPECT_EQ(end->content, nullptr);
    EXPECT_EQ(end->next, nullptr);
}

// `result` is 0 for a refused name, 1 for a plain name and 2 for a name followed by one '+'.
struct KeyCase {
    const char *key;
    int result;
};

// The '+' counts only as the last character, so "A+B" and "A++" give 0, while "+" with nothing
// before it gives 2. A leading digit is refused with or without the plus, and bytes outside ASCII
// are refused anywhere.
TEST(EnvName, AcceptsNamesAndOneTrailingPlus) {
    constexpr KeyCase cases[] = {
        {"PATH", 1},    {"_x1", 1},      {"a", 1},     {"_", 1},   {"A+", 2},
        {"my_var+", 2}, {"+", 2},        {"1A", 0},    {"9", 0},   {"9+", 0},
        {"A-B", 0},     {"A+B", 0},      {"A++", 0},   {"A=B", 0}, {"", 0},
        {"A ", 0},      {"\xC3\xA9", 0}, {"A\xC3", 0}, {"=", 0},   {"A1", 1},
    };
    for (const KeyCase &c : cases) {
        const support::TableRow row(c.key);
        if (!row.selected()) continue;
        EXPECT_EQ(possible_key(c.key), c.result);
    }
}

struct SplitCase {
    const char *str;
    const char *key;
    const char *value;  // null: none
};

// "A=" has an empty value while "AB" has none, and the two must stay distinct: EXPECT_STREQ treats
// two nulls as equal but null and "" as different.
TEST(EnvImportStrings, SplitAtTheFirstEquals) {
    constexpr SplitCase cases[] = {
        {"A=b=c", "A", "b=c"}, {"A=", "A", ""},       {"=x", "", "x"},
        {"=", "", ""},         {"AB", "AB", nullptr}, {"", "", nullptr},
    };
    for (const SplitCase &c : cases) {
        const support::TableRow row(c.str);
        if (!row.selected()) continue;
        // Both functions return heap strings that belong to the caller, so each is released with
        // free when the row ends.
        std::unique_ptr<char, decltype(&std::free)> key{get_key(c.str), &std::free};
        std::unique_ptr<char, decltype(&std::free)> value{get_value(c.str), &std::free};
        EXPECT_STREQ(key.get(), c.key);
        EXPECT_STREQ(value.get(), c.value);
    }
}

// B has no value and is left out, while E, whose value is empty, is exported as "E=". The '='
// inside C's value is kept, giving "C=x=y".
TEST(EnvExport, GivesKeyValueStringsInOrderWithoutValuelessOnes) {
    Store store({"PATH=/bin", "E=", "A=1"});
    ASSERT_NE(store.head(), nullptr);
    ASSERT_EQ(create_value_by_key(copy("B"), nullptr, store.head()), 0);
    ASSERT_EQ(create_value_by_key(copy("C"), copy("x=y"), store.head()), 0);
    char **table = env_to_strs(store.head());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Table(table), (std::vector<std::string>{"A=1", "C=x=y", "E=", "PATH=/bin"}));
    tq_freer_tab(table);

    // An empty store must give a table holding just the terminator; a null table means failure.
    Store empty({});
    ASSERT_NE(empty.head(), nullptr);
    table = env_to_strs(empty.head());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], nullptr);
    tq_freer_tab(table);
}

// `check` sees the outcome of each run: null when an allocation failed, otherwise a complete list
// that it has to release itself.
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
    // JUNK has no '=' and adds no allocations, so three variables count: 2 + 9 + 1 + 3 = 15. It is
    // a lower bound, which leaves room for further allocations.
    const int points = alloc_fault::EveryAllocationFailing(run, check);
    // Handle cell and end node, record, key and value for each variable, the table the records
    // are sorted in, and a node for each.
    EXPECT_GE(points, 2 + 3 * 3 + 1 + 3);
}

TEST(EnvAllocFailure, InsertionChangesNothingWhenTheNodeCannotBeMade) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    Store store({"A=1", "C=3"});
    ASSERT_NE(store.head(), nullptr);
    // The record sits on the stack, which works only because the insertion is expected to fail and
    // leave it with the test. Its key and value are freed below for the same reason.
    t_env var{copy("B"), copy("2"), false};
    int result;
    {
        // The braces end the armed state before the checks, which allocate strings of their own.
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
    // The same two pointers go into each run. Once a run succeeds the store owns both, so the test
    // does not free them.
    const auto run = [&] { return create_value_by_key(key, value, store.head()); };
    const auto check = [&](int result, bool failed) {
        EXPECT_TRUE(WellFormed(store.head()));
        EXPECT_EQ(result, failed ? 1 : 0);
        EXPECT_EQ(Listing(store.head()), failed ? "A=1* C=3*" : "A=1* B=2 C=3*");
    };
    const int points = alloc_fault::EveryAllocationFailing(run, check);
    EXPECT_GE(points, 2);  // the record, then its node
}

TEST(EnvAllocFailure, ExportTableIsGivenUpWhole) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    Store store({"A=1", "B=2", "C=3"});
    ASSERT_NE(store.head(), nullptr);
    const auto run = [&] { return env_to_strs(store.head()); };
    // A failure partway, for instance at the third string, must give null and not a shorter table
    // that looks complete.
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
    // Export reads the store without changing it, so the listing is the same after the failed runs
    // as before.
    EXPECT_EQ(Listing(store.head()), "A=1* B=2* C=3*");
}

}  // namespace
