// Ctrl-C and Ctrl-\ on a pseudo-terminal: at the prompt, at a here-document prompt, and while a
// program runs. The shell survives them all and its exit-code slot stays as it was. How the screen
// looks after Ctrl-\ is in terminal_e2e_test.cpp, and after Ctrl-C in each of Readline's modes in
// real_terminal_e2e_test.cpp.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "pty_steps.h"

namespace {

using namespace e2e::pty;

// The shell's slot made 1 (a failed input probe) and its $? text showing it (a command has been
// handled since): whatever the signals do, `echo $?` must still print 1 and Ctrl-D end with 1.
const Steps kSlotAtOne = {
    expect("@$ "),
    send("cat < missing\r"),
    expect("tarvoline: missing: No such file or directory\r\n"),
    expect("@$ "),
    send("echo ready\r"),
    expect("echo ready\r\nready\r\n"),
    expect("@$ "),
};

const Steps kSlotUntouched = {
    send("echo $?\r"), expect("echo $?\r\n1\r\n"), expect("@$ "), send("\x04"), exits(1),
};

// The slot made 1, then `steps`, then the check that the slot stayed so.
Row slot_stays_one(const std::string &name, const Steps &steps) {
    return {name, {}, {}, kSlotAtOne + steps + kSlotUntouched};
}

// The slot made 1, then `steps`.
Row from_slot_at_one(const std::string &name, const Steps &steps) {
    return {name, {}, {}, kSlotAtOne + steps};
}

const std::vector<Row> kSlotRows = {
    slot_stays_one("Ctrl-C at an empty prompt shows a fresh prompt",
                   {send("\x03"), expect("\r\n@$ "), nothing_more()}),
    // The fresh line is empty: what is typed after it is the whole command.
    slot_stays_one("Ctrl-C discards the typed text",
                   {send("echo discarded"), expect("echo discarded"), send("\x03"),
                    expect("\r\n@$ "), send("echo kept\r"), expect("echo kept\r\nkept\r\n"),
                    expect("@$ "), count_is("discarded", 1)}),
    // Readline draws prompt and line again over the space, its cursor back at the end.
    slot_stays_one("Ctrl-backslash writes five bytes and keeps the typed text",
                   {send("echo typed"), expect("echo typed"), send("\x1c"), expect(e2e::kQuitBytes),
                    expect("@$ echo typed"), nothing_more(), send("\r"), expect("\r\ntyped\r\n"),
                    expect("@$ ")}),
    // The line given up ends its row; the next prompt starts a row of its own.
    slot_stays_one("Ctrl-C at a here-document prompt drops the command",
                   {send("cat << EOF\r"), expect("cat << EOF\r\n> "), send("never shown\r"),
                    expect("never shown\r\n> "), send("\x03"), rest_is("\r\n@$ ", 300),
                    count_is("never shown", 1)}),
    slot_stays_one("Ctrl-C at a later document drops the piece",
                   {send("cat << A << B\r"), expect("> "), send("first\r"), expect("> "),
                    send("A\r"), expect("> "), send("\x03"), expect("@$ "), count_is("first", 1)}),
    // Ctrl-C gives up the documents of its own piece only: a later piece of the line that is
    // refused still reads and throws away its own document, and none of the first piece's.
    slot_stays_one("Ctrl-C in one piece leaves the next piece its document",
                   {send("cat << A << B | cat << C < missing\r"), expect("> "), send("\x03"),
                    expect("tarvoline: missing: No such file or directory\r\n"), expect("> "),
                    send("C\r"), expect("C\r\n@$ ")}),
    // The command runs with the lines typed so far; the shell then ends with its status.
    from_slot_at_one("Ctrl-D at a here-document prompt ends the document",
                     {send("cat << EOF\r"), expect("> "), send("line\r"), expect("line\r\n> "),
                      send("\x04"), expect("line\r\n@$ "), send("\x04"), exits(0)}),
    // Readline holds no line here: nothing is redrawn.
    from_slot_at_one("Ctrl-backslash at a here-document prompt keeps reading",
                     {send("cat << EOF\r"), expect("> "), send("\x1c"), expect(e2e::kQuitBytes),
                      nothing_more(), send("still read\r"), expect("still read\r\n> "),
                      send("EOF\r"), expect("EOF\r\nstill read\r\n@$ ")}),
};

class SlotAtOne : public Rows {};

TEST_P(SlotAtOne, Row) {
    run_row(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, SlotAtOne, ::testing::ValuesIn(kSlotRows), e2e::RowName());

const std::vector<Row> kSignalRows = {
    // The keys typed after Ctrl-C, even in the same burst, start the new line: the Enter that
    // comes with the Ctrl-C of a search must not accept the line the search found. (The terminal
    // of these tests keeps what comes after Ctrl-C, as a terminal with noflsh does.) A fresh
    // prompt comes for the Ctrl-C, and one for the empty line Enter accepts.
    {"keys after Ctrl-C start the new line",
     {},
     {},
     Steps{expect("@$ ")} + run_line("touch keep") + run_line("rm keep") + run_line("touch keep") +
         Steps{send("\x12"), expect("(reverse-i-search)`': "), send("rm"), expect("rm keep"),
               send("\x03\r"), expect("\r\n@$ \r\n@$ "), nothing_more(), file_exists("keep"),
               send("exit 0\r"), exits(0)}},
    // The handler redraws the prompt while the program ends; the read loop then shows its own.
    // The slot holds the status word of a program killed by SIGINT; the shell ends with 128 + 2.
    {"Ctrl-C ends a running program, not the shell",
     {},
     {},
     {expect("@$ "), send("/bin/sleep 30\r"), expect("/bin/sleep 30\r\n"),
      // Time for the program to start before the key reaches it.
      settle(300), send("\x03"), expect("\r\n@$ @$ "), send("echo back\r"),
      expect("echo back\r\nback\r\n"), expect("@$ "), send("\x04"), exits(130)}},
};

class Signals : public Rows {};

TEST_P(Signals, Row) {
    run_row(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, Signals, ::testing::ValuesIn(kSignalRows), e2e::RowName());

}  // namespace
