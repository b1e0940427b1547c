// Slot pairs, starting one program, and running a command list inside the shell's own process.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cmd.h"
#include "env/env.h"
#include "exec_test_support.h"
#include "execution/execution.h"
#include "libtqx/libtq/libtq.h"
#include "parse/parse.h"
#include "support/table_row.h"
#include "utils/utils.h"

namespace {

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

struct AddCase {
    const char *name;
    int before[2];
    int fd;
    int after[2];
};

constexpr AddCase kAdds[] = {
    {"an empty pair takes it in slot 0", {-1, -1}, 7, {7, -1}},
    {"a redirection keeps slot 0, the addition is only held", {5, -1}, 7, {5, 7}},
    {"a standard descriptor counts as taken too", {0, -1}, 1, {0, 1}},
};

TEST(SlotPair, AddFillsSlotZeroFirst) {
    for (const AddCase &c : kAdds) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        int fds[2] = {c.before[0], c.before[1]};
        tq_add_fd(fds, c.fd);
        EXPECT_EQ(fds[0], c.after[0]);
        EXPECT_EQ(fds[1], c.after[1]);
    }
}

TEST(SlotPair, CloserClosesAboveTwoAndEmptiesThoseSlots) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    int pair[2] = {ends[0], ends[1]};
    tq_closer(pair);
    EXPECT_EQ(pair[0], -1);
    EXPECT_EQ(pair[1], -1);
    EXPECT_FALSE(is_open(ends[0]));
    EXPECT_FALSE(is_open(ends[1]));

    // The shell's own descriptors stay, and so do their slots.
    int standard[2] = {0, 2};
    tq_closer(standard);
    EXPECT_EQ(standard[0], 0);
    EXPECT_EQ(standard[1], 2);
    EXPECT_TRUE(is_open(0));
    EXPECT_TRUE(is_open(2));
}

// After the executor closed a command's descriptors, their numbers are free to be reused by later
// commands; releasing the command must not close them a second time.
TEST(SlotPair, ReleaseAfterCloserLeavesReusedNumbersOpen) {
    t_cmd *cmd = static_cast<t_cmd *>(tq_calloc(1, sizeof(t_cmd)));
    ASSERT_NE(cmd, nullptr);
    int first[2], second[2];
    ASSERT_EQ(pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(second, O_CLOEXEC), 0);
    cmd->fd_in[0] = first[0];
    cmd->fd_in[1] = second[0];
    cmd->fd_out[0] = first[1];
    cmd->fd_out[1] = second[1];
    tq_closer(cmd->fd_in);
    tq_closer(cmd->fd_out);
    int reused[2], reused_more[2];
    ASSERT_EQ(pipe2(reused, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(reused_more, O_CLOEXEC), 0);
    tq_cmddel(cmd);
    for (int fd : {reused[0], reused[1], reused_more[0], reused_more[1]}) {
        EXPECT_TRUE(is_open(fd)) << fd;
        close(fd);
    }
}

// A command running `program` that reads `in` and writes `out` (-1: none), nothing held in the
// second slots.
t_cmd command_on(int in, int out, const char *program, char **args) {
    t_cmd cmd{};
    cmd.fd_in[0] = in;
    cmd.fd_in[1] = -1;
    cmd.fd_out[0] = out;
    cmd.fd_out[1] = -1;
    cmd.executable = const_cast<char *>(program);
    cmd.args = args;
    return cmd;
}

struct ExecFailCase {
    const char *name;
    const char *program;
    int status;
    const char *message;
};

constexpr ExecFailCase kExecFails[] = {
    {"a directory", "/tmp", 126, "tarvoline: /tmp: Is a directory\n"},
    {"a file that vanished after the lookup", "/nonexistent/prog", 127,
     "tarvoline: /nonexistent/prog: No such file or directory\n"},
};

// A child whose program cannot be started reports it and ends at once with its own status,
// instead of going on as a second shell.
TEST(Executor, ChildEndsWhenTheProgramCannotStart) {
    for (const ExecFailCase &c : kExecFails) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        char *args[] = {const_cast<char *>(c.program), nullptr};
        char *env[] = {nullptr};
        t_cmd cmd = command_on(0, 1, c.program, args);
        support::Capture err(2);
        ASSERT_EQ(tq_executor(&cmd, env), 0);
        ASSERT_GT(cmd.pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(cmd.pid, &status, 0), cmd.pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(err.take(), c.message);
    }
}

// Makes every later fork of this process fail with EAGAIN, as when the process table is full.
bool refuse_forks() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fork, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_vfork, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                 filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A command that cannot be started is reported, not silently skipped; the line goes on.
TEST(Executor, FailedForkIsReported) {
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        // In a child of its own, so the filter never reaches the test runner.
        dup2(report[1], 2);
        if (!refuse_forks()) _exit(2);
        char *args[] = {const_cast<char *>("true"), nullptr};
        char *env[] = {nullptr};
        t_cmd cmd = command_on(0, 1, "/bin/true", args);
        const int result = tq_executor(&cmd, env);
        _exit(result == 1 && cmd.pid == -1 ? 0 : 1);
    }
    close(report[1]);
    const std::string message = exec_test::read_all(report[0]);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "seccomp filter not available";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "tq_executor did not report the failed fork";
    EXPECT_EQ(message, "tarvoline: true: cannot start: Resource temporarily unavailable\n");
}

