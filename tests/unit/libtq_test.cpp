/*
 * Checks the string, memory, output and list routines of libtq against expected results and, for
 * the limited search, against a literal reference implementation. Table-driven tests wrap each
 * case in a support::TableRow, skip it unless the row is selected, then compare the routine's
 * result with the value in the row. Heap results pass to own, expect_text or release_table, which
 * free them, while the leak checks compare alloc_fault::live_blocks() before and after a call.
 * Output tests read back single writes through support::Capture. The list tests share g_released,
 * so each calls reset_released before relying on what was recorded.
 */
#include "libtqx/libtq/libtq.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libtqx_support.h"
#include "oracle/literal_strings.h"
#include "support/table_row.h"

namespace {

// The strings of a table, in order.
std::vector<std::string> pieces_of(char **table) {
    // The null entry ends the walk, so the table itself must not be null; callers assert that
    // first. The strings are copied, so the result stays valid after release_table.
    std::vector<std::string> pieces;
    for (char **entry = table; *entry; ++entry)
        pieces.emplace_back(*entry);
    return pieces;
}

// Frees the strings before the array that holds their addresses. A null table is accepted: the
// loop condition tests the pointer before reading through it, and free(nullptr) does nothing.
void release_table(char **table) {
    for (char **entry = table; entry && *entry; ++entry)
        std::free(*entry);
    std::free(table);
}

// The rows sit on both edges of each range: '/' (47) and ':' (58) enclose '0' to '9' (48 to 57).
// '0' + 256 is 304, which would pass as '0' if the argument were cut to one byte. The results are
// compared with exactly 1, so another nonzero value fails.
TEST(CharClasses, AsciiDigitsAndLettersOnly) {
    struct Case {
        int c;
        int digit;
        int alnum;
    };
    constexpr Case kCases[] = {
        {'0', 1, 1}, {'9', 1, 1}, {'/', 0, 0}, {':', 0, 0}, {'a', 0, 1},  {'z', 0, 1},
        {'A', 0, 1}, {'Z', 0, 1}, {'@', 0, 0}, {'[', 0, 0}, {'`', 0, 0},  {'{', 0, 0},
        {'_', 0, 0}, {' ', 0, 0}, {0, 0, 0},   {-1, 0, 0},  {0xE9, 0, 0}, {'0' + 256, 0, 0},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(std::to_string(c.c));
        if (!row.selected()) continue;
        EXPECT_EQ(tq_isdigit(c.c), c.digit);
        EXPECT_EQ(tq_isalnum(c.c), c.alnum);
    }
}

// Out-of-range numbers are expected to wrap modulo 2^32: 2147483648 is one past INT_MAX and gives
// INT_MIN, and 4294967297 is 2^32 + 1 and gives 1. After the blanks a single sign counts, so in
// "+-1" the '-' stops the reading before any digit and the value is 0.
TEST(Atoi, ReadsBlanksOneSignAndDigitsWrapping) {
    struct Case {
        const char *text;
        int value;
    };
    const Case kCases[] = {
        {"  -42abc", -42},
        {"+-1", 0},
        {"--1", 0},
        {"+5", 5},
        {"\t\n\v\f\r 7", 7},
        {"- 5", 0},
        {"x5", 0},
        {"", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", INT_MIN},
        {"4294967297", 1},
        {"007", 7},
        {nullptr, 0},
    };
    for (const Case &c : kCases) {
        // The null row gets a printable label here, while the call below still receives the null
        // pointer.
        const support::TableRow row(c.text ? c.text : "(null)");
        if (!row.selected()) continue;
        EXPECT_EQ(tq_atoi(c.text), c.value);
    }
}

// INT_MIN is the hard row: its magnitude, 2147483648, does not fit in an int, so negating the
// value as an int would overflow.
TEST(Itoa, WritesEveryIntInFull) {
    struct Case {
        int value;
        const char *text;
    };
    constexpr Case kCases[] = {
        {0, "0"},
        {-7, "-7"},
        {7, "7"},
        {10, "10"},
        {-10, "-10"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.text);
        if (!row.selected()) continue;
        // The holder frees the block on each way out, including the early return of a failed
        // ASSERT.
        heap_str text = own(tq_itoa(c.value));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), c.text);
        // Reading the text back must give the starting number, which ties tq_itoa to tq_atoi over
        // the whole int range, both ends included.
        EXPECT_EQ(tq_atoi(text.get()), c.value);
    }
}

