// Standard input has one reader: every line of a script runs once and in order, here-documents
// included, whether the script comes through a pipe, from a file or from a terminal; a program
// reading the shell's input gets exactly the bytes the shell did not use.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "pty_steps.h"
#include "support/table_row.h"
#include "tmux_session.h"

namespace {

using namespace e2e::pty;

using namespace std::string_literals;
using Stdin = e2e::Options::Stdin;

e2e::Options reading(Stdin kind) {
    e2e::Options options;
    options.stdin_kind = kind;
    return options;
}

struct ScriptCase {
    const char *name;
    std::string input;
    // What the commands print, with the "> " of every here-document prompt.
    std::string out;
};

const ScriptCase kScripts[] = {
    {"the line after a delimiter is the next command",
     "cat << E\nE\necho aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa id\n",
     "> aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa id\n"},
    {"several documents, then more lines",
     "cat << A\none\nA\ncat << B\ntwo\nB\necho three\ncat << C | cat\nfour\nC\necho five\n",
     "> > one\n> > two\nthree\n> > four\nfive\n"},
    {"two documents of one line, then a line", "cat << A << B\nfirst\nA\nsecond\nB\necho after\n",
     "> > > > second\nafter\n"},
    {"a NUL byte loses only itself", "cat << E\na\0b\nE\necho after\n"s, "> > ab\nafter\n"},
    {"a NUL byte in the delimiter line still ends the document", "cat << E\nx\nE\0\necho after\n"s,
     "> > x\nafter\n"},
    {"a last line without a newline ends the document", "cat << E\nlast", "> > last\n"},
    {"a program reads on from the first unused byte",
     "dd bs=1 count=4 status=none\nabc\necho after\n", "abc\nafter\n"},
    {"a program reads what follows a here-document",
     "cat << E\ndoc\nE\ndd bs=1 count=3 status=none\nxy\necho end\n", "> > doc\nxy\nend\n"},
};

// A piece that fails still has its documents read, with their prompts, and thrown away: none
// of their lines is taken for a command.
struct DroppedCase {
    const char *name;
    std::string input;
    std::string out;
    std::string err;
};

const DroppedCase kDropped[] = {
    {"an input file that is missing before the document",
     "cat < missing << E\necho BODY-RAN\nE\necho after\n", "> > after\n",
     "tarvoline: missing: No such file or directory\n"},
    {"an input file that is missing after the document",
     "cat << E < missing\necho BODY-RAN\nE\necho after\n", "> > after\n",
     "tarvoline: missing: No such file or directory\n"},
    {"a failed piece before a good one",
     "cat < missing << E | cat << F\necho BODY-RAN\nE\nkept\nF\necho after\n",
     "> > > > kept\nafter\n", "tarvoline: missing: No such file or directory\n"},
    {"two documents of a failed piece",
     "cat << A < missing << B\necho BODY-RAN\nA\necho BODY-RAN\nB\necho after\n", "> > > > after\n",
     "tarvoline: missing: No such file or directory\n"},
    {"an output file that cannot be made", "cat << E > nodir/x\necho BODY-RAN\nE\necho after\n",
     "> > after\n", "tarvoline: nodir/x: Permission denied\n"},
};

void PrintTo(const DroppedCase &c, std::ostream *out) {
    *out << c.name;
}

class InputDocumentsOfADroppedPieceAreThrownAway : public ::testing::TestWithParam<DroppedCase> {};

TEST_P(InputDocumentsOfADroppedPieceAreThrownAway, Row) {
    const DroppedCase &c = GetParam();
    SCOPED_TRACE(c.name);
    const e2e::Result result = e2e::run(c.input);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(e2e::command_output(result, c.input), c.out);
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Rows, InputDocumentsOfADroppedPieceAreThrownAway,
                         ::testing::ValuesIn(kDropped), e2e::RowName());

void PrintTo(const ScriptCase &c, std::ostream *out) {
    *out << c.name;
}

// Through a pipe and from a file.
class InputEveryLineRunsOnceInOrder : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(InputEveryLineRunsOnceInOrder, Row) {
    const ScriptCase &c = GetParam();
    for (const Stdin kind : e2e::kScriptFeeds) {
        const support::TableRow row(std::string(c.name) + ", " + e2e::feed_name(kind));
        if (!row.selected()) continue;
        e2e::check_run(c.input, reading(kind), c.out, "", 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, InputEveryLineRunsOnceInOrder, ::testing::ValuesIn(kScripts),
                         e2e::RowName());

// Delimiters at every offset around a 42-byte boundary, each document followed by a command.
TEST(Input, DelimiterAtEveryOffsetOfABlock) {
    std::string input;
    std::string out;
    for (size_t pad = 0; pad < 90; ++pad) {
        const std::string body(pad, 'p');
        input += "cat << E\n" + body + "\nE\necho after-" + std::to_string(pad) + "\n";
        out += "> > " + body + "\nafter-" + std::to_string(pad) + "\n";
    }
    for (const Stdin kind : e2e::kScriptFeeds) {
        const support::TableRow row(e2e::feed_name(kind));
        if (!row.selected()) continue;
        const e2e::Result result = e2e::run(input, reading(kind));
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(e2e::command_output(result, input), out);
        EXPECT_EQ(result.err, "");
    }
}

// A program that reads until the end takes the rest of a file from the first unused byte; the
// shell then meets the end of its input, as it would after any program that read it all.
TEST(Input, ProgramTakesTheRestOfTheInput) {
    const std::string input = "cat\nfor cat\necho not a command\n";
    const e2e::Result result = e2e::run(input, reading(Stdin::file));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(e2e::command_output(result, "cat\n"), "for cat\necho not a command\n");
    EXPECT_EQ(result.status, 0);
}

// A regular file is moved back to the first unused byte at the end as well, so what follows the
// shell's last line is left for the next reader of the same file.
TEST(Input, FileIsLeftAtTheFirstUnusedByteAtExit) {
    e2e::TempDir dir;
    dir.write("script", "echo in the shell\nexit 3\necho left for cat\n");
    dir.write("run", "(\"$1\"; echo \"status $?\"; cat) < script\n", 0755);
    const std::string command =
        "cd " + dir.path() + " && sh ./run " + e2e::shell_path() + " > out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string out = dir.read("out");
    EXPECT_NE(out.find("in the shell\n"), std::string::npos) << out;
    EXPECT_NE(out.find("status 3\necho left for cat\n"), std::string::npos) << out;
}

// A read that fails ends the shell with a message and a failure status.
TEST(Input, FailedReadIsReportedAndEndsTheShell) {
    e2e::Options options;
    options.stdin_kind = Stdin::path;
    options.input_path = "/";
    const e2e::Result result = e2e::run("", options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, "tarvoline: cannot read input: Is a directory\n");
    EXPECT_EQ(result.status, 1);
}

// A read that fails after part of a line has come: that part does not run, the shell says why
// and ends with a failure status. The input is a socket whose peer goes away while data it was
// sent is still unread, which makes the shell's next read fail with ECONNRESET.
TEST(Input, LineCutShortByAFailedReadDoesNotRun) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    e2e::TempDir dir;
    int out_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(ends[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        close_range(3, ~0U, 0);
        if (chdir(dir.path().c_str()) != 0) _exit(125);
        const char *argv[] = {e2e::shell_path(), nullptr};
        const char *envp[] = {"PATH=/usr/bin:/bin", "TERM=dumb", "COLUMNS=200", nullptr};
        execve(argv[0], const_cast<char **>(argv), const_cast<char **>(envp));
        _exit(127);
    }
    close(out_pipe[1]);
    const char unread[] = "never read";
    ASSERT_EQ(write(ends[0], unread, sizeof unread - 1), static_cast<ssize_t>(sizeof unread - 1));
    close(ends[0]);
    const char typed[] = "echo whole\ntouch never-made";
    ASSERT_EQ(write(ends[1], typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    // Let the shell take what was sent before its peer goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(ends[1]);
    int wstatus = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = waitpid(pid, &wstatus, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        FAIL() << "the shell did not end when its input failed";
    }
    std::string out;
    char buf[4096];
    ssize_t got;
    while ((got = read(out_pipe[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(got));
    close(out_pipe[0]);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 1);
    EXPECT_NE(out.find("whole\n"), std::string::npos) << out;
    const std::string message = "tarvoline: cannot read input: Connection reset by peer\n";
    EXPECT_TRUE(out.ends_with(message)) << out;
    EXPECT_FALSE(dir.exists("never-made"));
}

// A block pasted at a terminal runs line by line as if typed, its here-document included, and
// every line goes into the history.
TEST(Input, PastedLinesRunOneByOne) {
    // A terminal sends a carriage return for each pasted newline, the here-document's too. '@',
    // the working directory, is also $HOME. The document's lines show after their prompts, as
    // typed lines would. Three lines up is `pwd`: each pasted line is an entry of its own.
    // Bracketed paste would make one line of a paste: the shell never asks the terminal for it.
    run_row({"pasted lines",
             {"TERM=xterm"},
             {},
             {expect("@$ "), send("echo one\rpwd\rcat << E\rpasted $HOME\rE\recho after\r"),
              expect("one\r\n"), expect("@\r\n"), expect("> pasted $HOME\r\n> E\r\n"),
              expect("pasted @"), expect("after\r\n"), expect("@$ "), send("\x10\x10\x10\r"),
              expect("pwd\r\n"), expect("@\r\n"), count_is("\x1b[?2004h", 0), expect("@$ "),
              send("\x04"), exits(0)}});
}

// A file-size limit counts the memory files the shell stores a built-in's output in: a write past
// it fails and is reported, and the shell goes on. A here-document reaches its command whole
// whatever the limit.
TEST(Input, FileSizeLimitIsReportedNotFatal) {
    e2e::TempDir dir;
    std::string document;
    for (int i = 0; i < 27; ++i)
        document += std::string(99, 'y') + "\n";
    dir.write("script", "export BIG=" + std::string(4000, 'x') +
                            "\necho $BIG | wc -c\ncat << E | wc -c\n" + document +
                            "E\necho alive\n");
    // The limit applies to the shell alone; what it writes is collected outside it.
    const std::string command = "cd " + dir.path() + " && (ulimit -f 2; exec " + e2e::shell_path() +
                                " < script 2> err) | cat > out";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string out = dir.read("out");
    EXPECT_NE(out.find("echo alive\nalive\n"), std::string::npos) << out;
    EXPECT_EQ(dir.read("err"), "tarvoline: echo: write error: File too large\n");
    EXPECT_NE(out.find("> 2700\n"), std::string::npos) << out;
}

// A built-in's output reaches the next command of a pipeline without /proc (containers, chroots):
// here /proc is covered by an empty file system in a mount namespace of the test's own.
TEST(Input, BuiltInIntoAPipelineNeedsNoProc) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
#ifdef TQ_SHELL_SANITIZED
    GTEST_SKIP() << "the sanitizers' run-time reads /proc itself";
#endif
    e2e::TempDir dir;
    dir.write("script", "env | head -1\necho after\n");
    const std::string command = "cd " + dir.path() +
                                " && unshare -m sh -c 'mount -t tmpfs none /proc && exec env -i "
                                "PATH=/usr/bin:/bin A=first COLUMNS=500 " +
                                e2e::shell_path() + " < script > out 2> err'";
    if (std::system(command.c_str()) != 0 && !dir.exists("out"))
        GTEST_SKIP() << "no mount namespace here";
    const std::string out = dir.read("out");
    EXPECT_NE(out.find("env | head -1\nA=first\n"), std::string::npos) << out;
    EXPECT_NE(out.find("echo after\nafter\n"), std::string::npos) << out;
    EXPECT_EQ(dir.read("err"), "");
}

}  // namespace