TEST(Executor, PassesOverACommandWithoutProgramOrDescriptor) {
    struct Case {
        const char *name;
        int in;
        int out;
        const char *program;
    };
    constexpr Case kCases[] = {
        {"no program", 0, 1, nullptr},
        {"no input", -1, 1, "/bin/true"},
        {"no output", 0, -1, "/bin/true"},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        char *args[] = {const_cast<char *>("true"), nullptr};
        char *env[] = {nullptr};
        t_cmd cmd = command_on(c.in, c.out, c.program, args);
        EXPECT_EQ(tq_executor(&cmd, env), 0);
        EXPECT_EQ(cmd.pid, 0);
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Executor, ChildReadsAndWritesItsSlotZeroDescriptors) {
    int input = memfd_create("executor-input", MFD_CLOEXEC);
    ASSERT_GE(input, 0);
    ASSERT_EQ(write(input, "line\n", 5), 5);
    lseek(input, 0, SEEK_SET);
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    char *args[] = {const_cast<char *>("cat"), nullptr};
    char *env[] = {nullptr};
    t_cmd cmd = command_on(input, output[1], "/bin/cat", args);
    ASSERT_EQ(tq_executor(&cmd, env), 0);
    ASSERT_GT(cmd.pid, 0);
    close(input);
    close(output[1]);
    EXPECT_EQ(exec_test::read_all(output[0]), "line\n");
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(cmd.pid, &status, 0), cmd.pid);
    EXPECT_EQ(status, 0);
}

// Whole lines through the parser and the executor, waited for as the driver does.
class Pipeline : public exec_test::InScratchDir {
  protected:
    // Parses and runs `line`; the executor's result.
    int run(const std::string &line) {
        if (tq_cmds_parser(&data_, line.c_str()) != 0) {
            ADD_FAILURE() << "the line was not parsed";
            return -1;
        }
        return tq_cmds_executor(&data_);
    }

    void wait_and_clear() {
        for (t_list *node = *data_.cmds; node; node = node->next) {
            const t_cmd *cmd = static_cast<const t_cmd *>(node->content);
            int word = 0;
            if (!cmd->own_cmd && cmd->pid > 0 && waitpid(cmd->pid, &word, 0) == cmd->pid)
                tq_set_waited_status(&data_, word);
        }
        tq_lstclear(data_.cmds, tq_cmddel);
    }