// "\xC3\xA9" is one character in UTF-8 but two bytes, and the bytes are what count.
TEST(Strlen, CountsBytesAndNullIsZero) {
    EXPECT_EQ(tq_strlen(nullptr), 0u);
    EXPECT_EQ(tq_strlen(""), 0u);
    EXPECT_EQ(tq_strlen("abc"), 3u);
    EXPECT_EQ(tq_strlen("\xC3\xA9"), 2u);
}

TEST(Strchr, FindsByteTakenAsCharAndTheTerminator) {
    // The literal is split because a hex escape takes as many hex digits as follow: "\xC3b" would
    // be read as one oversized escape. The bytes are 'a', 'b', 0xC3, 'b' and the terminator at
    // index 4.
    const char text[] =
        "ab\xC3"
        "b";
    struct Case {
        const char *name;
        const char *s;
        int c;
        const char *expected;
    };
    // The searched value is reduced to one char. 0xC3 is 195, and 195 - 256 is -61, so both
    // spellings must find index 2; 'a' + 256 is 353, whose low byte is 'a' again.
    const Case kCases[] = {
        {"first of two", text, 'b', text + 1},
        {"NUL gives the terminator", text, '\0', text + 4},
        {"absent", text, 'z', nullptr},
        {"high byte as negative int", text, -61, text + 2},
        {"high byte as unsigned int", text, 0xC3, text + 2},
        {"low byte of a wide int", text, 'a' + 256, text},
        {"null string", nullptr, 'a', nullptr},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        // EXPECT_EQ on char pointers compares addresses, so the position of the match is checked
        // and not just the text found there.
        EXPECT_EQ(tq_strchr(c.s, c.c), c.expected);
    }
}

// The result is the exact difference of the first unequal bytes, taken as unsigned: 'a' against
// 0xC3 gives 97 - 195 = -98, where signed chars would give a positive number. A null side compares
// like an empty string, so null against "a" gives 0 - 97.
TEST(Strncmp, ComparesUnsignedBytesWithinLimit) {
    struct Case {
        const char *s1;
        const char *s2;
        size_t n;
        int expected;
    };
    const Case kCases[] = {
        {"abc", "abd", 2, 0},    {"abc", "abd", 3, -1},    {"abc", "abc", 10, 0},
        {"abc", "ab", 5, 'c'},   {"ab", "abc", 5, -'c'},   {"a", "\xC3", 1, 'a' - 0xC3},
        {"x", "y", 0, 0},        {nullptr, nullptr, 0, 0}, {nullptr, "", 3, 0},
        {nullptr, "a", 3, -'a'}, {"a", nullptr, 3, 'a'},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(std::string(c.s1 ? c.s1 : "(null)") + " / " +
                                    (c.s2 ? c.s2 : "(null)") + " n=" + std::to_string(c.n));
        if (!row.selected()) continue;
        EXPECT_EQ(tq_strncmp(c.s1, c.s2, c.n), c.expected);
    }
}

// The match has to end within len, not merely start there: "cd" occupies indexes 2 and 3 of
// "abcdef", so a limit of 4 finds it and 3 does not. An empty needle matches at the start even
// when len is 0.
TEST(Strnstr, MatchMustLieWithinLimit) {
    const char big[] = "abcdef";
    const char repeated[] = "aab";
    struct Case {
        const char *name;
        const char *big;
        const char *little;
        size_t len;
        const char *expected;
    };
    const Case kCases[] = {
        {"inside limit", big, "cd", 4, big + 2},
        {"crosses limit", big, "cd", 3, nullptr},
        {"limit past end", big, "ef", 100, big + 4},
        {"longer than big", big, "efg", 100, nullptr},
        {"empty little, zero len", big, "", 0, big},
        {"zero len", big, "a", 0, nullptr},
        {"match after a false start", repeated, "ab", 3, repeated + 1},
        {"null big", nullptr, "a", 3, nullptr},
        {"null little", big, nullptr, 3, nullptr},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        EXPECT_EQ(tq_strnstr(c.big, c.little, c.len), c.expected);
    }
}

