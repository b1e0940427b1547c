// The command table: one command per piece of a formatted line, with its slot pairs, its words
// and its classification.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "cmd/cmd.h"
#include "env/env.h"
#include "exec_test_support.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "oracle/literal_cmds.h"
#include "parse/parse.h"
#include "support/table_row.h"

namespace {

// Stands for "a descriptor the piece opened" in expected slots: its number is not known.
constexpr int kOpened = 1000;

// Runs each test in the base class's scratch directory with a file named in already there. No test
// creates a file named missing, so a line that reads from it has a redirection that cannot be
// opened.
class CommandTable : public exec_test::InScratchDir {
  protected:
    void SetUp() override {
        InScratchDir::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the file would be created even though the scratch directory is not ready.
        if (HasFatalFailure()) return;
        // The file stays empty: the tests care that it can be opened, not what it holds.
        const int fd = open("in", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }

    // The loops call this after each line, so that the next parse starts from an empty list and
    // the descriptors of the previous commands are closed.
    void clear() { tq_lstclear(data_.cmds, tq_cmddel); }
};

// A null args and a vector holding only its terminator both come out as an empty list. Tests that
// must tell them apart look at args directly.
std::vector<std::string> words_of(const t_cmd *cmd) {
    std::vector<std::string> words;
    for (char **word = cmd->args; word && *word; ++word)
        words.emplace_back(*word);
    return words;
}

// An opened file may get any number, but it has to be above 2: a standard descriptor left in that
// slot is a failure.
void expect_slot(int got, int expected, const char *which) {
    SCOPED_TRACE(which);
    if (expected == kOpened)
        EXPECT_GT(got, 2);
    else
        EXPECT_EQ(got, expected);
}

// What one piece must become. In the slots, 0 and 1 are the standard descriptors given as
// defaults, -1 is an empty slot and kOpened is a file from a redirection.
struct Expected {
    std::vector<std::string> args;  // '@' stands for the scratch directory
    // Slot 0 belongs to a redirection when there is one, and the default then moves to slot 1:
    // "cat < in" gives {kOpened, 0}, while a plain "cat" gives {0, -1}.
    int in[2];
    int out[2];
    bool failed = false;  // a failed piece: no words, no files, never run
};

// One line and the commands expected from it, in the order of its pieces.
struct TableCase {
    const char *name;
    const char *line;  // as the formatter leaves it
    std::vector<Expected> cmds;
};

// Only the first piece gets the default input 0 and only the last one the default output 1; the
// ends between pieces stay -1. In "cat < in > out" the single piece is both first and last, so
// both defaults appear, each behind an opened file. A failed piece gets the same defaults as a
// plain piece in its position.
const std::vector<TableCase> kTables = {
    {"one command takes both defaults", "ls", {{{"ls"}, {0, -1}, {1, -1}}}},
    {"the pipe ends are left empty for execution",
     "ls -l | wc -l",
     {{{"ls", "-l"}, {0, -1}, {-1, -1}}, {{"wc", "-l"}, {-1, -1}, {1, -1}}}},
    {"redirections keep slot 0 and the defaults go to slot 1",
     "cat < in > out",
     {{{"cat"}, {kOpened, 0}, {kOpened, 1}}}},
    {"a middle command keeps its own input",
     "ls | cat < in | wc",
     {{{"ls"}, {0, -1}, {-1, -1}},
      {{"cat"}, {kOpened, -1}, {-1, -1}},
      {{"wc"}, {-1, -1}, {1, -1}}}},
    // A failed piece keeps its place: the pipe ends execution adds then stop at it.
    {"a failing first piece keeps the line's input",
     "cat < missing | wc -l",
     {{{}, {0, -1}, {-1, -1}, true}, {{"wc", "-l"}, {-1, -1}, {1, -1}}}},
    {"a failing last piece keeps the line's output",
     "ls | cat < missing",
     {{{"ls"}, {0, -1}, {-1, -1}}, {{}, {-1, -1}, {1, -1}, true}}},
    {"a failing middle piece stands between its neighbours",
     "ls | cat > /nonexistent/dir/f | wc",
     {{{"ls"}, {0, -1}, {-1, -1}}, {{}, {-1, -1}, {-1, -1}, true}, {{"wc"}, {-1, -1}, {1, -1}}}},
    {"a failing only piece takes both defaults", "cat < missing", {{{}, {0, -1}, {1, -1}, true}}},
    {"an output redirection that fails",
     "echo a > /nonexistent/dir/f",
     {{{}, {0, -1}, {1, -1}, true}}},
    {"a failing built-in piece is no built-in any more",
     "echo a < missing | pwd",
     {{{}, {0, -1}, {-1, -1}, true}, {{"pwd"}, {-1, -1}, {1, -1}}}},
    {"a quoted pipe does not cut", "echo \"a | b\"", {{{"echo", "\"a | b\""}, {0, -1}, {1, -1}}}},
    {"quotes stay in the words, expansion honours them",
     "echo \"$HOME\" '$HOME' a\"b c\"d",
     {{{"echo", "\"@\"", "'$HOME'", "a\"b c\"d"}, {0, -1}, {1, -1}}}},
    {"a piece of redirections alone keeps no word", "> out", {{{}, {0, -1}, {kOpened, 1}}}},
};

// Descriptors the surviving commands of a case hold.
int opened_by(const std::vector<Expected> &cmds) {
    // Counts the kOpened marks over all four slots. "cat < in > out" gives 2, and a failed piece
    // adds nothing because its expected slots name no opened file.
    int count = 0;
    for (const Expected &cmd : cmds)
        for (int fd : {cmd.in[0], cmd.in[1], cmd.out[0], cmd.out[1]})
            count += fd == kOpened;
    return count;
}

TEST_F(CommandTable, BuildsOneCommandPerPiece) {
    for (const TableCase &c : kTables) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        ASSERT_EQ(tq_cmds_parser(&data_, c.line), 0);
        const std::vector<t_cmd *> got = commands();
        ASSERT_EQ(got.size(), c.cmds.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("command " + std::to_string(i));
            const Expected &want = c.cmds[i];
            std::vector<std::string> args;
            for (const std::string &word : want.args)
                args.push_back(exec_test::with_dir(word.c_str(), root_));
            EXPECT_EQ(words_of(got[i]), args);
            expect_slot(got[i]->fd_in[0], want.in[0], "input slot 0");
            expect_slot(got[i]->fd_in[1], want.in[1], "input slot 1");
            expect_slot(got[i]->fd_out[0], want.out[0], "output slot 0");
            expect_slot(got[i]->fd_out[1], want.out[1], "output slot 1");
            EXPECT_EQ(got[i]->pid, 0);
            EXPECT_EQ(got[i]->failed, want.failed);
            if (want.failed) {
                EXPECT_EQ(got[i]->args, nullptr);
                EXPECT_EQ(got[i]->executable, nullptr);
                EXPECT_FALSE(got[i]->own_cmd);
            }
        }
        // A failed piece holds none of the files it opened.
        EXPECT_EQ(exec_test::open_fd_count(), fds_before_ + opened_by(c.cmds));
        clear();
    }
}

// A command as one line of text, descriptor numbers aside: "fd" stands for one a piece opened.
std::string describe(const t_cmd *cmd) {
    auto slot = [](int fd) { return fd > 2 ? std::string("fd") : std::to_string(fd); };
    std::string text = "[";
    for (const std::string &word : words_of(cmd))
        text += " " + word;
    text += " ] executable=";
    text += cmd->executable ? cmd->executable : "none";
    text += cmd->own_cmd ? " built-in" : "";
    text += cmd->failed ? " failed" : "";
    text += " in=" + slot(cmd->fd_in[0]) + "," + slot(cmd->fd_in[1]);
    text += " out=" + slot(cmd->fd_out[0]) + "," + slot(cmd->fd_out[1]);
    return text;
}

// One piece of a long pipeline with what it must give: every kind of piece, each carrying the
// number of its place. A built-in, a program by path, one not found, a failing redirection, a
// quoted pipe, and (rarely, since its file stays open with the list) a redirection that opens
// one.
struct Piece {
    std::string text;
    std::string cmd;  // describe() of its command, the slots left out
    std::string err;  // what it prints while the list is built
};

Piece piece_at(size_t place, const std::string &home) {
    const std::string mark = std::to_string(place);
    if (place % 100 == 99)
        return {"cat < in p" + mark, "[ cat p" + mark + " ] executable=/usr/bin/cat", ""};
    switch (place % 5) {
        case 0:
            return {"echo p" + mark, "[ echo p" + mark + " ] executable=echo built-in", ""};
        case 1:
            return {"/bin/echo p" + mark, "[ /bin/echo p" + mark + " ] executable=/bin/echo", ""};
        case 2:
            return {"nosuchcmd" + mark, "[ nosuchcmd" + mark + " ] executable=none",
                    "tarvoline: nosuchcmd" + mark + ": command not found\n"};
        case 3:
            return {"cat < missing" + mark, "[ ] executable=none failed",
                    "tarvoline: missing" + mark + ": No such file or directory\n"};
        default:
            return {"echo 'q | x' $HOME p" + mark,
                    "[ echo 'q | x' " + home + " p" + mark + " ] executable=echo built-in", ""};
    }
}

// The list is built keeping its tail. It must hold every piece's command in line order, with
// the line's input on the first and its output on the last only, and the messages in line
// order; and the same as appending one piece at a time to the end of the list gives.
TEST_F(CommandTable, LongPipelineKeepsEveryPieceInLineOrder) {
    for (const size_t pieces : {1, 2, 3, 2500}) {
        const support::TableRow row(std::to_string(pieces) + " pieces");
        if (!row.selected()) continue;
        std::string line;
        std::string err;
        std::vector<std::string> cmds;
        for (size_t place = 0; place < pieces; ++place) {
            const Piece piece = piece_at(place, root_);
            line += (place ? " | " : "") + piece.text;
            err += piece.err;
            const std::string in = place % 100 == 99 ? "fd" : place == 0 ? "0" : "-1";
            const std::string out = place + 1 == pieces ? "1" : "-1";
            cmds.push_back(piece.cmd + " in=" + in + ",-1 out=" + out + ",-1");
        }
        for (const auto parser : {tq_cmds_parser, literal::cmds_parser}) {
            const support::TableRow row(parser == tq_cmds_parser ? "tail kept" : "literal");
            if (!row.selected()) continue;
            data_.exit_code = 0;
            int result = -1;
            std::string got_err;
            {
                support::Capture catcher(2);
                result = parser(&data_, line.c_str());
                got_err = catcher.take();
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(got_err, err);
            EXPECT_EQ(data_.exit_code, pieces > 3 ? 1 : 0);
            std::vector<std::string> got;
            for (const t_cmd *cmd : commands())
                got.push_back(describe(cmd));
            EXPECT_EQ(got, cmds);
            clear();
        }
    }
}

TEST_F(CommandTable, OnePieceIsAppendedAfterTheCommandsAlreadyListed) {
    ASSERT_EQ(tq_cmds_parser(&data_, "echo a | echo b"), 0);
    char piece[] = " echo c";
    ASSERT_EQ(tq_cmd_parser(&data_, piece), 0);
    std::vector<std::string> seconds;
    for (const t_cmd *cmd : commands())
        seconds.push_back(words_of(cmd).at(1));
    EXPECT_EQ(seconds, (std::vector<std::string>{"a", "b", "c"}));
    // Kept by the caller, the tail names each new node in turn.
    clear();
    t_list *tail = nullptr;
    char first[] = "echo x";
    char second[] = " echo y";
    ASSERT_EQ(tq_cmd_parser(&data_, first, &tail), 0);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(*data_.cmds, tail);
    ASSERT_EQ(tq_cmd_parser(&data_, second, &tail), 0);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ((*data_.cmds)->next, tail);
    EXPECT_EQ(tail->next, nullptr);
    EXPECT_EQ(words_of(static_cast<t_cmd *>(tail->content)).at(1), "y");
}

// Nothing here executes the command, so the file can only have been created by the parser.
TEST_F(CommandTable, RedirectionsOpenTheirFilesBeforeAnythingRuns) {
    ASSERT_EQ(tq_cmds_parser(&data_, "> out"), 0);
    const std::vector<t_cmd *> got = commands();
    ASSERT_EQ(got.size(), 1u);
    // With no word there is nothing to classify or start, but the file exists.
    EXPECT_FALSE(got[0]->own_cmd);
    EXPECT_EQ(got[0]->executable, nullptr);
    // A vector with only its terminator means a piece without words; a null pointer is what a
    // failed piece has.
    ASSERT_NE(got[0]->args, nullptr);
    EXPECT_EQ(got[0]->args[0], nullptr);
    EXPECT_TRUE(std::filesystem::exists(root_ + "/out"));
}

// The input opens first and the output then fails, so the descriptor already held for the input
// has to be given back.
TEST_F(CommandTable, FailedRedirectionSetsTheSlotToOneAndClosesTheInput) {
    ASSERT_EQ(tq_cmds_parser(&data_, "cat < in > /nonexistent/dir/f"), 0);
    const std::vector<t_cmd *> got = commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0]->failed);
    // The parser still returns 0 for this line; the failure is reported through the failed mark
    // and this exit status.
    EXPECT_EQ(data_.exit_code, 1);
    // Checked while the command is still in the list, so the descriptor was closed by the parser
    // and not by deleting the command.
    EXPECT_EQ(exec_test::open_fd_count(), fds_before_);
}

