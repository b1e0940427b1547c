// Long lines under a limit on the shell's address space. A line the shell can hold runs, and so
// does the next: its display costs nothing proportional to it (drawing it once cost about ten
// times its size inside Readline, whose failed allocation ended the shell). A line it cannot hold
// is refused with its own message, and the next line runs; the shell never ends for it. Not under
// the sanitizers or Valgrind, whose own reservations exceed the limit.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

#ifdef TQ_SHELL_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Limited {
    std::string out;
    std::string err;
    int status = -1;
};

// The shell in `dir`, its address space limited to `kib` KiB, reading the file "script" there;
// `columns`, when not null, is its COLUMNS (else the test's environment is kept).
Limited run_limited(const e2e::TempDir &dir, long kib, const char *columns) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (child == 0) {
        const rlimit limit = {static_cast<rlim_t>(kib) * 1024, static_cast<rlim_t>(kib) * 1024};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(90);
        if (columns && setenv("COLUMNS", columns, 1) != 0) _exit(91);
        if (!freopen(dir.file("script").c_str(), "r", stdin)) _exit(92);
        if (!freopen(dir.file("out").c_str(), "w", stdout)) _exit(93);
        if (!freopen(dir.file("err").c_str(), "w", stderr)) _exit(94);
        if (chdir(dir.path().c_str()) != 0) _exit(95);
        execl(e2e::shell_path(), "tarvoline", static_cast<char *>(nullptr));
        _exit(96);
    }
    int status = 0;
    Limited limited;
    if (waitpid(child, &status, 0) != child) return limited;
    limited.out = dir.read("out");
    limited.err = dir.read("err");
    limited.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return limited;
}

// The end of a long output, for a failure's message.
std::string tail_of(const std::string &text) {
    return text.substr(text.size() > 200 ? text.size() - 200 : 0);
}

TEST(LongLineMemory, TwentyMebibyteLineRunsUnderA200MegabyteLimit) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit the limit";
    if (e2e::under_valgrind()) GTEST_SKIP() << "Valgrind's own memory does not fit the limit";
    e2e::TempDir dir;
    dir.write("script", "echo " + std::string(20u << 20, 'a') + " | wc -c\necho after\n");
    const Limited limited = run_limited(dir, 200000, nullptr);
    EXPECT_EQ(limited.status, 0);
    EXPECT_EQ(limited.err, "");
    EXPECT_NE(limited.out.find("\n" + std::to_string((20u << 20) + 1) + "\n"), std::string::npos)
        << tail_of(limited.out);
    EXPECT_TRUE(limited.out.ends_with("echo after\nafter\n" + e2e::prompt_for(dir.path())))
        << tail_of(limited.out);
}

// Three times the limit: the line's text alone cannot be held.
const std::string &too_long_word() {
    static const std::string word(3 * 64 * 1024 * 1024, 'a');
    return word;
}
constexpr long kTightLimitKib = 64 * 1024 + 32 * 1024;

TEST(LineTooLongToHold, IsRefusedAndTheNextLineRuns) {
    if (kSanitized || e2e::under_valgrind())
        GTEST_SKIP() << "the sanitizers and Valgrind reserve more than the limit";
    e2e::TempDir dir;
    dir.write("script", "echo " + too_long_word() + " | wc -c\necho after\n");
    const Limited limited = run_limited(dir, kTightLimitKib, "100000");
    const std::string prompt = e2e::prompt_for(dir.path());
    EXPECT_EQ(limited.out, prompt + "\n" + prompt + "echo after\nafter\n" + prompt);
    EXPECT_EQ(limited.err, "tarvoline: malloc failed\n");
    // The refused line is refused as an empty one is.
    EXPECT_EQ(limited.status, 2);
}

// The documents of a line that cannot be held could not be told from commands: the shell stops
// rather than run them.
TEST(LineTooLongToHold, WithAHereDocumentStopsTheShell) {
    if (kSanitized || e2e::under_valgrind())
        GTEST_SKIP() << "the sanitizers and Valgrind reserve more than the limit";
    e2e::TempDir dir;
    dir.write("script", "cat << E " + too_long_word() + "\ntouch document-ran\nE\necho after\n");
    const Limited limited = run_limited(dir, kTightLimitKib, "100000");
    EXPECT_EQ(limited.out, e2e::prompt_for(dir.path()));
    EXPECT_EQ(limited.err, "tarvoline: malloc failed\n");
    EXPECT_EQ(limited.status, 1);
    EXPECT_FALSE(dir.exists("document-ran"));
}

}  // namespace
