#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "builtins_test_support.h"
#include "data/data.h"
#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "oracle/literal_expansion.h"
#include "support/shell_data.h"
#include "support/table_row.h"
#include "utils/heap_str.h"

namespace {

using support::Capture;

constexpr char kMallocFailed[] = "tarvoline: malloc failed\n";

// A name longer than the expansion copies without the heap, and its variable.
constexpr char kLongName[] =
    "LONG_NAME_XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
constexpr char kLongVariable[] =
    "LONG_NAME_XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX=long 'one";

// The store of the worked examples, with a value holding spaces, one holding every character
// that matters to the scan, and one with a long name.
class Expansion : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(shell_.made()); }

    // What $? expands to from now on; none for null.
    void set_exit_text(const char *text) {
        std::free(data_.exit_code_str);
        data_.exit_code_str = text ? tq_strdup(text) : nullptr;
    }

    // Expansion of `text` as a std::string; fails the test when there is none.
    std::string Expand(const char *text) {
        heap_str got{tq_env_filler(&data_, text), &std::free};
        EXPECT_NE(got, nullptr);
        return got ? std::string(got.get()) : std::string("(null)");
    }

    support::ShellData shell_{{"HOME=/home/u", "USER=ann", "A=x", "B=y", "Q=it's", "D=$USER",
                               "S= a  b ", "W=\"'$A $ '\"", kLongVariable}};
    // Its slot at 0, so $? is "0".
    t_data &data_ = *shell_.get();
};

struct Case {
    const char *text;
    const char *expanded;
};

std::string Repeat(const std::string &piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

TEST_F(Expansion, ReplacesReferencesOutsideSingleQuotes) {
    constexpr Case cases[] = {
        {"$HOME", "/home/u"},
        {"\"$HOME\"", "\"/home/u\""},
        {"'$HOME'", "'$HOME'"},
        {"'a'$A", "'a'x"},
        {"$A$B", "xy"},
        {"$A $B", "x y"},
        {"$A\"$B\"", "x\"y\""},
        {"$HOME/bin", ""},
        {"pre-$A-post", "pre-"},
        {"$A'b'", ""},
        {"$A\t$B", "y"},
        {"$NOPE", ""},
        {"$", "$"},
        {"$ x", "$ x"},
        {"\"$\"", "\"$\""},
        {"$$", ""},
        {"$$HOME", "HOME"},
        {"$?", "0"},
        {"$?x", "0x"},
        {"$??", "0?"},
        {"$D", "$USER"},
        {"$Q$A", "it'sx"},
        {"$Q $A", "it's $A"},
        {"don't $A", "don't $A"},
        {"\"it's $A\"", "\"it's x\""},
        {"'$A'$A '$A'", "'$A'x '$A'"},
        {"'$A'$A'$A'", "'$A'"},
        {"\"'\"$A", "\"'\"x"},
        {"$S", " a  b "},
        {"$S\"\"", " a  b \"\""},
        {"$W$A", "\"'$A $ '\"x"},
        {"$W $A", "\"'$A $ '\" x"},
    };
    for (const Case &c : cases) {
        const support::TableRow row(c.text);
        if (!row.selected()) continue;
        EXPECT_EQ(Expand(c.text), c.expanded);
    }
    // A long name is looked up whole, and the quote its value brings counts as for any other.
    EXPECT_EQ(Expand(("$" + std::string(kLongName) + " $A").c_str()), "long 'one $A");
    EXPECT_EQ(Expand(("$" + std::string(kLongName) + "$A").c_str()), "long 'onex");
}

TEST_F(Expansion, EdgeCases) {
    constexpr Case cases[] = {
        {"", ""},        {"no reference here", "no reference here"},
        {"a$", "a$"},    {"$A$", "x$"},
        {"$$$", "$"},    {"$$$A", "x"},
        {"$1x", ""},     {"'$A", "'$A"},
        {"\"$A", "\"x"},
    };
    for (const Case &c : cases) {
        const support::TableRow row(c.text);
        if (!row.selected()) continue;
        EXPECT_EQ(Expand(c.text), c.expanded);
    }
}

TEST_F(Expansion, GivesANewStringAndLeavesTheTextAlone) {
    const char text[] = "echo '$A' $B";
    heap_str got{tq_env_filler(&data_, text), &std::free};
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got.get(), text);
    EXPECT_STREQ(got.get(), "echo '$A' y");
    EXPECT_STREQ(text, "echo '$A' $B");
    EXPECT_STREQ(get_value_by_key("B", data_.env), "y");
}

TEST_F(Expansion, ExitCodeTextIsReadAtEachCall) {
    set_exit_text("256");
    EXPECT_EQ(Expand("$?$?"), "256256");
    set_exit_text("-1");
    EXPECT_EQ(Expand("\"$?\""), "\"-1\"");
}