TEST_F(CommandTable, WordsThatCannotBeExpandedFailThePieceAndCloseItsFiles) {
    // $? has nothing to expand to while the exit-code text is missing.
    free(data_.exit_code_str);
    // Set to null because the parser reads this pointer to expand $?, and a freed one must not be
    // left there.
    data_.exit_code_str = nullptr;
    ASSERT_EQ(tq_cmds_parser(&data_, "cat < in $? > out | wc"), 0);
    const std::vector<t_cmd *> got = commands();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0]->failed);
    // The opened files are replaced by what a plain first piece would get: 0 for the input, and -1
    // for the output because another piece follows.
    EXPECT_EQ(got[0]->fd_in[0], 0);
    EXPECT_EQ(got[0]->fd_out[0], -1);
    // The failure stays within its own piece, and the next one is parsed as usual.
    EXPECT_EQ(words_of(got[1]), (std::vector<std::string>{"wc"}));
    EXPECT_EQ(got[1]->fd_in[0], -1);
    EXPECT_EQ(exec_test::open_fd_count(), fds_before_);
}

// Whichever allocation fails, each piece keeps its place (failed or whole) or the line runs
// nothing: no command is ever joined to one it did not stand next to, and nothing is left behind.
TEST_F(CommandTable, AllocationFailureKeepsEveryPlaceOrDropsTheLine) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    const char *line = "cat < in | wc -l > out | ls";
    bool completed = false;
    int dropped = 0;
    for (long successes = 0; !completed && successes < 1000; ++successes) {
        SCOPED_TRACE("allocation " + std::to_string(successes) + " fails");
        const long failures_before = alloc_fault::failures();
        const long blocks_before = alloc_fault::live_blocks();
        {
            int result = 0;
            std::string err;
            {
                support::Capture catcher(2);
                {
                    alloc_fault::Armed armed(successes);
                    result = tq_cmds_parser(&data_, line);
                }
                err = catcher.take();
            }
            completed = alloc_fault::failures() == failures_before;
            const std::vector<t_cmd *> got = commands();
            if (result == 1) {
                ++dropped;
                EXPECT_FALSE(completed);
                EXPECT_TRUE(got.empty());
                EXPECT_NE(err.find("tarvoline: malloc failed\n"), std::string::npos) << err;
            } else {
                EXPECT_EQ(result, 0);
                ASSERT_EQ(got.size(), 3u);
                EXPECT_TRUE(got[0]->fd_in[0] == 0 || got[0]->fd_in[1] == 0);
                EXPECT_TRUE(got[2]->fd_out[0] == 1 || got[2]->fd_out[1] == 1);
                for (const t_cmd *cmd : got)
                    EXPECT_TRUE(cmd->failed || cmd->args) << "a piece lost its words but runs";
                if (completed) {
                    for (const t_cmd *cmd : got)
                        EXPECT_FALSE(cmd->failed);
                }
            }
            clear();
        }
        EXPECT_EQ(alloc_fault::live_blocks(), blocks_before);
        EXPECT_EQ(exec_test::open_fd_count(), fds_before_);
    }
    EXPECT_TRUE(completed) << "never ran without a failure";
    // The record and the node of each piece.
    EXPECT_GE(dropped, 6);
}