TEST(Strnstr, AgreesWithTheLiteralSearchOnRandomStrings) {
    // Few letters, so that partial matches, overlapping ones and matches cut by the limit or by
    // the terminator are frequent.
    std::mt19937 rng(5150);
    // Both bounds are inclusive, so the letters are 'a', 'b' and 'c', and both lengths can be 0.
    std::uniform_int_distribution<int> letter(0, 2);
    std::uniform_int_distribution<size_t> big_length(0, 40);
    std::uniform_int_distribution<size_t> little_length(0, 4);
    auto random_text = [&](size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>('a' + letter(rng));
        return text;
    };
    for (int round = 0; round < 100000; ++round) {
        const std::string big = random_text(big_length(rng));
        const std::string little = random_text(little_length(rng));
        // The limit can reach two past the length of the text, which covers a search stopped by
        // the terminator instead of by len.
        const size_t len = std::uniform_int_distribution<size_t>(0, big.size() + 2)(rng);
        SCOPED_TRACE("[" + big + "] [" + little + "] " + std::to_string(len));
        // Both calls get the same pointer, as big is not changed between them, so equal addresses
        // mean equal positions. The ASSERT ends the test at the first mismatch, and the trace
        // above shows its strings and limit.
        ASSERT_EQ(tq_strnstr(big.c_str(), little.c_str(), len),
                  literal::strnstr(big.c_str(), little.c_str(), len));
    }
}

TEST(Strdup, CopiesIntoNewBlockAndNullGivesNull) {
    const char source[] = "hello";
    heap_str copy = own(tq_strdup(source));
    ASSERT_NE(copy, nullptr);
    // The address must differ from the source, since returning the argument itself would still
    // pass the text comparison below.
    EXPECT_NE(copy.get(), source);
    EXPECT_STREQ(copy.get(), source);
    heap_str empty = own(tq_strdup(""));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "");
    EXPECT_EQ(tq_strdup(nullptr), nullptr);
}

// Null comes back for a null string alone; a start at or past the end gives an allocated empty
// string. With a length of SIZE_MAX, adding one for the terminator before clamping would wrap to
// 0, so the length has to be cut to what remains first.
TEST(Substr, ClampsToTheStringAndNeverGivesNullForAString) {
    struct Case {
        const char *s;
        unsigned int start;
        size_t len;
        const char *expected;
    };
    const Case kCases[] = {
        {"hello", 1, 3, "ell"}, {"hello", 2, 100, "llo"}, {"hello", 10, 3, ""},
        {"hello", 5, 3, ""},    {"hello", 0, 0, ""},      {"hello", 0, SIZE_MAX, "hello"},
        {"", 0, 5, ""},         {nullptr, 0, 3, nullptr},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(std::string(c.s ? c.s : "(null)") + " " +
                                    std::to_string(c.start) + " " + std::to_string(c.len));
        if (!row.selected()) continue;
        expect_text(tq_substr(c.s, c.start, c.len), c.expected);
    }
}

