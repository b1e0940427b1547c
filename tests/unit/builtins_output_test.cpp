// How the built-ins write: every byte in order through few writes, a failed write reported once
// as the built-in's own message with result 1, a reader that went away not reported, and
// interrupted or short writes carried on to the end.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "builtins_test_support.h"
#include "output/output.h"
#include "support/table_row.h"

namespace {

using builtins_test::Store;
using builtins_test::Words;
using support::Capture;

// One built-in call on an output descriptor and the store A=1 B=2 C=3.
struct CallCase {
    const char *name;  // the name its message carries
    std::function<int(t_list **env, int fd)> call;
    const char *store_after;  // Store::dump() afterwards: a failed write undoes no change
};

// A built-in of the store called with writable copies of `words`, as the dispatcher calls it.
std::function<int(t_list **env, int fd)> with_words(int (*builtin)(t_list **, char **, int),
                                                    std::vector<const char *> words) {
    return [builtin, words](t_list **env, int fd) {
        Words copies(words);
        return builtin(env, copies.get(), fd);
    };
}

const std::vector<CallCase> &call_cases() {
    static const std::vector<CallCase> cases = {
        {"echo",
         [](t_list **, int fd) {
             Words words{"-n", "a", "b"};
             return echo(fd, words.get());
         },
         "A=1* B=2* C=3*"},
        {"pwd", [](t_list **, int fd) { return pwd(fd); }, "A=1* B=2* C=3*"},
        {"env", [](t_list **env, int fd) { return print_env(env, fd); }, "A=1* B=2* C=3*"},
        {"export", with_words(tq_export, {}), "A=1* B=2* C=3*"},
        {"export", with_words(tq_export, {"1X", "D=4", "2Y"}), "A=1* B=2* C=3* D=4"},
        {"export",
         [](t_list **env, int fd) { return add_export(env, const_cast<char *>("-x"), fd); },
         "A=1* B=2* C=3*"},
        {"unset", with_words(unset, {"A", "1X", "2Y"}), "B=2* C=3*"},
    };
    return cases;
}

TEST(BuiltinOutput, FullDeviceIsTheBuiltinsOwnMessageOnce) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    for (const CallCase &c : call_cases()) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        Store store({"A=1", "B=2", "C=3"});
        Capture err(2);
        EXPECT_EQ(c.call(store.head(), full), 1);
        EXPECT_EQ(err.drain(),
                  "tarvoline: " + std::string(c.name) + ": write error: No space left on device\n");
        EXPECT_EQ(store.dump(), c.store_after);
    }
    close(full);
}

// The reader stopped reading: the built-in fails quietly. SIGPIPE is caught by the shell; here
// it is ignored for the length of the test, which gives the same EPIPE.
TEST(BuiltinOutput, ReaderGoneIsNotReported) {
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
    for (const CallCase &c : call_cases()) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        Store store({"A=1", "B=2", "C=3"});
        Capture err(2);
        EXPECT_EQ(c.call(store.head(), ends[1]), 1);
        EXPECT_EQ(err.drain(), "");
        EXPECT_EQ(store.dump(), c.store_after);
        close(ends[1]);
    }
    sigaction(SIGPIPE, &saved, nullptr);
}

// Pieces of every size around the buffer's: what reaches the descriptor is their concatenation.
TEST(BuiltinOutput, EveryByteInOrder) {
    const std::vector<std::vector<size_t>> kPieceSizes = {
        {},           {1},          {4095, 1},          {4096},
        {4095, 2},    {1, 4096, 1}, {3000, 3000, 3000}, {10, 20000, 10},
        {4097, 4097},
    };
    for (const std::vector<size_t> &sizes : kPieceSizes) {
        const support::TableRow row(testing::PrintToString(sizes));
        if (!row.selected()) continue;
        Capture file;
        t_out out;
        tq_out_init(&out, file.fd());
        std::string expected;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string piece(sizes[i], static_cast<char>('a' + i));
            tq_out_put(&out, piece.data(), piece.size());
            expected += piece;
        }
        Capture err(2);
        EXPECT_EQ(tq_out_end(&out, "test"), 0);
        EXPECT_EQ(err.drain(), "");
        EXPECT_EQ(file.drain(), expected);
    }
}

// After the first failure nothing more goes out, even once the descriptor would take it.
TEST(BuiltinOutput, NothingAfterTheFirstFailure) {
    Capture file;
    const int spare = fcntl(file.fd(), F_DUPFD_CLOEXEC, 100);
    ASSERT_GE(spare, 0);
    close(spare);  // a descriptor number known to be closed
    t_out out;
    tq_out_init(&out, spare);
    const std::string big(5000, 'x');
    tq_out_put(&out, big.data(), big.size());
    ASSERT_EQ(fcntl(file.fd(), F_DUPFD_CLOEXEC, spare), spare);
    tq_out_str(&out, "more");
    Capture err(2);
    EXPECT_EQ(tq_out_end(&out, "echo"), 1);
    EXPECT_EQ(err.drain(), "tarvoline: echo: write error: Bad file descriptor\n");
    EXPECT_EQ(file.drain(), "");
    close(spare);
}

std::atomic<int> interruptions{0};

void count_interruption(int) {
    interruptions.fetch_add(1);
}

// A reader that drains a pipe slowly and interrupts the writing thread before each read, with a
// handler that does not restart calls: the writes come back short or with EINTR. Everything still
// arrives, in order, and no failure is reported.
TEST(BuiltinOutput, InterruptedAndShortWritesGoOn) {
    struct sigaction act = {}, saved = {};
    act.sa_handler = count_interruption;
    ASSERT_EQ(sigaction(SIGUSR1, &act, &saved), 0);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::string word;
    for (int i = 0; word.size() < 512 * 1024; ++i)
        word += std::to_string(i) + ",";
    Words words{"-n", word.c_str(), word.c_str()};
    const std::string expected = word + " " + word;

    interruptions = 0;
    const pthread_t writer = pthread_self();
    std::string received;
    std::thread reader([&] {
        char buf[16384];
        for (;;) {
            usleep(1000);  // the writer fills the pipe and blocks in write
            pthread_kill(writer, SIGUSR1);
            const ssize_t got = read(ends[0], buf, sizeof buf);
            if (got <= 0) break;
            received.append(buf, static_cast<size_t>(got));
        }
    });
    Capture err(2);
    const int result = echo(ends[1], words.get());
    close(ends[1]);
    reader.join();
    close(ends[0]);
    sigaction(SIGUSR1, &saved, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(err.drain(), "");
    EXPECT_GT(interruptions.load(), 0);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

}  // namespace
