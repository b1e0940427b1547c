// The quote state and the text tools built on it or used beside it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libtqx/extra/extra.h"
#include "oracle/literal_lines.h"
#include "support/table_row.h"
#include "utils/utils.h"

namespace {

// Copies the pieces into a vector before the table is released. A null table and an empty one both
// come back as an empty vector, so a test that must tell them apart has to look at the raw
// pointer.
std::vector<std::string> split(const char *s, char c) {
    char **tab = tq_split_quoted(s, c);
    std::vector<std::string> pieces;
    if (!tab) return pieces;
    for (char **piece = tab; *piece; ++piece)
        pieces.emplace_back(*piece);
    tq_freer_tab_ultimate(1, tab);
    return pieces;
}

TEST(QuoteState, FollowsEveryPositionOfAMixedString) {
    // The state at a position is the state after the characters before it.
    const char *line = "a'b\"c'd\"e'";
    // 0 is outside quotes, 1 inside single quotes and 2 inside double quotes. The quote at index 1
    // opens, so the state is 1 from count 2; the double quote at index 3 is ordinary text there.
    // The single quote at index 5 closes, giving 0 at count 6. The double quote at index 7 opens
    // state 2, which the last single quote does not end.
    const int expected[] = {0, 0, 1, 1, 1, 1, 0, 0, 2, 2, 2};
    for (size_t n = 0; n <= 10; ++n) {
        const support::TableRow row(std::to_string(n));
        if (!row.selected()) continue;
        EXPECT_EQ(tq_is_in_quote(line, n), expected[n]);
    }
    EXPECT_EQ(tq_is_in_quote(line, 1000), 2) << "a count past the end gives the state at the end";
}

// A closing quote still counts as inside until it has been passed: "'x'" is 1 at 2 and 0 at 3. A
// backslash escapes nothing, so the quote after it opens as usual.
TEST(QuoteState, ShortStrings) {
    struct Case {
        const char *str;
        size_t n;
        int state;
    };
    constexpr Case kCases[] = {
        {"'x'", 0, 0}, {"'x'", 1, 1}, {"'x'", 2, 1},   {"'x'", 3, 0},  {"\"", 0, 0},  {"\"", 1, 2},
        {"'", 5, 1},   {"", 0, 0},    {"\"'\"", 2, 2}, {"'\"'", 3, 0}, {"\\'", 2, 1}, {"ab", 2, 0},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(std::string(c.str) + " at " + std::to_string(c.n));
        if (!row.selected()) continue;
        EXPECT_EQ(tq_is_in_quote(c.str, c.n), c.state);
    }
}

struct SplitCase {
    const char *str;
    char sep;
    std::vector<std::string> pieces;
};

// Runs of separators, and those at either end, give no empty pieces. Quotes stay in the pieces, a
// quoted stretch joins the text touching it, and a quote that is never closed shelters the rest of
// the string. Only the given separator cuts, so a tab survives a split at spaces.
TEST(SplitQuoted, CutsOnlyAtUnquotedSeparators) {
    const SplitCase kCases[] = {
        {"ls | wc", '|', {"ls ", " wc"}},
        {"echo \"a|b\" | cat", '|', {"echo \"a|b\" ", " cat"}},
        {"|a||b|", '|', {"a", "b"}},
        {" a  'b c'  d ", ' ', {"a", "'b c'", "d"}},
        {"x\"y z\"w q", ' ', {"x\"y z\"w", "q"}},
        {"a 'b c", ' ', {"a", "'b c"}},
        {"cat < \"my file\"", ' ', {"cat", "<", "\"my file\""}},
        {"'a\"b' \"c'd\" e", ' ', {"'a\"b'", "\"c'd\"", "e"}},
        {"a\tb c", ' ', {"a\tb", "c"}},
        {"", ' ', {}},
        {"    ", ' ', {}},
        {"|||", '|', {}},
        {"word", ' ', {"word"}},
        // A NUL separator cuts nothing: the whole string is one piece.
        {"a b", '\0', {"a b"}},
    };
    for (const SplitCase &c : kCases) {
        const support::TableRow row(std::string("[") + c.str + "] at [" + c.sep + "]");
        if (!row.selected()) continue;
        EXPECT_EQ(split(c.str, c.sep), c.pieces);
        // The counting function must agree with the split itself.
        EXPECT_EQ(tq_seglen_quoted(c.str, c.sep), c.pieces.size());
    }
}

// Callers can tell a blank string from a null one: the first gives a table holding just the null
// terminator, the second gives null. With no strings in the table, a plain free releases all of
// it.
TEST(SplitQuoted, EmptyResultIsATableNotNull) {
    char **tab = tq_split_quoted("   ", ' ');
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab[0], nullptr);
    free(tab);
    EXPECT_EQ(tq_split_quoted(nullptr, ' '), nullptr);
}

