// Standard input marked non-blocking, a socket or a pipe, fed slowly: the shell waits for its
// lines instead of failing, a here-document is read whole, and a program started on that input
// reads on from the first byte the shell did not use.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/table_row.h"

namespace {

enum class Channel { socket, pipe };

struct SlowRun {
    std::string out;
    std::string err;
    int status = -1;
    bool hung = false;
};

// Writes `lines` one by one, each after a pause, into the non-blocking input of a shell; the first
// one before the shell starts when `first_there`.
SlowRun run_slowly(Channel channel, const std::vector<std::string> &lines,
                   bool first_there = false) {
    SlowRun run;
    int ends[2];
    if (channel == Channel::socket) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return run;
    } else if (pipe2(ends, O_CLOEXEC) != 0) {
        return run;
    }
    const int shell_end = ends[0];
    const int feed_end = ends[1];
    fcntl(shell_end, F_SETFL, fcntl(shell_end, F_GETFL) | O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    size_t next = 0;
    if (first_there && !lines.empty()) {
        if (write(feed_end, lines[0].data(), lines[0].size()) !=
            static_cast<ssize_t>(lines[0].size()))
            return run;
        next = 1;
    }
    e2e::TempDir dir;
    const int pid = e2e::start_shell_on(shell_end, dir.path());
    close(shell_end);
    for (size_t at = next; at < lines.size(); ++at) {
        const std::string &line = lines[at];
        std::this_thread::sleep_for(std::chrono::milliseconds(e2e::scaled_timeout(40)));
        if (write(feed_end, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    }
    close(feed_end);
    run.status = e2e::wait_for_end(pid, 10000);
    run.hung = run.status == -1;
    run.out = dir.read("out");
    run.err = dir.read("err");
    return run;
}

TEST(NonBlockingInput, IsWaitedForAndHandedOnWhole) {
    const std::vector<std::string> lines = {
        "echo first\n", "cat << E\n", "doc line\n", "E\n", "dd bs=1 count=3 status=none\n",
        "xy\n",         "echo end\n"};
    for (const Channel channel : {Channel::socket, Channel::pipe}) {
        const support::TableRow row(channel == Channel::socket ? "a socket" : "a pipe");
        if (!row.selected()) continue;
        const SlowRun run = run_slowly(channel, lines);
        ASSERT_FALSE(run.hung);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("first\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("> > doc line\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("dd bs=1 count=3 status=none\nxy\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("echo end\nend\n"), std::string::npos) << run.out;
    }
}

// The shell never found the input empty before the program started, so nothing had made it
// blocking: the program is started on blocking input all the same, waits for the bytes meant for
// it and takes them, and none of them is taken for a command.
TEST(NonBlockingInput, IsBlockingForAProgramStartedBeforeTheShellWaited) {
    const std::vector<std::string> lines = {"dd bs=1 count=5 status=none\n", "ABCDE", "echo end\n"};
    for (const Channel channel : {Channel::socket, Channel::pipe}) {
        const support::TableRow row(channel == Channel::socket ? "a socket" : "a pipe");
        if (!row.selected()) continue;
        const SlowRun run = run_slowly(channel, lines, true);
        ASSERT_FALSE(run.hung);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("dd bs=1 count=5 status=none\nABCDE"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("echo end\nend\n"), std::string::npos) << run.out;
    }
}

}  // namespace