// A null side is not treated as an empty string: "" joined with "cd" gives "cd", but null with
// "cd" gives null.
TEST(Strjoin, JoinsAndANullSideGivesNull) {
    struct Case {
        const char *s1;
        const char *s2;
        const char *expected;
    };
    const Case kCases[] = {
        {"ab", "cd", "abcd"},
        {"", "cd", "cd"},
        {"ab", "", "ab"},
        {"", "", ""},
        {nullptr, "cd", nullptr},
        {"ab", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(std::string(c.s1 ? c.s1 : "(null)") + " + " +
                                    (c.s2 ? c.s2 : "(null)"));
        if (!row.selected()) continue;
        expect_text(tq_strjoin(c.s1, c.s2), c.expected);
    }
}

// Runs of separators and separators at either end produce no entries. A string without pieces,
// such as ":::", still gives a table holding just its null end, which keeps it apart from the null
// returned for a null string.
TEST(Split, SkipsEmptyPieces) {
    struct Case {
        const char *s;
        char c;
        std::vector<std::string> pieces;
    };
    const Case kCases[] = {
        {"/bin::/usr/bin:", ':', {"/bin", "/usr/bin"}},
        {"", ':', {}},
        {":::", ':', {}},
        {"a", ':', {"a"}},
        {":a", ':', {"a"}},
        {"  ls   -l  ", ' ', {"ls", "-l"}},
        {"a b", ':', {"a b"}},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.s);
        if (!row.selected()) continue;
        char **table = tq_split(c.s, c.c);
        // Must come before pieces_of, which reads through the table without checking it.
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(pieces_of(table), c.pieces);
        release_table(table);
    }
    EXPECT_EQ(tq_split(nullptr, ':'), nullptr);
}

TEST(AllocatingRoutines, FailCleanlyAtEveryAllocation) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    struct Case {
        const char *name;
        char *(*build)();
        const char *expected;
    };
    const Case kCases[] = {
        {"itoa", [] { return tq_itoa(-123); }, "-123"},
        {"itoa zero", [] { return tq_itoa(0); }, "0"},
        {"strdup", [] { return tq_strdup("abc"); }, "abc"},
        {"substr", [] { return tq_substr("hello", 1, 3); }, "ell"},
        {"substr past end", [] { return tq_substr("hello", 9, 3); }, ""},
        {"strjoin", [] { return tq_strjoin("ab", "cd"); }, "abcd"},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        // The check receives each result along with whether an allocation was made to fail, and
        // expect_text then wants null or the full text. It also frees the text, so a successful
        // run leaves nothing behind.
        const int points = alloc_fault::EveryAllocationFailing(
            c.build,
            [&c](char *got, bool failed) { expect_text(got, failed ? nullptr : c.expected); });
        // One failure point means one allocation for each routine, so a change that adds a
        // temporary block shows up here.
        EXPECT_EQ(points, 1);
    }

    // The array and three copies: each failure must take back everything made before it.
    const int points = alloc_fault::EveryAllocationFailing(
        [] { return tq_split("a:bb:ccc", ':'); },
        [](char **table, bool failed) {
            // A failed split must give null rather than a partial table, and the return keeps the
            // code below from reading it.
            if (failed) {
                EXPECT_EQ(table, nullptr);
                return;
            }
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(pieces_of(table), (std::vector<std::string>{"a", "bb", "ccc"}));
            release_table(table);
        });
    // For "a:bb:ccc" that is 1 array + 3 strings = 4 points; an extra or missing allocation
    // changes the count.
    EXPECT_EQ(points, 4);

    const int node_points =
        alloc_fault::EveryAllocationFailing([] { return tq_lstnew(nullptr); },
                                            [](t_list *node, bool failed) {
                                                // The node is null exactly when the allocation
                                                // failed. Its content is null, so freeing the node
                                                // is enough, and free accepts null in the failed
                                                // run.
                                                EXPECT_EQ(node == nullptr, failed);
                                                std::free(node);
                                            });
    EXPECT_EQ(node_points, 1);
}

TEST(Cancel, ReleasesEntriesThenTableAndGivesNull) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    // Taken before the four mallocs below, the array and its three entries. Cancelling two entries
    // and the array frees three of them, which leaves before + 1.
    const long before = alloc_fault::live_blocks();
    void **table = static_cast<void **>(std::malloc(3 * sizeof(void *)));
    ASSERT_NE(table, nullptr);
    table[0] = std::malloc(4);
    table[1] = std::malloc(4);
    table[2] = std::malloc(4);
    // Only the first two count; the third stays the caller's.
    void *kept = table[2];
    // The third pointer was copied out beforehand because this call frees the array that held it.
    EXPECT_EQ(tq_cancel(table, 2), nullptr);
    EXPECT_EQ(alloc_fault::live_blocks(), before + 1);
    std::free(kept);
    // With a null table the count of 5 must not lead to any entry being read.
    EXPECT_EQ(tq_cancel(nullptr, 5), nullptr);
}