// A quote goes only if a later one of its kind closes it; the other kind between them is kept. In
// "'a'b'c" the first two go and the third has no partner, leaving "ab'c". A quote uncovered by a
// removal does not pair again: "\"'\"'x'" becomes "'x".
TEST(QuoteRemover, RemovesMatchedPairsInPlace) {
    struct Case {
        const char *word;
        const char *removed;
    };
    constexpr Case kCases[] = {
        {"\"a'b\"", "a'b"},   {"'x'\"y\"", "xy"}, {"'a\"'\"b\"", "a\"b"},
        {"\"'\"'x'", "'x"},   {"\"\"", ""},       {"''''", ""},
        {"\"\"a", "a"},       {"a''b", "ab"},     {"\"$HOME\"/x", "$HOME/x"},
        {"a\"b", "a\"b"},     {"it's", "it's"},   {"'a'b'c", "ab'c"},
        {"x'y\"z", "x'y\"z"}, {"", ""},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.word);
        if (!row.selected()) continue;
        std::string buf(c.word);
        char *result = tq_quote_remover(buf.data());
        EXPECT_EQ(result, buf.data()) << "the word itself is returned";
        // The comparison stops at the terminator because the edit shortens the text while buf
        // keeps its old size.
        EXPECT_STREQ(result, c.removed);
    }
}

// Only negative shifts act, dropping that many leading characters in place; zero and positive
// shifts leave the string as it was.
TEST(StrShift, NegativeShiftDropsLeadingCharacters) {
    struct Case {
        const char *str;
        int shift;
        const char *shifted;
    };
    constexpr Case kCases[] = {
        {"abcd", -2, "cd"},
        {"abcd", -4, ""},
        {"abcd", 0, "abcd"},
        {"abcd", 3, "abcd"},
        {"abcd", -1, "bcd"},
        {"", 0, ""},
        {"", -1, ""},
        // A count past the end empties the string instead of reading beyond it.
        {"ab", -7, ""},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(std::string(c.str) + " by " + std::to_string(c.shift));
        if (!row.selected()) continue;
        std::string buf(c.str);
        tq_strshift(buf.data(), c.shift);
        EXPECT_STREQ(buf.c_str(), c.shifted);
    }
}

// The range is half open, so equal indexes insert without removing: "XY" at [1, 1) turns "abc"
// into "aXYbc", while "Z" over [1, 2) replaces the 'b'.
TEST(StrReplace, ReplacesARangeInANewString) {
    struct Case {
        const char *str;
        const char *fill;
        size_t start;
        size_t stop;
        const char *result;
    };
    constexpr Case kCases[] = {
        {"abc", "XY", 1, 1, "aXYbc"},
        {"abc", "Z", 1, 2, "aZc"},
        {"abc", "", 0, 3, ""},
        {"abc", "!", 3, 3, "abc!"},
        {"abc", ">", 0, 0, ">abc"},
        {"", "", 0, 0, ""},
        {"abc", "", 1, 2, "ac"},
        // Indexes beyond the string are held to its end instead of wrapping the length.
        {"abc", "Q", 2, 9, "abQ"},
        {"abc", "Q", 8, 9, "abcQ"},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(std::string(c.str) + " [" + std::to_string(c.start) + "," +
                                    std::to_string(c.stop) + ") <- " + c.fill);
        if (!row.selected()) continue;
        std::string str(c.str);
        std::string fill(c.fill);
        // The result is a separate allocation that the caller must free. The checks on str and
        // fill below confirm that neither input was altered.
        heap_str result{tq_strreplace(str.c_str(), fill.c_str(), c.start, c.stop), &std::free};
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result.get(), c.result);
        EXPECT_EQ(str, c.str);
        EXPECT_EQ(fill, c.fill);
    }
}

