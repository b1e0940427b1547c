// Ctrl-C and Ctrl-\ on a pseudo-terminal: at the prompt, at a here-document prompt, and while a
// program runs. The shell survives them all and its exit-code slot stays as it was. How the screen
// looks after Ctrl-\ is in terminal_e2e_test.cpp, and after Ctrl-C in each of Readline's modes in
// real_terminal_e2e_test.cpp.

#include <string>

#include <gtest/gtest.h>

#include <unistd.h>

#include "harness.h"

namespace {

// Occurrences of `needle` in `text`.
size_t count_of(const std::string &text, const std::string &needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// A shell whose slot is 1 (a failed input probe) and whose $? text shows it (a command has been
// handled since): whatever the signals do, `echo $?` must still print 1 and Ctrl-D end with 1.
class SlotAtOne : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(shell_.expect(shell_.prompt()));
        shell_.send("cat < missing\r");
        ASSERT_TRUE(shell_.expect("tarvoline: missing: No such file or directory\r\n"));
        ASSERT_TRUE(shell_.expect(shell_.prompt()));
        shell_.send("echo ready\r");
        ASSERT_TRUE(shell_.expect("echo ready\r\nready\r\n"));
        ASSERT_TRUE(shell_.expect(shell_.prompt()));
    }

    void expect_slot_untouched() {
        shell_.send("echo $?\r");
        EXPECT_TRUE(shell_.expect("echo $?\r\n1\r\n")) << shell_.all_output();
        ASSERT_TRUE(shell_.expect(shell_.prompt()));
        shell_.send("\x04");
        EXPECT_EQ(shell_.wait_exit(), 1);
    }

    e2e::PtySession shell_;
};

TEST_F(SlotAtOne, CtrlCAtAnEmptyPromptShowsAFreshPrompt) {
    shell_.send("\x03");
    EXPECT_TRUE(shell_.expect("\r\n" + shell_.prompt())) << shell_.all_output();
    EXPECT_EQ(shell_.pending(), "");
    expect_slot_untouched();
}

TEST_F(SlotAtOne, CtrlCDiscardsTheTypedText) {
    shell_.send("echo discarded");
    ASSERT_TRUE(shell_.expect("echo discarded"));
    shell_.send("\x03");
    EXPECT_TRUE(shell_.expect("\r\n" + shell_.prompt())) << shell_.all_output();
    // The fresh line is empty: what is typed now is the whole command.
    shell_.send("echo kept\r");
    EXPECT_TRUE(shell_.expect("echo kept\r\nkept\r\n")) << shell_.all_output();
    ASSERT_TRUE(shell_.expect(shell_.prompt()));
    EXPECT_EQ(count_of(shell_.all_output(), "discarded"), 1u) << shell_.all_output();
    expect_slot_untouched();
}

TEST_F(SlotAtOne, CtrlBackslashWritesFiveBytesAndKeepsTheTypedText) {
    shell_.send("echo typed");
    ASSERT_TRUE(shell_.expect("echo typed"));
    shell_.send("\x1c");
    EXPECT_TRUE(shell_.expect(e2e::kQuitBytes)) << shell_.all_output();
    // Readline draws prompt and line again over the space, its cursor back at the end.
    EXPECT_TRUE(shell_.expect(shell_.prompt() + "echo typed")) << shell_.all_output();
    EXPECT_EQ(shell_.pending(), "");
    shell_.send("\r");
    EXPECT_TRUE(shell_.expect("\r\ntyped\r\n")) << shell_.all_output();
    ASSERT_TRUE(shell_.expect(shell_.prompt()));
    expect_slot_untouched();
}

TEST_F(SlotAtOne, CtrlCAtAHereDocumentPromptDropsTheCommand) {
    shell_.send("cat << EOF\r");
    ASSERT_TRUE(shell_.expect("cat << EOF\r\n> "));
    shell_.send("never shown\r");
    ASSERT_TRUE(shell_.expect("never shown\r\n> "));
    shell_.send("\x03");
    // The line given up ends its row; the next prompt starts a row of its own.
    EXPECT_EQ(shell_.pending(300), "\r\n" + shell_.prompt()) << shell_.all_output();
    EXPECT_EQ(count_of(shell_.all_output(), "never shown"), 1u) << shell_.all_output();
    expect_slot_untouched();
}

TEST_F(SlotAtOne, CtrlCAtALaterDocumentDropsThePiece) {
    shell_.send("cat << A << B\r");
    ASSERT_TRUE(shell_.expect("> "));
    shell_.send("first\r");
    ASSERT_TRUE(shell_.expect("> "));
    shell_.send("A\r");
    ASSERT_TRUE(shell_.expect("> "));
    shell_.send("\x03");
    EXPECT_TRUE(shell_.expect(shell_.prompt())) << shell_.all_output();
    EXPECT_EQ(count_of(shell_.all_output(), "first"), 1u) << shell_.all_output();
    expect_slot_untouched();
}