TEST_F(Expansion, ExitCodeWithoutTextGivesNullSilently) {
    set_exit_text(nullptr);
    Capture err(2);
    for (const char *text : {"$?", "a $A $? b", "\"$?\"", "$A$?"}) {
        const support::TableRow row(text);
        if (!row.selected()) continue;
        const long live = alloc_fault::live_blocks();
        EXPECT_EQ(tq_env_filler(&data_, text), nullptr);
        if (alloc_fault::hooked()) {
            EXPECT_EQ(alloc_fault::live_blocks(), live);
        }
    }
    // Where no $? is expanded, the missing text does not matter.
    for (const Case &c : {Case{"'$?'", "'$?'"}, Case{"$ ?", "$ ?"}, Case{"$A", "x"}}) {
        const support::TableRow row(c.text);
        if (!row.selected()) continue;
        EXPECT_EQ(Expand(c.text), c.expanded);
    }
    EXPECT_EQ(err.drain(), "");
}

TEST_F(Expansion, EveryAllocationFailureIsReportedOnceAndLeaksNothing) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    struct AllocCase {
        const char *name;
        std::string text;
        int points;  // at least this many allocations
    };
    const AllocCase cases[] = {
        {"a text without references is one copy", "plain 'words'", 1},
        {"a short expansion is built in place and copied once", "$A \"$B\" '$C'", 1},
        // Too long to be built in place, and values longer than their references make the text
        // grow on the heap; the long name needs a heap copy of its own.
        {"a long expansion grows on the heap",
         "a $D$D$D '$B' $NOPE $?$W end" + Repeat("$S", 150) + " $" + std::string(kLongName),
         1 + 1 + 1},
    };
    for (const AllocCase &c : cases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        const std::string expected = Expand(c.text.c_str());
        Capture err(2);
        const auto run = [&] { return tq_env_filler(&data_, c.text.c_str()); };
        const auto check = [&](char *got, bool failed) {
            if (failed) {
                EXPECT_EQ(got, nullptr);
                EXPECT_EQ(err.drain(), kMallocFailed);
                return;
            }
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got, expected);
            std::free(got);
            EXPECT_EQ(err.drain(), "");
        };
        EXPECT_GE(alloc_fault::EveryAllocationFailing(run, check), c.points);
    }
}

TEST_F(Expansion, LongTextsTakeLinearTime) {
    std::string text;
    std::string expected;
    // Each round adds 13 bytes with two references to replace, so the text reaches 1.3 million
    // bytes and 200000 replacements. The single quotes close within the round, so the next one
    // starts unquoted.
    for (int i = 0; i < 100000; ++i) {
        text += "$A \"$B\" '$A' ";
        expected += "x \"y\" '$A' ";
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string got = Expand(text.c_str());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, expected);
    // A copy of the whole text per reference would take minutes here.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// A random text of quotes, references, names, spaces and other characters.
std::string RandomText(std::mt19937 &random, int max_pieces) {
    static const char *const pieces[] = {"'", "\"", "$", "$",  "?",  "A",    "B",
                                         "Q", "D",  "S", "W",  " ",  " ",    "x",
                                         "-", "/",  "1", "\t", "$?", "HOME", kLongName};
    std::uniform_int_distribution<int> length(0, max_pieces);
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    std::string text;
    for (int count = length(random); count > 0; --count)
        text += pieces[piece(random)];
    return text;
}

TEST_F(Expansion, MatchesTheLiteralAlgorithmOnRandomTexts) {
    // Short texts meet every arrangement of a few pieces; long ones outgrow the room a text is
    // built in before it moves to the heap.
    struct Rounds {
        int max_pieces;
        int rounds;
    };
    constexpr Rounds kRounds[] = {{14, 100000}, {160, 3000}};
    std::mt19937 random(20240611);
    Capture err(2);
    for (const Rounds &size : kRounds) {
        for (int round = 0; round < size.rounds; ++round) {
            const std::string text = RandomText(random, size.max_pieces);
            // One round in four without an exit-code text: both must then agree on null.
            set_exit_text(round % 4 == 3 ? nullptr : "0");
            heap_str fast{tq_env_filler(&data_, text.c_str()), &std::free};
            heap_str literal{literal::env_filler(&data_, text.c_str()), &std::free};
            if (!fast || !literal) {
                ASSERT_EQ(fast == nullptr, literal == nullptr) << "text [" << text << "]";
                ASSERT_EQ(data_.exit_code_str, nullptr) << "text [" << text << "]";
                continue;
            }
            ASSERT_STREQ(fast.get(), literal.get()) << "text [" << text << "]";
        }
    }
    set_exit_text("0");
    EXPECT_EQ(err.drain(), "");
}

}  // namespace