// One command word and how it must be classified.
struct ClassCase {
    const char *word;
    bool own_cmd;
    const char *executable;  // for an external command; null when it is not found
};

// Built-ins match by the exact word: another case (ECHO), a longer word (echo2) or quotes still in
// place all send the word to the lookup.
constexpr ClassCase kClasses[] = {
    {"env", true, nullptr},   {"export", true, nullptr},         {"echo", true, nullptr},
    {"unset", true, nullptr}, {"exit", true, nullptr},           {"pwd", true, nullptr},
    {"cd", true, nullptr},    {"/bin/echo", false, "/bin/echo"}, {"ls", false, "/usr/bin/ls"},
    {"ECHO", false, nullptr}, {"echo2", false, nullptr},         {"\"echo\"", false, nullptr},
};

TEST_F(CommandTable, ClassifiesTheCommandWord) {
    for (const ClassCase &c : kClasses) {
        const support::TableRow row(c.word);
        if (!row.selected()) continue;
        t_cmd *cmd = static_cast<t_cmd *>(tq_calloc(1, sizeof(t_cmd)));
        ASSERT_NE(cmd, nullptr);
        cmd->args = static_cast<char **>(tq_calloc(3, sizeof(char *)));
        ASSERT_NE(cmd->args, nullptr);
        cmd->args[0] = tq_strdup(c.word);
        cmd->args[1] = tq_strdup("arg");
        support::Capture catcher(2);
        EXPECT_EQ(tq_executable_parse(&data_, cmd), c.own_cmd ? 1 : 0);
        const std::string err = catcher.take();
        EXPECT_EQ(cmd->own_cmd, c.own_cmd);
        if (c.own_cmd) {
            // A built-in never goes to the lookup and owns no separate executable.
            EXPECT_EQ(cmd->executable, cmd->args[0]);
            EXPECT_EQ(err, "");
        } else if (c.executable) {
            ASSERT_NE(cmd->executable, nullptr);
            EXPECT_STREQ(cmd->executable, c.executable);
            EXPECT_NE(cmd->executable, cmd->args[0]);
        } else {
            EXPECT_EQ(cmd->executable, nullptr);
            EXPECT_EQ(err, std::string("tarvoline: ") + c.word + ": command not found\n");
        }
        tq_cmddel(cmd);
    }
}

