/*
 * Runs the string, table and release helpers of the library over tables of cases, where a row
 * whose selected() is false is skipped. Tests that count memory first require the allocation
 * hooks, then compare live_blocks() with a baseline after the call, so a leaked block or an
 * unexpected release changes the number. Where the baseline is taken decides what to expect:
 * inputs built after it cancel out once consumed, while inputs built before it lower the count
 * when released.
 */
#include "libtqx/extra/extra.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "libtqx/libtq/libtq.h"
#include "libtqx_support.h"
#include "support/table_row.h"

namespace {

// A heap string table of `pieces`.
char **table_of(std::initializer_list<const char *> pieces) {
    // The extra slot holds the terminating null, so an empty list still allocates one block. A
    // table of "a" and "bc" costs three blocks: the pointer array and two strings.
    char **table = static_cast<char **>(std::malloc((pieces.size() + 1) * sizeof(char *)));
    size_t index = 0;
    for (const char *piece : pieces)
        table[index++] = tq_strdup(piece);
    // The loop leaves index equal to pieces.size(), the last slot. tq_freer_tab gets only the
    // pointer, so this null is what marks the length.
    table[index] = nullptr;
    return table;
}

// Searching for '\0' gives -1, unlike strchr, which finds the terminator. A null string also
// counts as not found.
TEST(Strchri, IndexOrMinusOne) {
    struct Case {
        const char *str;
        char c;
        ssize_t index;
    };
    const Case kCases[] = {
        {"hello", 'l', 2}, {"hello", 'h', 0},  {"hello", 'z', -1},   {"hello", '\0', -1},
        {"", 'a', -1},     {nullptr, 'a', -1}, {"a\xC3", '\xC3', 1},
    };
    for (const Case &c : kCases) {
        // The byte is printed as a number, 'l' as 108, which keeps '\0' and 0xC3 readable in the
        // label.
        const support::TableRow row(shown(c.str) + " " + std::to_string(c.c));
        if (!row.selected()) continue;
        EXPECT_EQ(tq_strchri(c.str, c.c), c.index);
    }
}

// The result is the exact difference of the first differing bytes, read as signed: "a" against
// 0xC3 is 97 - (-61) = 158. A null string compares like an empty one, so null against "a" is 0 -
// 97. The expected values depend on char being signed.
TEST(Strcmp, SignedBytesUnlikeStrncmp) {
    struct Case {
        const char *s1;
        const char *s2;
        int expected;
    };
    const Case kCases[] = {
        {"abc", "abd", -1},
        {"abc", "ab", 99},
        {"ab", "abc", -99},
        {"abc", "abc", 0},
        {"", "", 0},
        // 0xC3 is -61 as a signed byte, so it orders before 'a' and before the terminator.
        {"a", "\xC3", 158},
        {"ab\xC3", "ab", -61},
        {"\x80", "\x7F", -255},
        {nullptr, "", 0},
        {nullptr, nullptr, 0},
        {nullptr, "a", -'a'},
        {"a", nullptr, 'a'},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(shown(c.s1) + " / " + shown(c.s2));
        if (!row.selected()) continue;
        EXPECT_EQ(tq_strcmp(c.s1, c.s2), c.expected);
    }
    // The bounded variant reads bytes as unsigned, 97 - 195 = -98, so the same pair orders the
    // other way round.
    EXPECT_EQ(tq_strncmp("a", "\xC3", 1), -98);
}

// A null side adds nothing to the text, and two nulls still give an allocated empty string rather
// than null.
TEST(Strfjoin, JoinsReleasingBothInputs) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    struct Case {
        const char *s1;
        const char *s2;
        const char *expected;
    };
    const Case kCases[] = {
        {"ab", "cd", "abcd"},   {"ab", nullptr, "ab"}, {nullptr, "cd", "cd"},
        {nullptr, nullptr, ""}, {"", "", ""},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(shown(c.s1) + " + " + shown(c.s2));
        if (!row.selected()) continue;
        // Taken before the inputs are duplicated, so their allocation and release cancel out and
        // only the joined string may remain.
        const long before = alloc_fault::live_blocks();
        heap_str joined = own(tq_strfjoin(tq_strdup(c.s1), tq_strdup(c.s2)));
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined.get(), c.expected);
        // Only the result is still alive: both inputs went.
        EXPECT_EQ(alloc_fault::live_blocks(), before + 1);
    }
}

