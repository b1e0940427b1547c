// `tarvoline -c STRING`, as programs that start a user's shell for one command run it: the string's
// lines run as a script's would, standard input is left whole to the programs they start, and the
// status tells a caller whether the command ran.

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/table_row.h"

namespace {

struct StringCase {
    const char *name;
    std::vector<std::string> args;  // the words after the shell's name
    const char *input;              // standard input
    const char *out;                // '@' stands for the run's directory
    const char *err;
    int status;
};

const StringCase kStringCases[] = {
    {"prints exactly what the command prints", {"-c", "echo hi"}, "", "hi\n", "", 0},
    {"a trailing newline adds no line", {"-c", "echo hi\n"}, "", "hi\n", "", 0},
    {"an empty string holds no line", {"-c", ""}, "", "", "", 0},
    {"a program's failure", {"-c", "/bin/false"}, "", "", "", 1},
    {"exit's low byte", {"-c", "exit 259"}, "", "", "", 3},
    {"exit ends the string", {"-c", "exit 3\necho not-run"}, "", "", "", 3},
    {"a refused line",
     {"-c", "|"},
     "",
     "",
     "tarvoline: Pipe must be followed and preced by a command or redirection\n",
     2},
    {"a command not found",
     {"-c", "no-such-command-tq"},
     "",
     "",
     "tarvoline: no-such-command-tq: command not found\n",
     127},
    {"a path to nothing",
     {"-c", "./missing"},
     "",
     "",
     "tarvoline: ./missing bash: No such file or directery\n",
     127},
    {"a file that may not be run",
     {"-c", "./plain"},
     "",
     "",
     "tarvoline: ./plain: permission denied\n",
     126},
    {"a directory cannot be run",
     {"-c", "./dir"},
     "",
     "",
     "tarvoline: ./dir: Is a directory\n",
     126},
    {"only the last command counts: it ran",
     {"-c", "no-such-command-tq\n/bin/true"},
     "",
     "",
     "tarvoline: no-such-command-tq: command not found\n",
     0},
    {"only the last command counts: it was not found",
     {"-c", "/bin/true\necho x | no-such-command-tq"},
     "",
     "",
     "tarvoline: no-such-command-tq: command not found\n",
     127},
    {"lines run in order", {"-c", "echo one\necho two > f\ncat f"}, "", "one\ntwo\n", "", 0},
    // ... and built-ins leave the slot to the program before them, as in a script.
    {"$? keeps its rules inside the string",
     {"-c", "/bin/false\necho $?\necho $?"},
     "",
     "0\n256\n",
     "",
     1},
    {"a here-document's lines are the string's next lines",
     {"-c", "cat << E\nline $HOME\n'q'\nE\necho after"},
     "",
     "line @\n'q'\nafter\n",
     "",
     0},
    {"a here-document ended by the string's end", {"-c", "cat << E\ndoc"}, "", "doc\n", "", 0},
    {"-lc", {"-lc", "echo lc"}, "", "lc\n", "", 0},
    {"-l -c", {"-l", "-c", "echo l-c"}, "", "l-c\n", "", 0},
    {"-i -c", {"-i", "-c", "echo i-c"}, "", "i-c\n", "", 0},
    {"-lic and --login", {"--login", "-lic", "echo lic"}, "", "lic\n", "", 0},
    {"words after the string are ignored",
     {"-c", "echo only", "sh", "a", "b"},
     "",
     "only\n",
     "",
     0},
    {"-c alone is refused and nothing is read",
     {"-c"},
     "echo from-input\n",
     "",
     "tarvoline: -c: option requires an argument\n",
     2},
    {"-lc alone is refused",
     {"-l", "-lc"},
     "",
     "",
     "tarvoline: -c: option requires an argument\n",
     2},
    {"standard input is the programs'",
     {"-c", "/bin/true\ncat"},
     "line one of data\ntouch was-run\n",
     "line one of data\ntouch was-run\n",
     "",
     0},
};

void PrintTo(const StringCase &c, std::ostream *out) {
    *out << c.name;
}

class CommandStringRuns : public ::testing::TestWithParam<StringCase> {};

INSTANTIATE_TEST_SUITE_P(Rows, CommandStringRuns, ::testing::ValuesIn(kStringCases),
                         e2e::RowName());

TEST_P(CommandStringRuns, TheStringAndNeverItsInput) {
    const StringCase &c = GetParam();
    {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        dir.write("plain", "echo plain\n", 0644);
        dir.make_dirs("dir");
        e2e::Options options;
        options.cwd = dir.path();
        options.args = c.args;
        options.close_input_when_written = true;
        const e2e::Result result = e2e::run(c.input, options);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.out, e2e::with_dir(c.out, dir.path()));
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(dir.exists("was-run"));
    }
}

