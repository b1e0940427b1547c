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

#include "cmd/cmd.h"
#include "env/env.h"
#include "exec_test_support.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "parse/parse.h"

namespace {

// Stands for "a descriptor the piece opened" in expected slots: its number is not known.
constexpr int kOpened = 1000;

class CommandTable : public exec_test::InScratchDir {
  protected:
    void SetUp() override {
        InScratchDir::SetUp();
        if (HasFatalFailure()) return;
        const int fd = open("in", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }

    void clear() { tq_lstclear(data_.cmds, tq_cmddel); }
};

std::vector<std::string> words_of(const t_cmd *cmd) {
    std::vector<std::string> words;
    for (char **word = cmd->args; word && *word; ++word)
        words.emplace_back(*word);
    return words;
}

void expect_slot(int got, int expected, const char *which) {
    SCOPED_TRACE(which);
    if (expected == kOpened)
        EXPECT_GT(got, 2);
    else
        EXPECT_EQ(got, expected);
}

struct Expected {
    std::vector<std::string> args;  // '@' stands for the scratch directory
    int in[2];
    int out[2];
};

struct TableCase {
    const char *name;
    const char *line;  // as the formatter leaves it
    std::vector<Expected> cmds;
};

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
    {"a failing first piece makes the next one first",
     "cat < missing | wc -l",
     {{{"wc", "-l"}, {0, -1}, {1, -1}}}},
    {"a failing last piece makes the one before last",
     "ls | cat < missing",
     {{{"ls"}, {0, -1}, {1, -1}}}},
    {"a failing only piece leaves the list empty", "cat < missing", {}},
    {"an output redirection that fails drops its piece", "echo a > /nonexistent/dir/f", {}},
    {"a quoted pipe does not cut", "echo \"a | b\"", {{{"echo", "\"a | b\""}, {0, -1}, {1, -1}}}},
    {"quotes stay in the words, expansion honours them",
     "echo \"$HOME\" '$HOME' a\"b c\"d",
     {{{"echo", "\"@\"", "'$HOME'", "a\"b c\"d"}, {0, -1}, {1, -1}}}},
    {"a piece of redirections alone keeps no word", "> out", {{{}, {0, -1}, {kOpened, 1}}}},
};

TEST_F(CommandTable, BuildsOneCommandPerSurvivingPiece) {
    for (const TableCase &c : kTables) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tq_cmds_parser(&data_, c.line), 0);
        const std::vector<t_cmd *> got = commands();
        ASSERT_EQ(got.size(), c.cmds.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("command " + std::to_string(i));
            const Expected &want = c.cmds[i];
            std::vector<std::string> args;
            for (const std::string &word : want.args)
                args.push_back(exec_test::with_root(word.c_str(), root_));
            EXPECT_EQ(words_of(got[i]), args);
            expect_slot(got[i]->fd_in[0], want.in[0], "input slot 0");
            expect_slot(got[i]->fd_in[1], want.in[1], "input slot 1");
            expect_slot(got[i]->fd_out[0], want.out[0], "output slot 0");
            expect_slot(got[i]->fd_out[1], want.out[1], "output slot 1");
            EXPECT_EQ(got[i]->pid, 0);
        }
        clear();
    }
}

TEST_F(CommandTable, RedirectionsOpenTheirFilesBeforeAnythingRuns) {
    ASSERT_EQ(tq_cmds_parser(&data_, "> out"), 0);
    const std::vector<t_cmd *> got = commands();
    ASSERT_EQ(got.size(), 1u);
    // With no word there is nothing to classify or start, but the file exists.
    EXPECT_FALSE(got[0]->own_cmd);
    EXPECT_EQ(got[0]->executable, nullptr);
    ASSERT_NE(got[0]->args, nullptr);
    EXPECT_EQ(got[0]->args[0], nullptr);
    EXPECT_TRUE(std::filesystem::exists(root_ + "/out"));
}

TEST_F(CommandTable, FailedRedirectionSetsTheSlotToOne) {
    ASSERT_EQ(tq_cmds_parser(&data_, "cat < in > /nonexistent/dir/f"), 0);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(data_.exit_code, 1);
    // TearDown checks that the input file opened for the piece was closed again.
}

TEST_F(CommandTable, WordsThatCannotBeExpandedDropThePieceAndCloseItsFiles) {
    // $? has nothing to expand to while the exit-code text is missing.
    free(data_.exit_code_str);
    data_.exit_code_str = nullptr;
    ASSERT_EQ(tq_cmds_parser(&data_, "cat < in $? > out | wc"), 0);
    const std::vector<t_cmd *> got = commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(words_of(got[0]), (std::vector<std::string>{"wc"}));
    EXPECT_EQ(got[0]->fd_in[0], 0);
}

struct ClassCase {
    const char *word;
    bool own_cmd;
    const char *executable;  // for an external command; null when it is not found
};

constexpr ClassCase kClasses[] = {
    {"env", true, nullptr},   {"export", true, nullptr},         {"echo", true, nullptr},
    {"unset", true, nullptr}, {"exit", true, nullptr},           {"pwd", true, nullptr},
    {"cd", true, nullptr},    {"/bin/echo", false, "/bin/echo"}, {"ls", false, "/usr/bin/ls"},
    {"ECHO", false, nullptr}, {"echo2", false, nullptr},         {"\"echo\"", false, nullptr},
};

TEST_F(CommandTable, ClassifiesTheCommandWord) {
    for (const ClassCase &c : kClasses) {
        SCOPED_TRACE(c.word);
        t_cmd *cmd = static_cast<t_cmd *>(tq_calloc(1, sizeof(t_cmd)));
        ASSERT_NE(cmd, nullptr);
        cmd->args = static_cast<char **>(tq_calloc(3, sizeof(char *)));
        ASSERT_NE(cmd->args, nullptr);
        cmd->args[0] = tq_strdup(c.word);
        cmd->args[1] = tq_strdup("arg");
        testing::internal::CaptureStderr();
        EXPECT_EQ(tq_executable_parse(&data_, cmd), c.own_cmd ? 1 : 0);
        const std::string err = testing::internal::GetCapturedStderr();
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
    testing::internal::CaptureStderr();
    EXPECT_EQ(tq_executable_parse(&data_, cmd), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(cmd->own_cmd);
    EXPECT_EQ(cmd->executable, nullptr);
    tq_cmddel(cmd);
}

TEST_F(CommandTable, LookupMessagesComeWhileTheTableIsBuilt) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(tq_cmds_parser(&data_, "nosuchcmd | wc -l"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarvoline: nosuchcmd: command not found\n");
    const std::vector<t_cmd *> got = commands();
    ASSERT_EQ(got.size(), 2u);
    // The unknown command stays in the list, with no program to start.
    EXPECT_EQ(got[0]->executable, nullptr);
    EXPECT_FALSE(got[0]->own_cmd);
    EXPECT_STREQ(got[1]->executable, "/usr/bin/wc");
}

}  // namespace