// Ownership moves only on success: when the join cannot allocate, the caller still holds both
// strings and must free them.
TEST(Strfjoin, FailureHandsBothInputsBack) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    char *left = tq_strdup("left");
    char *right = tq_strdup("right");
    // Both copies are already counted here, so an equal count afterwards means neither was
    // released and nothing new was left behind.
    const long before = alloc_fault::live_blocks();
    char *joined;
    {
        // Zero successes makes the very first allocation of the join fail. The inner scope keeps
        // the fault away from the checks below.
        alloc_fault::Armed armed(0);
        joined = tq_strfjoin(left, right);
    }
    EXPECT_EQ(joined, nullptr);
    EXPECT_EQ(alloc_fault::live_blocks(), before);
    EXPECT_STREQ(left, "left");
    EXPECT_STREQ(right, "right");
    std::free(left);
    std::free(right);
}

// An empty source gives null whatever n is, but "hello" with n = 0 gives an allocated "". A count
// beyond the length is cut to it; SIZE_MAX matters because adding one for the terminator would
// wrap to 0.
TEST(Strndup, EmptySourceGivesNull) {
    struct Case {
        const char *src;
        size_t n;
        const char *expected;
    };
    const Case kCases[] = {
        {"", 5, nullptr}, {"", 0, nullptr},       {nullptr, 3, nullptr}, {"hello", 3, "hel"},
        {"hi", 10, "hi"}, {"hi", SIZE_MAX, "hi"}, {"hello", 0, ""},      {"a\nb", 2, "a\n"},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(shown(c.src) + " n=" + std::to_string(c.n));
        if (!row.selected()) continue;
        expect_text(tq_strndup(c.src, c.n), c.expected);
    }
}

// The two answers are independent: an empty string holds no 'a', yet consists only of 'a' because
// no byte contradicts it. Null answers 0 to both.
TEST(ByteSets, MembershipNeverFindsNulAndNullIsFalse) {
    struct Case {
        const char *str;
        char c;
        int in;
        int only;
    };
    const Case kCases[] = {
        {"abc", 'b', 1, 0}, {"abc", 'z', 0, 0}, {"abc", '\0', 0, 0},  {"aaa", 'a', 1, 1},
        {"", 'a', 0, 1},    {"", '\0', 0, 1},   {nullptr, 'a', 0, 0}, {"\xC3\xC3", '\xC3', 1, 1},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(shown(c.str) + " " + std::to_string(c.c));
        if (!row.selected()) continue;
        EXPECT_EQ(tq_is_in(c.str, c.c), c.in);
        EXPECT_EQ(tq_contain_only(c.str, c.c), c.only);
    }
}

// The second string is a set, so "abcab" fits "abc" whatever the order or repeats. "-nn" fails at
// its first byte and "abd" at its last, which catches a check of one end only. An empty set admits
// just the empty string.
TEST(ByteSets, ContainOnlyStrChecksEveryByte) {
    struct Case {
        const char *str;
        const char *to_find;
        int expected;
    };
    const Case kCases[] = {
        {"n", "n", 1},  {"nnn", "n", 1}, {"-nn", "n", 0}, {"abcab", "abc", 1}, {"abd", "abc", 0},
        {"", "abc", 1}, {"", "", 1},     {"a", "", 0},    {nullptr, "a", 0},   {"a", nullptr, 0},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(shown(c.str) + " in " + shown(c.to_find));
        if (!row.selected()) continue;
        EXPECT_EQ(tq_contain_only_str(c.str, c.to_find), c.expected);
    }
}

TEST(Release, TablesAndBlocksGoWithoutLeaks) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    // Everything released below is also allocated below, so each group must bring the count back
    // to this value.
    const long before = alloc_fault::live_blocks();
    tq_freer_tab(nullptr);
    tq_freer_tab(table_of({}));
    tq_freer_tab(table_of({"a", "bc"}));
    EXPECT_EQ(alloc_fault::live_blocks(), before);

    tq_freer_tab_ultimate(0);
    // A variable argument list converts nothing to a parameter type, so the cast gives the null
    // its table type.
    tq_freer_tab_ultimate(1, static_cast<char **>(nullptr));
    // The null in the middle must not end the walk: the count does, and the third table is
    // released too. Two blocks plus three come and go.
    tq_freer_tab_ultimate(3, table_of({"x"}), static_cast<char **>(nullptr), table_of({"y", "z"}));
    EXPECT_EQ(alloc_fault::live_blocks(), before);

    tq_freer_ultimate(0);
    // Same rule for single blocks: the string after the null still has to go.
    tq_freer_ultimate(3, std::malloc(8), static_cast<void *>(nullptr), tq_strdup("s"));
    EXPECT_EQ(alloc_fault::live_blocks(), before);
}