    std::string file(const char *name) const {
        std::ifstream in(root_ + "/" + name, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
};

struct LineCase {
    const char *name;
    const char *line;
    const char *file;     // the file the line leaves behind
    const char *content;  // what it holds; '@' stands for the scratch directory
};

constexpr LineCase kLines[] = {
    {"a built-in feeds the next command", "echo hi | cat > out", "out", "hi\n"},
    {"external commands are joined by a pipe", "/bin/echo a b | wc -w > out", "out", "2\n"},
    {"a built-in's own redirection wins over the connection", "echo hi > f | cat > out", "f",
     "hi\n"},
    {"its reader then gets nothing", "echo hi > f | cat > out", "out", ""},
    {"a command passed over still ends its reader's input", "> f | wc -l > out", "out", "0\n"},
    {"a program gets the arguments with their quotes", "/bin/echo \"a b\" 'c' > out", "out",
     "\"a b\" 'c'\n"},
    {"a program gets the store as its environment", "/usr/bin/env > out", "out",
     "HOME=@\nPATH=/usr/bin:/bin\n"},
    {"built-ins chain through memory files", "echo one | echo two | cat > out", "out", "two\n"},
    // A failed piece keeps its place: nothing passes it, and what comes after it reads nothing.
    {"a failed first piece ends its reader's input", "cat < missing | wc -l > out", "out", "0\n"},
    {"nothing passes a failed middle piece", "/bin/echo a | cat < missing | cat > out", "out", ""},
    {"nor a built-in's output", "echo a | cat > /nonexistent/f | cat > out", "out", ""},
    {"a built-in after a failed piece still runs", "/bin/echo a | cat < missing | echo b > out",
     "out", "b\n"},
};

TEST_F(Pipeline, RunsEveryCommandAndClosesItsDescriptors) {
    for (const LineCase &c : kLines) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        ASSERT_EQ(run(c.line), 0);
        // Every descriptor a handled command held is closed and its slot emptied.
        for (const t_cmd *cmd : commands()) {
            for (int fd : {cmd->fd_in[0], cmd->fd_in[1], cmd->fd_out[0], cmd->fd_out[1]})
                EXPECT_LE(fd, 2);
        }
        EXPECT_EQ(exec_test::open_fd_count(), fds_before_);
        wait_and_clear();
        EXPECT_EQ(file(c.file), exec_test::with_dir(c.content, root_));
    }
}

// A built-in writes all its output before its reader starts; more than a pipe holds must not
// leave the shell blocked.
TEST_F(Pipeline, LargeBuiltInOutputDoesNotBlock) {
    // Under the size of one environment string, since wc receives the store too.
    const std::string value(100000, 'x');
    char *key = tq_strdup("A");
    char *stored = tq_strdup(value.c_str());
    ASSERT_EQ(create_value_by_key(key, stored, data_.env), 0);
    alarm(30);  // a blocked shell fails the test instead of hanging it
    ASSERT_EQ(run("echo $A $A $A | wc -c > out"), 0);
    wait_and_clear();
    alarm(0);
    EXPECT_EQ(file("out"), std::to_string(3 * value.size() + 3) + "\n");
}

// Only handled commands rebuild the text of $?; a failed piece is none, so the text of a line
// whose every piece failed stays as it was, one line late like a program's status.
TEST_F(Pipeline, FailedPiecesRunNothingAndLeaveTheText) {
    ASSERT_EQ(run("cat < missing | echo ran > out"), 0);
    EXPECT_STREQ(data_.exit_code_str, "1");
    wait_and_clear();
    EXPECT_EQ(file("out"), "ran\n");
    free(data_.exit_code_str);
    data_.exit_code_str = tq_itoa(0);
    ASSERT_EQ(run("echo never < missing | cat > /nonexistent/f"), 0);
    EXPECT_EQ(data_.exit_code, 1);
    EXPECT_STREQ(data_.exit_code_str, "0");
    for (const t_cmd *cmd : commands())
        EXPECT_EQ(cmd->pid, 0);
    wait_and_clear();
}

TEST_F(Pipeline, BuiltInsLeaveTheSlotButRebuildItsText) {
    data_.exit_code = 256;
    ASSERT_EQ(run("pwd > out"), 0);
    EXPECT_EQ(data_.exit_code, 256);
    EXPECT_STREQ(data_.exit_code_str, "256");
    wait_and_clear();
    EXPECT_EQ(file("out"), root_ + "\n");
}

// The redirection is opened while the line is parsed, before `cd` moves the shell.
TEST_F(Pipeline, BuiltInsActOnTheShellItself) {
    ASSERT_TRUE(std::filesystem::create_directory(root_ + "/sub"));
    ASSERT_EQ(run("cd sub | export NEWVAR=1 | pwd > out"), 0);
    wait_and_clear();
    EXPECT_EQ(file("out"), root_ + "/sub\n");
    EXPECT_STREQ(get_value_by_key("NEWVAR", data_.env), "1");
    ASSERT_EQ(chdir(root_.c_str()), 0);
}

struct ExitCase {
    const char *name;
    const char *line;
    int slot;
    std::vector<int> started;  // which commands got a child
};

const std::vector<ExitCase> kExits = {
    {"exit alone stores its status", "exit 3", 3, {0}},
    {"exit after a program stops without waiting", "/bin/true | exit 7", 7, {1, 0}},
    {"exit first stops before the next command starts", "exit 5 | /bin/true", 5, {0, 0}},
};

TEST_F(Pipeline, ExitStopsTheShellWithItsStatus) {
    for (const ExitCase &c : kExits) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        EXPECT_EQ(run(c.line), 1);
        const std::vector<t_cmd *> got = commands();
        ASSERT_EQ(got.size(), c.started.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i]->pid > 0, c.started[i] == 1) << i;
        EXPECT_EQ(data_.exit_code, c.slot);
        // The stopped line's descriptors stay in its commands until the list is released.
        wait_and_clear();
        data_.exit_code = 0;
    }
}

// The status word of a real child, as waitpid gives it.
int status_word_of(void (*child)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        child();
        _exit(99);
    }
    int word = -1;
    if (pid < 0 || waitpid(pid, &word, 0) != pid) ADD_FAILURE() << "no child to wait for";
    return word;
}

struct StatusCase {
    const char *name;
    void (*child)();  // null: the shell sets `value` itself
    int value;
    int status;        // the shell's exit status
    const char *text;  // what $? shows
};

const StatusCase kStatuses[] = {
    {"a program that succeeded", [] { _exit(0); }, 0, 0, "0"},
    {"a program's exit code, not its word", [] { _exit(1); }, 0, 1, "256"},
    {"the highest exit code", [] { _exit(255); }, 0, 255, "65280"},
    {"a program killed by a signal", [] { raise(SIGKILL); }, 0, 137, "9"},
    {"SIGINT's word is 2", [] { raise(SIGINT); }, 0, 130, "2"},
    {"a value the shell set stays as it is", nullptr, 2, 2, "2"},
    {"exit's value", nullptr, 137, 137, "137"},
    {"a failure's 1", nullptr, 1, 1, "1"},
};

TEST(ExitStatus, TellsAProgramsWordFromAValueTheShellSet) {
    for (const StatusCase &c : kStatuses) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        t_data data{};
        if (c.child)
            tq_set_waited_status(&data, status_word_of(c.child));
        else
            data.exit_code = c.value;
        EXPECT_EQ(tq_exit_status(&data), c.status);
        ASSERT_EQ(tq_gen_exit_code(&data), 0);
        EXPECT_STREQ(data.exit_code_str, c.text);
        free(data.exit_code_str);
    }
}

}  // namespace