// The caller's data reaches the command whole, through a pipe and from a file, and none of it
// runs: `printf 'data\ntouch was-run\n' | su u -c 'cat > copy.txt'`.
TEST(CommandString, PipedDataReachesTheCommandWhole) {
    std::string data = "line one of data\ntouch was-run\n";
    data += e2e::repeated("echo more data that must not run\n", 5000);
    for (const auto kind : e2e::kScriptFeeds) {
        const support::TableRow row(e2e::feed_name(kind));
        if (!row.selected()) continue;
        e2e::TempDir dir;
        e2e::Options options;
        options.cwd = dir.path();
        options.args = {"-c", "cat > copy.txt"};
        options.stdin_kind = kind;
        options.close_input_when_written = true;
        const e2e::Result result = e2e::run(data, options);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(dir.read("copy.txt"), data);
        EXPECT_FALSE(dir.exists("was-run"));
    }
}

// Without -c the words stay ignored: the shell reads its script from standard input, with its
// prompt, as login programs and `script` start it.
struct ArgsCase {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const ArgsCase &c, std::ostream *out) {
    *out << c.name;
}

const ArgsCase kArgsCases[] = {
    {"two words", {"foo", "bar"}},
    {"the option -l", {"-l"}},
    {"the option -i", {"-i"}},
    {"the option --login", {"--login"}},
    {"-c after a word", {"foo", "-c", "echo no"}},
};

class WithoutC : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(WithoutC, TheArgumentsStayIgnored) {
    const ArgsCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::Options options;
    options.args = c.args;
    const e2e::Result result = e2e::run("echo from-input\n", options);
    EXPECT_EQ(result.out, e2e::transcript(result.prompt, {"echo from-input"}, {"from-input\n"}));
    EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, WithoutC, ::testing::ValuesIn(kArgsCases), e2e::RowName());

// Not interactive: a Ctrl-C at the terminal ends the command string with the program it runs, and
// the lines after it never run. A caller that ignored the signal keeps it ignored for the string's
// programs.
struct InterruptCase {
    const char *name;
    bool ignored;
    int status;
    bool after_runs;
};

void PrintTo(const InterruptCase &c, std::ostream *out) {
    *out << c.name;
}

constexpr InterruptCase kInterruptCases[] = {{"default", false, 128 + SIGINT, false},
                                             {"ignored by the caller", true, 0, true}};

