// A long line of a script under a limit on the shell's address space: drawing it once cost about
// ten times its size inside Readline, whose failed allocation ended the shell. Its display now
// costs nothing proportional to it, so a line the shell can hold runs, and so does the next.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(LongLineMemory, TwentyMebibyteLineRunsUnderA200MegabyteLimit) {
#ifdef TQ_SHELL_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit the limit";
#endif
    if (e2e::under_valgrind()) GTEST_SKIP() << "Valgrind's own memory does not fit the limit";
    e2e::TempDir dir;
    const std::string line = "echo " + std::string(20u << 20, 'a') + " | wc -c";
    dir.write("script", line + "\necho after\n");
    const std::string out = dir.file("out");
    const std::string err = dir.file("err");
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit = {200000L * 1024, 200000L * 1024};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(90);
        if (!freopen(dir.file("script").c_str(), "r", stdin)) _exit(91);
        if (!freopen(out.c_str(), "w", stdout)) _exit(92);
        if (!freopen(err.c_str(), "w", stderr)) _exit(93);
        if (chdir(dir.path().c_str()) != 0) _exit(94);
        execl(e2e::shell_path(), "tarvoline", static_cast<char *>(nullptr));
        _exit(95);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.read("err"), "");
    const std::string shown = dir.read("out");
    EXPECT_NE(shown.find("\n" + std::to_string((20u << 20) + 1) + "\n"), std::string::npos)
        << shown.substr(shown.size() > 200 ? shown.size() - 200 : 0);
    EXPECT_TRUE(shown.ends_with("echo after\nafter\n" + e2e::prompt_for(dir.path())))
        << shown.substr(shown.size() > 200 ? shown.size() - 200 : 0);
}

}  // namespace