TEST_F(CommandTable, ClassificationOfAnEmptyVectorReadsNoWord) {
    t_cmd *cmd = static_cast<t_cmd *>(tq_calloc(1, sizeof(t_cmd)));
    ASSERT_NE(cmd, nullptr);
    cmd->args = static_cast<char **>(tq_calloc(1, sizeof(char *)));
    ASSERT_NE(cmd->args, nullptr);
    support::Capture catcher(2);
    EXPECT_EQ(tq_executable_parse(&data_, cmd), 0);
    EXPECT_EQ(catcher.take(), "");
    EXPECT_FALSE(cmd->own_cmd);
    EXPECT_EQ(cmd->executable, nullptr);
    tq_cmddel(cmd);
}

TEST_F(CommandTable, LookupMessagesComeWhileTheTableIsBuilt) {
    support::Capture catcher(2);
    ASSERT_EQ(tq_cmds_parser(&data_, "nosuchcmd | wc -l"), 0);
    EXPECT_EQ(catcher.take(), "tarvoline: nosuchcmd: command not found\n");
    const std::vector<t_cmd *> got = commands();
    ASSERT_EQ(got.size(), 2u);
    // The unknown command stays in the list, with no program to start.
    EXPECT_EQ(got[0]->executable, nullptr);
    EXPECT_FALSE(got[0]->own_cmd);
    EXPECT_STREQ(got[1]->executable, "/usr/bin/wc");
}

}  // namespace