TEST(Calloc, ZeroFillsAndRefusesOverflow) {
    // A recycled block that was dirty shows whether the fill really happens.
    unsigned char *dirty = static_cast<unsigned char *>(std::malloc(96));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAB, 96);
    std::free(dirty);
    // 12 * 8 is the 96 bytes just freed, so the allocator may hand back the same dirty block.
    unsigned char *block = static_cast<unsigned char *>(tq_calloc(12, 8));
    ASSERT_NE(block, nullptr);
    for (size_t index = 0; index < 96; ++index)
        ASSERT_EQ(block[index], 0) << index;
    std::free(block);
    // A request for zero bytes must still give a non-null pointer that can be freed.
    void *empty = tq_calloc(0, 8);
    EXPECT_NE(empty, nullptr);
    std::free(empty);

    ALLOC_FAULT_REQUIRE_HOOKS();
    struct Case {
        const char *name;
        size_t nmemb;
        size_t size;
    };
    // Each product exceeds SIZE_MAX and would wrap to a wrong size: (SIZE_MAX / 2 + 1) * 2 becomes
    // 0, and SIZE_MAX * 2 becomes SIZE_MAX - 1. The last row needs a 64-bit size_t, where 2^32 *
    // 2^32 is 2^64 and wraps to 0.
    constexpr Case kOverflows[] = {
        {"max by 2", SIZE_MAX, 2},
        {"half plus one by 2", SIZE_MAX / 2 + 1, 2},
        {"2 by max", 2, SIZE_MAX},
        {"2^32 by 2^32", size_t{1} << 32, size_t{1} << 32},
    };
    for (const Case &c : kOverflows) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        const long before = alloc_fault::live_blocks();
        EXPECT_EQ(tq_calloc(c.nmemb, c.size), nullptr);
        EXPECT_EQ(alloc_fault::live_blocks(), before);
    }
}

// 0x141 keeps just its low byte, 0x41. Filling three bytes from index 1 must leave the 1 before
// and the 5 after them untouched, and the zeroing of indexes 5 and 6 must likewise spare the 8 at
// index 7.
TEST(Memset, SetsExactlyNBytesToTheLowByte) {
    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(tq_memset(bytes + 1, 0x141, 3), bytes + 1);
    const unsigned char after_set[8] = {1, 0x41, 0x41, 0x41, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(bytes, after_set, 8), 0);
    tq_bzero(bytes + 5, 2);
    const unsigned char after_zero[8] = {1, 0x41, 0x41, 0x41, 5, 0, 0, 8};
    EXPECT_EQ(std::memcmp(bytes, after_zero, 8), 0);
    tq_memset(bytes, 'x', 0);
    EXPECT_EQ(bytes[0], 1);
}