// Ctrl-C gives up the documents of its own piece only: a later piece of the line that is refused
// still reads and throws away its own document, and none of the first piece's.
TEST_F(SlotAtOne, CtrlCInOnePieceLeavesTheNextPieceItsDocument) {
    shell_.send("cat << A << B | cat << C < missing\r");
    ASSERT_TRUE(shell_.expect("> "));
    shell_.send("\x03");
    EXPECT_TRUE(shell_.expect("tarvoline: missing: No such file or directory\r\n"))
        << shell_.all_output();
    ASSERT_TRUE(shell_.expect("> ")) << shell_.all_output();
    shell_.send("C\r");
    EXPECT_TRUE(shell_.expect("C\r\n" + shell_.prompt())) << shell_.all_output();
    expect_slot_untouched();
}

TEST_F(SlotAtOne, CtrlDAtAHereDocumentPromptEndsTheDocument) {
    shell_.send("cat << EOF\r");
    ASSERT_TRUE(shell_.expect("> "));
    shell_.send("line\r");
    ASSERT_TRUE(shell_.expect("line\r\n> "));
    shell_.send("\x04");
    // The command runs with the lines typed so far.
    EXPECT_TRUE(shell_.expect("line\r\n" + shell_.prompt())) << shell_.all_output();
    shell_.send("\x04");
    EXPECT_EQ(shell_.wait_exit(), 0);
}

TEST_F(SlotAtOne, CtrlBackslashAtAHereDocumentPromptKeepsReading) {
    shell_.send("cat << EOF\r");
    ASSERT_TRUE(shell_.expect("> "));
    shell_.send("\x1c");
    EXPECT_TRUE(shell_.expect(e2e::kQuitBytes)) << shell_.all_output();
    // Readline holds no line here: nothing is redrawn.
    EXPECT_EQ(shell_.pending(), "");
    shell_.send("still read\r");
    ASSERT_TRUE(shell_.expect("still read\r\n> "));
    shell_.send("EOF\r");
    EXPECT_TRUE(shell_.expect("EOF\r\nstill read\r\n" + shell_.prompt())) << shell_.all_output();
}

// The keys typed after Ctrl-C, even in the same burst, start the new line: the Enter that comes
// with the Ctrl-C of a search must not accept the line the search found. (The terminal of these
// tests keeps what comes after Ctrl-C, as a terminal with noflsh does.)
TEST(Signals, KeysAfterCtrlCStartTheNewLine) {
    e2e::TempDir dir;
    e2e::Options options;
    options.cwd = dir.path();
    e2e::PtySession shell(options);
    ASSERT_TRUE(shell.expect(shell.prompt()));
    for (const char *line : {"touch keep", "rm keep", "touch keep"}) {
        shell.send(std::string(line) + "\r");
        ASSERT_TRUE(shell.expect(shell.prompt()));
    }
    shell.send("\x12");
    ASSERT_TRUE(shell.expect("(reverse-i-search)`': "));
    shell.send("rm");
    ASSERT_TRUE(shell.expect("rm keep"));
    shell.send("\x03\r");
    // A fresh prompt for the Ctrl-C, and one for the empty line Enter accepts.
    ASSERT_TRUE(shell.expect("\r\n" + shell.prompt() + "\r\n" + shell.prompt()))
        << shell.all_output();
    EXPECT_EQ(shell.pending(), "");
    EXPECT_EQ(access((dir.path() + "/keep").c_str(), F_OK), 0) << shell.all_output();
    shell.send("exit 0\r");
    EXPECT_EQ(shell.wait_exit(), 0);
}

TEST(Signals, CtrlCEndsARunningProgramNotTheShell) {
    e2e::PtySession shell;
    ASSERT_TRUE(shell.expect(shell.prompt()));
    shell.send("/bin/sleep 30\r");
    ASSERT_TRUE(shell.expect("/bin/sleep 30\r\n"));
    // Give the program time to start before the key reaches it.
    shell.pending(300);
    shell.send("\x03");
    // The handler redraws the prompt while the program ends; the read loop then shows its own.
    ASSERT_TRUE(shell.expect("\r\n" + shell.prompt() + shell.prompt(), 5000)) << shell.all_output();
    shell.send("echo back\r");
    EXPECT_TRUE(shell.expect("echo back\r\nback\r\n", 5000)) << shell.all_output();
    ASSERT_TRUE(shell.expect(shell.prompt()));
    shell.send("\x04");
    // The slot holds the status word of a program killed by SIGINT; the shell ends with 128 + 2.
    EXPECT_EQ(shell.wait_exit(), 130);
}

}  // namespace