class InterruptEndsTheString : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptEndsTheString, AsAnyProgram) {
    const InterruptCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    std::vector<std::string> env = e2e::base_env(dir.path());
    std::vector<std::string> args = {e2e::shell_path(), "-c",
                                     "echo started > started\n/bin/sleep 2\ntouch after"};
    std::vector<char *> argv = e2e::as_argv(args);
    std::vector<char *> envp = e2e::as_argv(env);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(dir.path().c_str()) != 0) _exit(125);
        signal(SIGINT, c.ignored ? SIG_IGN : SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    for (int i = 0; i < 500 && !dir.exists("started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(e2e::under_valgrind() ? 1000 : 200));
    // As the terminal does: the whole foreground group gets it.
    kill(-pid, SIGINT);
    EXPECT_EQ(e2e::wait_for_end(pid, 10000), c.status);
    EXPECT_EQ(dir.exists("after"), c.after_runs);
}

INSTANTIATE_TEST_SUITE_P(Rows, InterruptEndsTheString, ::testing::ValuesIn(kInterruptCases),
                         e2e::RowName());

// Real callers, where the machine has them: each starts `$SHELL -c 'command'`.
bool have(const char *program) {
    const std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// Runs `command` through /bin/sh in `dir`; its exit status.
int run_sh(const std::string &dir, const std::string &command) {
    const std::string full = "cd '" + dir + "' && " + command;
    const int status = std::system(full.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CommandStringCallers, ScriptRunsItsCommandThroughTheShell) {
    if (!have("script")) GTEST_SKIP() << "script (bsdutils) is not installed";
    e2e::TempDir dir;
    const std::string with_shell =
        std::string("SHELL='") + e2e::shell_path() + "' script -q -e -c ";
    const std::string quiet = " /dev/null < /dev/null > /dev/null 2>&1";
    EXPECT_EQ(run_sh(dir.path(), with_shell + "'echo from-script > out'" + quiet), 0);
    EXPECT_EQ(dir.read("out"), "from-script\n");
    EXPECT_EQ(run_sh(dir.path(), with_shell + "'exit 7'" + quiet), 7);
}

TEST(CommandStringCallers, TmuxRunsANewWindowsCommandThroughTheShell) {
    if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
    e2e::TempDir dir;
    const std::string shell = e2e::shell_path();
    const std::string tmux = "tmux -S '" + dir.file("socket") + "' -f /dev/null ";
    ASSERT_EQ(run_sh(dir.path(), tmux +
                                     "new-session -d -x 80 -y 20 'sleep 30' \\; set -g "
                                     "default-shell '" +
                                     shell +
                                     "' \\; new-window "
                                     "'echo from-tmux $TMUX_PANE > out' >/dev/null 2>&1"),
              0);
    for (int i = 0; i < 500 && dir.read("out").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)run_sh(dir.path(), tmux + "kill-server >/dev/null 2>&1");
    EXPECT_EQ(dir.read("out").rfind("from-tmux %", 0), 0u) << dir.read("out");
}

// vim's :! runs `'shell' -c 'command'`. (Its filters, :%! and :r !, wrap the command in
// parentheses and add `2>&1`, which this shell's grammar does not have.)
TEST(CommandStringCallers, VimRunsABangCommandThroughTheShell) {
    if (!have("vim")) GTEST_SKIP() << "vim is not installed";
    e2e::TempDir dir;
    EXPECT_EQ(
        run_sh(dir.path(), std::string("vim -u NONE -N -es -c 'set shell=") + e2e::shell_path() +
                               "' -c '!echo from-vim > out' -c q < /dev/null > /dev/null 2>&1"),
        0);
    EXPECT_EQ(dir.read("out"), "from-vim\n");
}

// su runs the user's login shell with -c: the throwaway user has tarvoline as its shell.
TEST(CommandStringCallers, SuRunsItsCommandAndFeedsItTheData) {
    if (geteuid() != 0) GTEST_SKIP() << "su for another user needs root";
    if (!have("su") || !have("useradd") || !have("userdel"))
        GTEST_SKIP() << "su, useradd or userdel is missing";
    if (e2e::under_valgrind()) GTEST_SKIP() << "su starts the shell itself, outside Valgrind";
    const std::string user = "tqsu" + std::to_string(getpid() % 100000);
    e2e::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(run_sh(dir.path(), "useradd -M -d '" + dir.path() + "' -s '" + e2e::shell_path() +
                                     "' " + user + " >/dev/null 2>&1"),
              0);
    const int status = run_sh(dir.path(), "printf 'line one of data\\ntouch was-run\\n' | su " +
                                              user + " -c 'cat > copy.txt' 2>/dev/null");
    const int missing_status =
        run_sh(dir.path(), "su " + user + " -c 'no-such-command-tq' </dev/null 2>/dev/null");
    (void)run_sh(dir.path(), "userdel " + user + " >/dev/null 2>&1");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dir.read("copy.txt"), "line one of data\ntouch was-run\n");
    EXPECT_FALSE(dir.exists("was-run"));
    EXPECT_EQ(missing_status, 127);
}

}  // namespace
