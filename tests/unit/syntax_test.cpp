// The checks that refuse a raw line before it is formatted: what they print, in which pieces,
// and what they leave in the exit-code slot.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "oracle/literal_lines.h"
#include "support/capture.h"
#include "support/table_row.h"
#include "syntax/syntax.h"

namespace {

// Feeds raw lines to tq_syntax_verif and compares its result, the exit-code slot and the text on
// standard error with fixed tables, with a second implementation on random lines, and with a time
// limit on one huge line. Each call starts with this value in the slot, so an accepted line must
// leave 77 there, while a refused one must turn it into 2.
constexpr int kUntouched = 77;

struct Outcome {
    int result = -1;
    int slot = kUntouched;
    // Each write() that reached standard error, in order.
    std::vector<std::string> writes;

    // Joins the pieces for tests that care about the text but not about how it was split into
    // writes.
    std::string err() const {
        std::string all;
        for (const std::string &piece : writes)
            all += piece;
        return all;
    }
};

// The checks of `line`, standard error taken over by `err` (kept write by write, so the pieces a
// diagnostic is written in can be seen).
Outcome verify(support::Capture &err, const char *line) {
    Outcome outcome;
    t_data data{};
    data.exit_code = kUntouched;
    outcome.result = tq_syntax_verif(&data, line);
    outcome.slot = data.exit_code;
    outcome.writes = err.writes();
    return outcome;
}

Outcome verify(const char *line) {
    support::Capture err(2, support::Capture::each_write);
    return verify(err, line);
}

const std::string kQuote = "tarvoline: Quote is not closed\n";
// Two constants because the diagnostic is expected as two writes, and expect_cases compares the
// pieces one by one.
const std::string kPipeFirst = "tarvoline: Pipe must be followed and ";
const std::string kPipeSecond = "preced by a command or redirection\n";

struct Case {
    const char *line;
    bool refused;
    std::vector<std::string> writes;
};

void expect_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        const support::TableRow row(std::string("[") + c.line + "]");
        if (!row.selected()) continue;
        const Outcome outcome = verify(c.line);
        EXPECT_EQ(outcome.result, c.refused ? 1 : 0);
        EXPECT_EQ(outcome.slot, c.refused ? 2 : kUntouched);
        EXPECT_EQ(outcome.writes, c.writes);
    }
}

// A quote of one kind inside the other is plain text. A backslash does not escape: in \'a' the
// first quote opens and the second closes, so the line is accepted.
TEST(SyntaxChecks, UnclosedQuotesAreRefused) {
    expect_cases({
        {"echo \"abc", true, {kQuote}},
        {"echo 'abc", true, {kQuote}},
        {"'", true, {kQuote}},
        {"echo 'a'\"", true, {kQuote}},
        {"echo 'it\"s'", false, {}},
        {"echo \"it's\"", false, {}},
        {"echo 'a'", false, {}},
        {"echo \\'a'", false, {}},
    });
}

// Only spaces count as blank here; a single tab makes the line pass. Refusal still sets the slot
// to 2, though nothing is written.
TEST(SyntaxChecks, BlankLinesAreRefusedSilently) {
    expect_cases({
        {"", true, {}},
        {" ", true, {}},
        {"     ", true, {}},
        {"\t", false, {}},
        {"  \t ", false, {}},
    });
}

// A redirection or an empty pair of quotes is enough to fill a side of a pipe, but another pipe is
// not.
TEST(SyntaxChecks, PipesNeedSomethingOnBothSides) {
    expect_cases({
        {"|", true, {kPipeFirst, kPipeSecond}},
        {"| ls", true, {kPipeFirst, kPipeSecond}},
        {"ls |", true, {kPipeFirst, kPipeSecond}},
        {"ls |   ", true, {kPipeFirst, kPipeSecond}},
        {"ls || wc", true, {kPipeFirst, kPipeSecond}},
        {"ls | | wc", true, {kPipeFirst, kPipeSecond}},
        {"   | ls", true, {kPipeFirst, kPipeSecond}},
        {"'a' | |", true, {kPipeFirst, kPipeSecond}},
        {"ls | wc", false, {}},
        {"ls|wc|cat", false, {}},
        {"echo \"|\" | cat", false, {}},
        {"echo '|'", false, {}},
        {"'|'", false, {}},
        {"ls | > out", false, {}},
        {"ls | < in cat", false, {}},
        {"'' | ''", false, {}},
    });
}

// A run is one repeated character outside quotes: <>>> reports only >>>, <><><> has no run longer
// than one, and a space splits >> > into two runs.
TEST(SyntaxChecks, RunsOfThreeRedirectionCharactersAreRefused) {
    // The run is shown as typed, however long it is.
    expect_cases({
        {"cat <<< x", true, {"tarvoline: too many <<< in a row\n"}},
        {"ls >>> f", true, {"tarvoline: too many >>> in a row\n"}},
        {"ls >>>>>> f", true, {"tarvoline: too many >>>>>> in a row\n"}},
        {"<<<<", true, {"tarvoline: too many <<<< in a row\n"}},
        {"echo '>>>' >>>> f", true, {"tarvoline: too many >>>> in a row\n"}},
        {"a <>>> b", true, {"tarvoline: too many >>> in a row\n"}},
        {"echo \">>>\"", false, {}},
        {"ls >> > f", false, {}},
        {"cat < > f", false, {}},
        {"cat << x >> y", false, {}},
        {"a <><><> b", false, {}},
    });
}

// The order is quotes, then pipes, then redirections, whatever comes first in the line: <<< |
// reports the pipe.
TEST(SyntaxChecks, OnlyTheFirstFailingCheckReports) {
    expect_cases({
        {"| echo \"abc", true, {kQuote}},
        {"<<< '", true, {kQuote}},
        {"| <<<", true, {kPipeFirst, kPipeSecond}},
        {"<<< |", true, {kPipeFirst, kPipeSecond}},
    });
}

TEST(SyntaxChecks, AgreeWithTheLiteralChecksOnRandomLines) {
    // Short lines meet every arrangement of a few tokens; long ones make the one walk meet several
    // failures, of which only the first check's may show.
    struct Rounds {
        size_t max_len;
        int rounds;
    };
    constexpr Rounds kRounds[] = {{20, 100000}, {300, 5000}};
    std::mt19937 rng(7310);
    support::Capture err(2, support::Capture::each_write);
    for (const Rounds &size : kRounds) {
        for (int round = 0; round < size.rounds; ++round) {
            const std::string line = literal::random_line(rng, size.max_len);
            SCOPED_TRACE("[" + line + "]");
            const literal::Verdict expected = literal::syntax_verif(line.c_str());
            const Outcome outcome = verify(err, line.c_str());
            ASSERT_EQ(outcome.result, expected.refused ? 1 : 0);
            ASSERT_EQ(outcome.slot, expected.refused ? 2 : kUntouched);
            ASSERT_EQ(outcome.err(), expected.diagnostic);
        }
    }
}

TEST(SyntaxChecks, LongLinesTakeLinearTime) {
    // Asking the quote state from the start at every position would take minutes here.
    std::string line;
    for (int i = 0; i < 200000; ++i)
        line += "'<<<' a | ";
    // The only fault sits after 2,000,000 characters of quoted runs and valid pipes, so the checks
    // must get through the whole line to report it.
    line += "b >>> c";
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = verify(line.c_str());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(outcome.err(), "tarvoline: too many >>> in a row\n");
    EXPECT_EQ(outcome.slot, 2);
}

}  // namespace