// Absence gives -1. Searching for NUL also gives -1, unlike strchr, which finds the terminator.
// Quotes mean nothing here: the '=' in "'='" is found at 1.
TEST(StrNChr, FindsTheFirstOccurrence) {
    struct Case {
        const char *str;
        char c;
        ssize_t index;
    };
    constexpr Case kCases[] = {
        {"a=b", '=', 1},  {"ab", '=', -1}, {"a=b=c", '=', 1}, {"=", '=', 0},
        {"ab", '\0', -1}, {"", 'a', -1},   {"'='", '=', 1},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(std::string(c.str) + " for " + c.c);
        if (!row.selected()) continue;
        EXPECT_EQ(tq_strnchr(c.str, c.c), c.index);
    }
}

// Unlike the standard strncpy, this does not stop or pad at a NUL: the 'b' after it is copied too.
// The remaining 'x' bytes show that nothing is written past the count.
TEST(StrNCpy, CopiesExactlyNBytesAndNoTerminator) {
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    const char src[] = {'a', '\0', 'b', 'c'};
    EXPECT_EQ(tq_strncpy(dst, src, 3), 3u);
    EXPECT_EQ(std::memcmp(dst, "a\0bxxxxx", 8), 0);
    EXPECT_EQ(tq_strncpy(dst, src, 0), 0u);
    EXPECT_EQ(dst[0], 'a');
}

TEST(StrIsEmpty, OnlySpacesAreBlank) {
    struct Case {
        const char *str;
        int empty;
    };
    constexpr Case kCases[] = {
        {"", 1}, {"   ", 1}, {" \t", 0}, {"\t", 0}, {"  a ", 0}, {"\n", 0},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(std::string("[") + c.str + "]");
        if (!row.selected()) continue;
        EXPECT_EQ(tq_str_is_empty(c.str), c.empty);
    }
}

// Short random lines meet every arrangement of a few tokens; long ones hold many quoted stretches
// and pieces, so a table that must grow and scans that skip whole stretches are exercised too.
struct RandomRounds {
    size_t max_len;
    int rounds;
};
constexpr RandomRounds kRandomRounds[] = {{24, 100000}, {400, 3000}};

TEST(QuoteTools, AgreeWithTheLiteralVersionsOnRandomLines) {
    // The fixed seed gives the same sequence of random numbers on each run, so a failing line can
    // be met again.
    std::mt19937 rng(20240611);
    // Using the quote characters themselves as separators covers the case where one character both
    // cuts and changes the quote state. Taking them in turn gives each separator 20000 short lines
    // and 600 long ones.
    constexpr char kSeparators[] = {' ', '|', '\'', '"', 'a'};
    for (const RandomRounds &size : kRandomRounds) {
        for (int round = 0; round < size.rounds; ++round) {
            const std::string line = literal::random_line(rng, size.max_len);
            const char sep = kSeparators[round % 5];
            SCOPED_TRACE("[" + line + "] at [" + sep + "]");
            const std::vector<std::string> expected = literal::split_quoted(line.c_str(), sep);
            ASSERT_EQ(split(line.c_str(), sep), expected);
            ASSERT_EQ(tq_seglen_quoted(line.c_str(), sep), expected.size());
            // The remover edits its argument, so it works on a copy and the literal version still
            // sees the original line.
            std::string word = line;
            ASSERT_EQ(std::string(tq_quote_remover(word.data())), literal::quote_remover(line));
        }
    }
}

// Each round adds six characters, about 1.2 million in all. The space inside the quotes must not
// cut and the one after them must, which gives 200000 pieces; the trailing space adds none.
TEST(QuoteTools, LongLinesTakeLinearTime) {
    // A rescan per position or a shift per removal would take minutes at this size.
    std::string line;
    std::string expected_removed;
    for (int i = 0; i < 200000; ++i) {
        line += "'a b' ";
        expected_removed += "a b ";
    }
    // The timed part covers counting, splitting and quote removal together, but not the building
    // of the line.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(tq_seglen_quoted(line.c_str(), ' '), 200000u);
    const std::vector<std::string> pieces = split(line.c_str(), ' ');
    ASSERT_EQ(pieces.size(), 200000u);
    EXPECT_EQ(pieces.back(), "'a b'");
    std::string word = line;
    EXPECT_EQ(std::string(tq_quote_remover(word.data())), expected_removed);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

}  // namespace
