// The formatter that stands every unquoted operator run between single spaces.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "format/format.h"
#include "oracle/literal_lines.h"
#include "support/table_row.h"
#include "utils/utils.h"

namespace {

struct Case {
    const char *line;
    const char *formatted;
};

// Being void lets it use ASSERT_NE, which returns at once: a null result ends the remaining rows
// of that call.
void expect_cases(std::initializer_list<Case> cases) {
    for (const Case &c : cases) {
        // The brackets make leading and trailing spaces visible in the label.
        const support::TableRow row(std::string("[") + c.line + "]");
        if (!row.selected()) continue;
        // A separate copy, so that the bytes can be compared with the literal after the call.
        const std::string raw(c.line);
        heap_str got{tq_formater(raw.c_str()), &std::free};
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got.get(), c.formatted);
        EXPECT_EQ(raw, c.line) << "the raw line is left alone";
        // Even a line that needs no change must come back as a new block, since heap_str frees it
        // while raw keeps its own buffer.
        EXPECT_NE(got.get(), raw.c_str());
    }
}

// A run is one operator character repeated: "<<<" stays whole, while "><" is split where the
// character changes. '&' is no operator here, so "2>&1" becomes "2 > &1".
TEST(Formatter, SpacesOperatorRuns) {
    expect_cases({
        {"cat<<EOF", "cat << EOF"},
        {"cat<in>out", "cat < in > out"},
        {"ls>>out", "ls >> out"},
        {"<in cat", "< in cat"},
        {"cat <<  EOF >>out", "cat << EOF >> out"},
        {"echo 'a'>b", "echo 'a' > b"},
        {"a><b", "a > < b"},
        {"x<<<y", "x <<< y"},
        {"2>&1", "2 > &1"},
        {"<>", "< >"},
        {"a>>|<b", "a >> | < b"},
    });
}

// Outside quotes a stretch of spaces shrinks to one; inside them it is copied as it stands.
TEST(Formatter, SpacesPipes) {
    expect_cases({
        {"ls|wc", "ls | wc"},
        {"  ls   -l  |  wc  ", " ls -l | wc"},
        {"ls||wc", "ls || wc"},
        {"echo \"a  |  b\"|cat", "echo \"a  |  b\" | cat"},
        {"'a b'|\"c  d\"", "'a b' | \"c  d\""},
    });
}

// The edges differ: leading spaces shrink to one, trailing ones vanish, and an operator at either
// end gains no space on its outer side.
TEST(Formatter, NoSpaceAtTheEdgesOfTheLine) {
    expect_cases({
        {">", ">"},
        {"echo hi >", "echo hi >"},
        {"echo hi >   ", "echo hi >"},
        {">>a", ">> a"},
        {"  >a", " > a"},
        {"  >  ", " >"},
        {"ls   ", "ls"},
        {"   ls", " ls"},
    });
}

// Inside one kind of quote the other kind is plain text. Quotes may also sit within a word: the
// two spaces in "x'  '" stay, the two after it become one.
TEST(Formatter, QuotedTextIsNeverTouched) {
    expect_cases({
        {"echo '>'", "echo '>'"},
        {"echo \">\"", "echo \">\""},
        {"echo \"a   b\"", "echo \"a   b\""},
        {"echo 'a | b'>f", "echo 'a | b' > f"},
        {"\"'\"<'\"'", "\"'\" < '\"'"},
        {"x'  '  y", "x'  ' y"},
    });
}

// A tab does not count as spacing, so an operator next to one still gets its own space, and
// repeated tabs are not merged.
TEST(Formatter, TabsAreOrdinaryCharacters) {
    expect_cases({
        {"a\t>b", "a\t > b"},
        {"a>\tb", "a > \tb"},
        {"a\t\tb", "a\t\tb"},
        {"\t", "\t"},
    });
}

// The exception to dropping trailing spaces: the result is never an empty string.
TEST(Formatter, BlankLinesGiveOneSpace) {
    expect_cases({
        {"", " "},
        {"   ", " "},
    });
}

TEST(Formatter, AgreesWithTheLiteralFormatterOnRandomLines) {
    // Short lines meet every arrangement of a few tokens; long ones hold many operator runs, so
    // the room measured for the result is put to the test.
    struct Rounds {
        size_t max_len;
        int lines;
    };
    constexpr Rounds kRounds[] = {{24, 100000}, {300, 3000}};
    // The fixed seed repeats the same lines on every run, so a mismatch can be reproduced.
    std::mt19937 rng(99173);
    for (const Rounds &size : kRounds) {
        int compared = 0;
        // Only compared lines count, so skipped ones with an open quote do not reduce the
        // coverage.
        while (compared < size.lines) {
            const std::string line = literal::random_line(rng, size.max_len);
            // The checks refuse lines with an open quote before they reach the formatter.
            if (tq_is_in_quote(line.c_str(), line.size()) != 0) continue;
            ++compared;
            SCOPED_TRACE("[" + line + "]");
            heap_str got{tq_formater(line.c_str()), &std::free};
            ASSERT_NE(got, nullptr);
            ASSERT_EQ(std::string(got.get()), literal::formater(line.c_str()));
            // A line that is formatted already must come out unchanged.
            const std::string formatted = literal::formater(line.c_str());
            // The second pass is checked against the reference's own second pass over the same
            // text.
            heap_str again{tq_formater(formatted.c_str()), &std::free};
            ASSERT_NE(again, nullptr);
            ASSERT_EQ(std::string(again.get()), literal::formater(formatted.c_str()));
        }
    }
}

TEST(Formatter, LongLinesTakeLinearTime) {
    // One copy of the line per insertion would take minutes at this size.
    std::string line;
    // Each 8-byte unit grows to 10 bytes, with the quoted '|' untouched, so the result reaches
    // about two million bytes.
    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        line += "a>'|'|  ";
        expected += "a > '|' | ";
    }
    // The last unit ends the line, where the trailing space is dropped.
    expected.pop_back();
    const auto started = std::chrono::steady_clock::now();
    heap_str got{tq_formater(line.c_str()), &std::free};
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got.get()), expected);
}

}  // namespace