TEST(Release, CountLimitsWhatIsReleased) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    char **first = table_of({"a"});
    char **second = table_of({"b"});
    // Four blocks belong to the two tables here; releasing the first takes away its array and its
    // one string.
    const long before = alloc_fault::live_blocks();
    tq_freer_tab_ultimate(1, first, second);
    EXPECT_EQ(alloc_fault::live_blocks(), before - 2);
    EXPECT_STREQ(second[0], "b");
    tq_freer_tab(second);

    void *kept = std::malloc(4);
    void *gone = std::malloc(4);
    // A new baseline with both blocks alive, so exactly one may disappear although two pointers
    // are passed.
    const long blocks = alloc_fault::live_blocks();
    tq_freer_ultimate(1, gone, kept);
    EXPECT_EQ(alloc_fault::live_blocks(), blocks - 1);
    std::free(kept);
}

TEST(Strmerger, JoinsPiecesLeftToRight) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    const char key[] = "HOME";
    // Typed as const char * so that it passes through the variable arguments as a string pointer,
    // like the other pieces.
    const char *null_piece = nullptr;
    struct Case {
        const char *name;
        // Lambdas without captures convert to a plain function pointer, which is why the key and
        // the null arrive as parameters.
        char *(*merge)(const char *key, const char *null_piece);
        const char *expected;
    };
    const Case kCases[] = {
        {"two", [](const char *, const char *) { return tq_strmerger(2, "a", "b"); }, "ab"},
        {"path", [](const char *, const char *) { return tq_strmerger(3, "/usr/bin", "/", "ls"); },
         "/usr/bin/ls"},
        {"two empty", [](const char *, const char *) { return tq_strmerger(2, "", ""); }, ""},
        {"four", [](const char *k, const char *) { return tq_strmerger(4, k, "=", "v", "!"); },
         "HOME=v!"},
        {"null last", [](const char *k, const char *none) { return tq_strmerger(3, k, "=", none); },
         nullptr},
        {"null first", [](const char *, const char *none) { return tq_strmerger(2, none, "x"); },
         nullptr},
        {"null first of three",
         [](const char *, const char *none) { return tq_strmerger(3, none, "a", "b"); }, nullptr},
        {"null second of three",
         [](const char *k, const char *none) { return tq_strmerger(3, k, none, "b"); }, nullptr},
        // Pieces beyond the count are there to show that none is read.
        {"count 1", [](const char *k, const char *) { return tq_strmerger(1, k, "b"); }, nullptr},
        {"count 0", [](const char *, const char *) { return tq_strmerger(0, "a", "b"); }, nullptr},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        const long before = alloc_fault::live_blocks();
        heap_str merged = own(c.merge(key, null_piece));
        if (!c.expected) {
            EXPECT_EQ(merged, nullptr);
            // A null piece may turn up after others were joined, as in "null last", so no
            // intermediate text may survive the failure.
            EXPECT_EQ(alloc_fault::live_blocks(), before);
        } else {
            ASSERT_NE(merged, nullptr);
            EXPECT_STREQ(merged.get(), c.expected);
            EXPECT_EQ(alloc_fault::live_blocks(), before + 1);
        }
        // The key is a local array passed as a piece; merging must neither write to it nor free
        // it.
        EXPECT_STREQ(key, "HOME");
    }
}

TEST(AllocatingRoutines, FailCleanlyAtEveryAllocation) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    struct Case {
        const char *name;
        char *(*build)();
        const char *expected;
        // How many allocations the routine makes, each of which is a place to fail.
        int points;
    };
    const Case kCases[] = {
        {"strndup", [] { return tq_strndup("hello", 3); }, "hel", 1},
        // One join per piece after the first; each intermediate is released on the way.
        {"strmerger of 2", [] { return tq_strmerger(2, "a", "b"); }, "ab", 1},
        {"strmerger of 4", [] { return tq_strmerger(4, "a", "b", "c", "d"); }, "abcd", 3},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        // A run with a failed allocation must give null, never a shortened text; the run without
        // one must give the full text.
        const int points = alloc_fault::EveryAllocationFailing(
            c.build,
            [&c](char *got, bool failed) { expect_text(got, failed ? nullptr : c.expected); });
        // Pins the cost as well: four pieces take three joins, so an added copy would change the
        // count.
        EXPECT_EQ(points, c.points);
    }
}

}  // namespace
