// Which words exit takes as a 32-bit number.

#include <gtest/gtest.h>

#include "support/table_row.h"
#include "utils/utils.h"

namespace {

struct Case {
    const char *word;
    // Expected return value of tq_atoi_check for the word.
    int result;  // 0 a number in range, 1 not a number, 2 out of range
};

// Blank words count as numbers, and leading whitespace is accepted while trailing whitespace is
// not. Range is judged before trailing characters: "12 " gives 1, but "99999999999 " gives 2.
// Leading zeros do not matter, so "000000000002147483648" is out of range by its value, one above
// 2147483647, not by its length.
constexpr Case kCases[] = {
    {"12", 0},
    {"+12", 0},
    {" -12", 0},
    {"007", 0},
    {"2147483647", 0},
    {"-2147483648", 0},
    {"+2147483647", 0},
    {"\t\n\v\f\r 5", 0},
    {"", 0},
    {"   ", 0},
    {"12 ", 1},
    {"1a", 1},
    {"a", 1},
    {"+", 1},
    {"-", 1},
    {"  -", 1},
    {"--1", 1},
    {"+-1", 1},
    {"1-", 1},
    {"- 1", 1},
    {"\b1", 1},
    {"1\t", 1},
    {"2147483648", 2},
    {"+2147483648", 2},
    {"-2147483649", 2},
    {"99999999999x", 2},
    {"99999999999 ", 2},
    {"000000000002147483648", 2},
    {"999999999999999999999999999999", 2},
};

TEST(AtoiCheck, ClassifiesWords) {
    for (const Case &c : kCases) {
        const support::TableRow row(c.word);
        if (!row.selected()) continue;
        EXPECT_EQ(tq_atoi_check(c.word), c.result);
    }
}

}  // namespace