TEST(UnformattedOutput, BytesAndWritesAsDecided) {
    const std::string long_text(5000, 'L');
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas in the table cannot capture; the long text
        // reaches them as a parameter instead.
        void (*call)(int fd, const std::string &long_text);
        std::string bytes;
        size_t most_writes;
        size_t least_writes;
    };
    // Each row ends with the most and the least number of writes allowed. Short lines must go out
    // with their newline in one write, while the 5001 bytes of the long line may take two. For
    // tq_putendl_fd an empty string still prints the newline, but null prints nothing. The NUL row
    // builds its string by count, since a literal "\0" would convert to an empty one.
    const Case kCases[] = {
        {"putchar", [](int fd, const std::string &) { tq_putchar_fd('x', fd); }, "x", 1, 1},
        {"putchar NUL", [](int fd, const std::string &) { tq_putchar_fd('\0', fd); },
         std::string(1, '\0'), 1, 1},
        {"putstr whole", [](int fd, const std::string &) { tq_putstr_fd("ab", fd); }, "ab", 1, 1},
        {"putstr empty", [](int fd, const std::string &) { tq_putstr_fd("", fd); }, "", 0, 0},
        {"putstr null", [](int fd, const std::string &) { tq_putstr_fd(nullptr, fd); }, "", 0, 0},
        {"putstr long", [](int fd, const std::string &text) { tq_putstr_fd(text.c_str(), fd); },
         long_text, 1, 1},
        {"putendl", [](int fd, const std::string &) { tq_putendl_fd("hello", fd); }, "hello\n", 1,
         1},
        {"putendl empty", [](int fd, const std::string &) { tq_putendl_fd("", fd); }, "\n", 1, 1},
        {"putendl null", [](int fd, const std::string &) { tq_putendl_fd(nullptr, fd); }, "", 0, 0},
        {"putendl long", [](int fd, const std::string &text) { tq_putendl_fd(text.c_str(), fd); },
         long_text + "\n", 2, 1},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        support::Capture capture(support::Capture::each_write);
        c.call(capture.fd(), long_text);
        const std::vector<std::string> records = capture.writes();
        EXPECT_EQ(support::joined(records), c.bytes);
        EXPECT_LE(records.size(), c.most_writes);
        EXPECT_GE(records.size(), c.least_writes);
    }
}

TEST(UnformattedOutput, PutendlKeepsEveryByteAroundItsBufferSize) {
    // Lengths at and around any internal buffer boundary must come out intact.
    for (size_t length : {1022u, 1023u, 1024u, 1025u, 4095u, 4096u, 4097u}) {
        const support::TableRow row(std::to_string(length));
        if (!row.selected()) continue;
        std::string text(length, '\0');
        // The alphabet repeats every 26 bytes, which divides neither 1024 nor 4096, so a chunk of
        // such a size that was dropped, repeated or swapped would shift the letters and fail the
        // comparison.
        for (size_t index = 0; index < length; ++index)
            text[index] = static_cast<char>('a' + index % 26);
        support::Capture capture(support::Capture::each_write);
        tq_putendl_fd(text.c_str(), capture.fd());
        const std::vector<std::string> records = capture.writes();
        EXPECT_EQ(support::joined(records), text + "\n");
        EXPECT_LE(records.size(), 2u);
    }
}

TEST(WriteAll, LeavesErrnoAloneAndStopsOnError) {
    // A write to descriptor -1 fails and sets errno, so finding this marker afterwards shows that
    // the routine put the old value back.
    errno = 1234;
    tq_write_all(-1, "x", 1);
    EXPECT_EQ(errno, 1234);
    support::Capture capture(support::Capture::each_write);
    // A length of 0 must produce no write at all, not an empty one.
    tq_write_all(capture.fd(), "abc", 0);
    EXPECT_TRUE(capture.writes().empty());
}

// Release function that records the elements it gets.
std::vector<void *> g_released;
// The content is recorded but not freed, because the tests pass addresses of local ints and vector
// elements.
void record_release(void *content) {
    g_released.push_back(content);
}

// Empties the record with room to spare, so recording allocates nothing a leak count would see.
void reset_released() {
    // Clearing keeps the capacity, so a later reset does not allocate again. In tests that count
    // blocks, the first reset has to come before the baseline is taken.
    g_released.clear();
    g_released.reserve(16);
}

// Nodes over `elements`, linked in order; the head.
t_list *chain(std::vector<int> &elements) {
    // The nodes hold addresses inside the vector, so it must outlive the list and not be resized
    // meanwhile. Starting from a null head works because appending to an empty list sets the head.
    t_list *head = nullptr;
    for (int &element : elements)
        tq_lstadd_back(&head, tq_lstnew(&element));
    return head;
}

