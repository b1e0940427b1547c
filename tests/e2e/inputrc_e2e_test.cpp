// Readline's init file on a pseudo-terminal: the shell's own `$if tarvoline` section of
// ~/.inputrc or $INPUTRC applies, the `$else` branch and other programs' sections do not.
// Without a terminal only its display settings apply.

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "pty_steps.h"
#include "support/table_row.h"

namespace {

using namespace e2e::pty;

// Ctrl-X a and Ctrl-X b each type a command line, bound differently by whether Readline knows
// the program as tarvoline.
constexpr const char *kInputrc = R"(set bell-style none
$if tarvoline
"\C-xa": "echo from-tarvoline-section"
$else
"\C-xa": "echo from-else-branch"
$endif
$if other-program
"\C-xb": "echo from-other-program"
$else
"\C-xb": "echo not-other-program"
$endif
)";

struct Case {
    const char *name;
    bool through_env;  // $INPUTRC names the file; else it is ~/.inputrc
    const char *keys;
    const char *printed;
    const char *not_printed;
};

constexpr Case kCases[] = {
    {"$INPUTRC, $if tarvoline", true,
     "\x18"
     "a",
     "from-tarvoline-section", "from-else-branch"},
    {"~/.inputrc, $if tarvoline", false,
     "\x18"
     "a",
     "from-tarvoline-section", "from-else-branch"},
    {"$INPUTRC, $if other-program", true,
     "\x18"
     "b",
     "not-other-program", "from-other-program"},
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

// The macro types the line; Enter runs it. The harness makes the starting directory HOME.
class TarvolineSection : public ::testing::TestWithParam<Case> {};

TEST_P(TarvolineSection, BindsKeys) {
    const Case &c = GetParam();
    const std::string printed = c.printed;
    Row row = {c.name,
               {},
               {},
               {expect("@$ "), send(c.keys), expect("echo " + printed), send("\r"),
                expect("\r\n" + printed + "\r\n"), expect("@$ "), count_is(c.not_printed, 0),
                send("\x04"), exits(0)}};
    if (c.through_env) {
        row.env = {"INPUTRC=@/bindings"};
        row.files = {{"bindings", kInputrc}};
    } else {
        row.files = {{".inputrc", kInputrc}};
    }
    run_row(row);
}

INSTANTIATE_TEST_SUITE_P(Rows, TarvolineSection, ::testing::ValuesIn(kCases), e2e::RowName());

// A script's lines are drawn as Readline would draw them with the init file's display settings
// (here the mode string before the prompt, in the shell's own section), and no binding acts.
TEST(Inputrc, OnlyDisplaySettingsReachAScript) {
    e2e::TempDir home;
    home.write("rc", "$if tarvoline\nset show-mode-in-prompt on\n\"x\": \"y\"\n$endif\n");
    for (const auto kind : e2e::kScriptFeeds) {
        const support::TableRow row(e2e::feed_name(kind));
        if (!row.selected()) continue;
        e2e::Options options;
        options.cwd = home.path();
        options.stdin_kind = kind;
        options.env = {"INPUTRC=" + home.file("rc")};
        const e2e::Result result = e2e::run("echo x\n", options);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "@" + result.prompt + "echo x\nx\n@" + result.prompt);
    }
}

}  // namespace
