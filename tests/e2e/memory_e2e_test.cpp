// A command line the shell cannot hold is refused with its own message, and the next line runs;
// the shell never ends for it. Run under an address-space limit, so not under the sanitizers or
// Valgrind, whose own reservations exceed it.

#include <sys/wait.h>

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

// The shell with its address space limited to `kib` KiB, reading the file `input` in `dir`.
Limited run_limited(const e2e::TempDir &dir, const std::string &input, long kib) {
    const std::string command = "cd '" + dir.path() + "' && ulimit -v " + std::to_string(kib) +
                                " && COLUMNS=100000 exec '" + e2e::shell_path() + "' < '" + input +
                                "' > out 2> err";
    const int status = std::system(command.c_str());
    Limited limited;
    limited.out = dir.read("out");
    limited.err = dir.read("err");
    limited.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return limited;
}

TEST(LineTooLongToHold, IsRefusedAndTheNextLineRuns) {
    if (kSanitized || e2e::under_valgrind())
        GTEST_SKIP() << "the sanitizers and Valgrind reserve more than the limit";
    e2e::TempDir dir;
    // Three times the limit: the line's text alone cannot be held.
    const std::string word(3 * 64 * 1024 * 1024, 'a');
    dir.write("script", "echo " + word + " | wc -c\necho after\n");
    const Limited limited = run_limited(dir, dir.file("script"), 64 * 1024 + 32 * 1024);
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
    const std::string word(3 * 64 * 1024 * 1024, 'a');
    dir.write("script", "cat << E " + word + "\ntouch document-ran\nE\necho after\n");
    const Limited limited = run_limited(dir, dir.file("script"), 64 * 1024 + 32 * 1024);
    EXPECT_EQ(limited.out, e2e::prompt_for(dir.path()));
    EXPECT_EQ(limited.err, "tarvoline: malloc failed\n");
    EXPECT_EQ(limited.status, 1);
    EXPECT_FALSE(dir.exists("document-ran"));
}

}  // namespace