TEST(List, BuildsMeasuresAndAppends) {
    int first = 1;
    t_list *node = tq_lstnew(&first);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->content, &first);
    EXPECT_EQ(node->next, nullptr);

    t_list *head = nullptr;
    tq_lstadd_back(&head, node);
    EXPECT_EQ(head, node);
    EXPECT_EQ(tq_lstsize(head), 1);
    EXPECT_EQ(tq_lstlast(head), node);

    // The appended node keeps its own successor.
    int second = 2;
    int third = 3;
    t_list *tail = tq_lstnew(&second);
    t_list *after_tail = tq_lstnew(&third);
    // Linked before the append, so tq_lstadd_back has to attach a chain of two: the size goes from
    // 1 to 3 and the last node becomes after_tail, not the node that was passed.
    tail->next = after_tail;
    tq_lstadd_back(&head, tail);
    EXPECT_EQ(node->next, tail);
    EXPECT_EQ(tail->next, after_tail);
    EXPECT_EQ(tq_lstsize(head), 3);
    EXPECT_EQ(tq_lstlast(head), after_tail);
    EXPECT_EQ(tq_lstsize(tail), 2);

    // A null node or a null head address must leave the list as it was.
    tq_lstadd_back(&head, nullptr);
    tq_lstadd_back(nullptr, node);
    EXPECT_EQ(tq_lstsize(head), 3);
    EXPECT_EQ(tq_lstsize(nullptr), 0);
    EXPECT_EQ(tq_lstlast(nullptr), nullptr);

    reset_released();
    // Frees the three nodes; their contents are locals, which record_release leaves alone.
    tq_lstclear(&head, record_release);
}

TEST(List, DeloneSkipsNullContentAndNeedsBoth) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    reset_released();
    int element = 7;
    const long before = alloc_fault::live_blocks();
    t_list *node = tq_lstnew(&element);
    t_list *follower = tq_lstnew(&element);
    node->next = follower;
    // Without a release function nothing may be freed, so both nodes still count. The node also
    // stays valid for the real deletion further down.
    tq_lstdelone(node, nullptr);
    EXPECT_EQ(alloc_fault::live_blocks(), before + 2);
    tq_lstdelone(nullptr, record_release);
    EXPECT_TRUE(g_released.empty());

    // Removes this node alone: its successor keeps its content and remains the one live block
    // above the baseline.
    tq_lstdelone(node, record_release);
    EXPECT_EQ(g_released, std::vector<void *>{&element});
    EXPECT_EQ(follower->content, &element);
    EXPECT_EQ(alloc_fault::live_blocks(), before + 1);

    reset_released();
    // With null content the release function is not called, yet the node itself must still be
    // freed, which brings the count back to the baseline.
    follower->content = nullptr;
    tq_lstdelone(follower, record_release);
    EXPECT_TRUE(g_released.empty());
    EXPECT_EQ(alloc_fault::live_blocks(), before);
}

TEST(List, ClearReleasesInOrderAndEmptiesHead) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    std::vector<int> elements = {1, 2, 3};
    reset_released();
    // Taken after the vector and the record have their storage, so the difference comes from the
    // list nodes.
    const long before = alloc_fault::live_blocks();
    t_list *head = chain(elements);

    // A missing release function makes the call do nothing: the head and all three nodes stay,
    // ready for the real clear below.
    tq_lstclear(&head, nullptr);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(tq_lstsize(head), 3);
    tq_lstclear(nullptr, record_release);
    EXPECT_TRUE(g_released.empty());

    tq_lstclear(&head, record_release);
    EXPECT_EQ(head, nullptr);
    // Comparing addresses in sequence proves both the order from head to tail and that each
    // content was released once.
    EXPECT_EQ(g_released, (std::vector<void *>{&elements[0], &elements[1], &elements[2]}));
    EXPECT_EQ(alloc_fault::live_blocks(), before);

    reset_released();
    // The head is null by now, so clearing again must call nothing.
    tq_lstclear(&head, record_release);
    EXPECT_TRUE(g_released.empty());
}

}  // namespace
