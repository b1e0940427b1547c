// The shell in surroundings that fail it: standard descriptors closed when it starts, output that
// cannot be written, a reader that went away, a working directory that is removed or whose path
// outgrows the limit. Each run must end as a user would expect, with nothing lost or misplaced.
//
// These runs need standard descriptors the harness does not make (closed ones, /dev/full, a pipe
// without reader) and directories deeper than one chdir reaches, so they start the shell here.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/prompt.h"

namespace {

using clock_type = std::chrono::steady_clock;

// What one standard descriptor of the shell is when it starts.
enum class Stream {
    kPipe,        // a pipe to this test: the input it writes, or the output it reads
    kClosed,      // not open at all
    kFull,        // /dev/full: every write fails with ENOSPC
    kBrokenPipe,  // the write end of a pipe whose read end is already closed
};

struct Launch {
    Stream in = Stream::kPipe;
    Stream out = Stream::kPipe;
    Stream err = Stream::kPipe;
    // Directories entered one at a time after the start directory, for paths too long for a
    // single chdir.
    std::vector<std::string> steps;
};

Launch with(Stream in, Stream out, Stream err) {
    Launch launch;
    launch.in = in;
    launch.out = out;
    launch.err = err;
    return launch;
}

constexpr Stream kPipe = Stream::kPipe;

struct Outcome {
    std::string out;  // empty unless standard output is a pipe
    std::string err;  // empty unless standard error is a pipe
    int status = -1;  // exit status; 128 + n when ended by signal n
    bool timed_out = false;
    std::string inherited;  // descriptors the started programs found open beyond 0, 1 and 2
};

// In the child: makes descriptor `target` what `stream` says; `pipe_end` serves kPipe.
bool place(Stream stream, int target, int pipe_end) {
    switch (stream) {
        case Stream::kPipe:
            return dup2(pipe_end, target) == target;
        case Stream::kClosed:
            return close(target) == 0 || errno == EBADF;
        case Stream::kFull: {
            const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
            return fd >= 0 && dup2(fd, target) == target;
        }
        case Stream::kBrokenPipe: {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) return false;
            close(ends[0]);
            return dup2(ends[1], target) == target;
        }
    }
    return false;
}

// Runs the shell in `dir` (then down `setup.steps`) with `input` on its standard input when that
// is a pipe, and collects what it writes to the pipes among its standard descriptors.
Outcome run_with(const std::string &dir, const std::string &input, const Launch &setup) {
    signal(SIGPIPE, SIG_IGN);
    Outcome outcome;
    e2e::TempDir private_dir;
    const std::string report = private_dir.file("fd-report");
    const std::string shell = e2e::shell_path();
    std::vector<std::string> env = e2e::base_env(dir);
    for (std::string &entry : e2e::fd_check_env(report, shell))
        env.push_back(std::move(entry));
    std::vector<char *> envp = e2e::as_argv(env);
    char *argv[] = {const_cast<char *>(shell.c_str()), nullptr};

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return outcome;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // Every end the child needs sits above 2, so placing one never closes another.
        if (!place(setup.in, 0, in_pipe[0]) || !place(setup.out, 1, out_pipe[1]) ||
            !place(setup.err, 2, err_pipe[1]))
            _exit(125);
        close_range(3, ~0U, 0);
        if (chdir(dir.c_str()) != 0) _exit(125);
        for (const std::string &step : setup.steps)
            if (chdir(step.c_str()) != 0) _exit(125);
        signal(SIGPIPE, SIG_DFL);
        execve(shell.c_str(), argv, envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return outcome;
    }
    // The inputs are small: all of it fits in the pipe at once.
    if (setup.in == kPipe) {
        EXPECT_EQ(write(in_pipe[1], input.data(), input.size()),
                  static_cast<ssize_t>(input.size()));
    }
    close(in_pipe[1]);
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);

    const auto deadline = clock_type::now() + std::chrono::milliseconds(e2e::scaled_timeout(20000));
    bool out_open = true, err_open = true, exited = false;
    int wstatus = 0;
    while (out_open || err_open || !exited) {
        if (!exited && waitpid(pid, &wstatus, WNOHANG) == pid) exited = true;
        if (clock_type::now() > deadline) {
            outcome.timed_out = true;
            break;
        }
        struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        poll(fds, 2, 10);
        if (out_open) out_open = e2e::drain(out_pipe[0], outcome.out);
        if (err_open) err_open = e2e::drain(err_pipe[0], outcome.err);
    }
    kill(-pid, SIGKILL);
    if (!exited) waitpid(pid, &wstatus, 0);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (!outcome.timed_out) outcome.status = e2e::status_of(wstatus);
    outcome.inherited = e2e::read_file(report);
    return outcome;
}

std::vector<std::string> lines_of(const std::string &input) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = input.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(input.substr(start, end - start));
    return lines;
}

// A file the case expects, and its content.
struct FileCheck {
    const char *name;
    std::string content;
};

// ---------------------------------------------------------------------------------------------
// Closed standard descriptors: the shell takes /dev/null for them before it opens anything, so
// no file of the user's can become its standard input, output or error.

// Stands for the working directory and a newline in an expected file.
const std::string kWorkingDirLine = "<working directory>\n";

struct ClosedCase {
    const char *name;
    Launch launch;
    const char *input;
    std::vector<FileCheck> files;
    int status = 0;  // the shell's own: the last program's exit code
};

std::vector<ClosedCase> closed_cases() {
    return {
        {"closed standard error keeps a message out of the file a line opened",
         with(kPipe, kPipe, Stream::kClosed),
         "echo hi > f\nnosuchcmd\n",
         {{"f", "hi\n"}}},
        {"closed standard output keeps prompts out of a built-in's file",
         with(kPipe, Stream::kClosed, kPipe),
         "pwd > f\necho later\n",
         {{"f", kWorkingDirLine}}},
        {"closed standard output: a program's file is its output",
         with(kPipe, Stream::kClosed, kPipe),
         "/bin/echo x > g\n/bin/ls -1 > h\n",
         {{"g", "x\n"}, {"h", "g\nh\n"}}},
        {"closed standard output and error",
         with(kPipe, Stream::kClosed, Stream::kClosed),
         "echo one > f\nnosuchcmd\n/bin/echo two >> f\ncat missing >> f\necho three >> f\n",
         {{"f", "one\ntwo\nthree\n"}},
         1},
        {"closed standard input ends the shell as at end of input",
         with(Stream::kClosed, kPipe, kPipe),
         "",
         {}},
    };
}

void PrintTo(const ClosedCase &c, std::ostream *out) {
    *out << c.name;
}

class SoundnessClosedStandardDescriptorsTakeDevNull : public ::testing::TestWithParam<ClosedCase> {
};

TEST_P(SoundnessClosedStandardDescriptorsTakeDevNull, Row) {
    const ClosedCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    const Outcome outcome = run_with(dir.path(), c.input, c.launch);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.inherited, "");
    for (const FileCheck &file : c.files) {
        std::string expected = file.content;
        if (expected == kWorkingDirLine) expected = dir.path() + "\n";
        EXPECT_EQ(dir.read(file.name), expected) << file.name;
    }
    if (c.launch.err == kPipe) {
        EXPECT_EQ(outcome.err, "");
    }
    // Every line of these cases writes to a file or to standard error.
    if (c.launch.out == kPipe) {
        EXPECT_EQ(outcome.out, e2e::transcript(e2e::prompt_for(dir.path()), lines_of(c.input), {}));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SoundnessClosedStandardDescriptorsTakeDevNull,
                         ::testing::ValuesIn(closed_cases()), e2e::RowName());

// ---------------------------------------------------------------------------------------------
// Write errors of the built-ins, with standard output on a full device. A redirection to
// /dev/full cannot stand in: its zero-byte probe already fails there, so no built-in runs.

struct WriteCase {
    const char *name;
    const char *input;
    const char *err;
};

constexpr char kNoSpace[] = "write error: No space left on device\n";

const WriteCase kWriteCases[] = {
    {"echo", "echo hi\n", "echo"},
    {"echo -n of a word", "echo -n hi\n", "echo"},
    {"pwd", "pwd\n", "pwd"},
    {"env", "env\n", "env"},
    {"export listing", "export\n", "export"},
    {"export refusal", "export 1A\n", "export"},
    {"export refusals beside a good word are one failure", "export 1A A=1 2B\n", "export"},
    {"unset refusal", "unset 1A 2B\n", "unset"},
    {"nothing written, nothing more to report", "echo -n\nexport A=1\nunset A NOPE\ncd /\n",
     nullptr},
};

void PrintTo(const WriteCase &c, std::ostream *out) {
    *out << c.name;
}

class SoundnessBuiltinWriteErrorsAreReported : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SoundnessBuiltinWriteErrorsAreReported, Row) {
    const WriteCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    // The line after proves the shell went on; its file is not on the full device.
    const std::string input = std::string(c.input) + "echo next > " + dir.file("after") + "\n";
    const Outcome outcome = run_with(dir.path(), input, with(kPipe, Stream::kFull, kPipe));
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 0);
    // The prompt cannot be shown either: said once, before anything the line does.
    const std::string prompt = "tarvoline: cannot show the prompt: No space left on device\n";
    EXPECT_EQ(outcome.err,
              prompt + (c.err ? "tarvoline: " + std::string(c.err) + ": " + kNoSpace : ""));
    EXPECT_EQ(dir.read("after"), "next\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, SoundnessBuiltinWriteErrorsAreReported,
                         ::testing::ValuesIn(kWriteCases), e2e::RowName());

// Standard output is a pipe nobody reads any more. The shell lives on, says nothing of it, and
// the programs it starts still end by SIGPIPE there (raw status 13 in $?), as they would
// anywhere else.
TEST(Soundness, ReaderGoneEndsNeitherShellNorLine) {
    e2e::TempDir dir;
    const Outcome outcome = run_with(
        dir.path(), "echo hi\nexport\necho there > f\n/bin/echo lost\n/bin/true\necho $? > g\n",
        with(kPipe, Stream::kBrokenPipe, kPipe));
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(dir.read("f"), "there\n");
    EXPECT_EQ(dir.read("g"), "13\n");
}

// ---------------------------------------------------------------------------------------------
// A working directory that cannot be read any more: every prompt says so on standard error and
// shows the last directory the shell could read (nothing before "$ " when it never could), lines
// go on running, and cd to an absolute path brings the normal prompt back.

// A chain of directories, each `step` inside the last, under `root`; its path outgrows 4096
// bytes. Made and removed through descriptors, since no single path reaches the bottom.
class DeepTree {
  public:
    DeepTree(const std::string &root, const std::string &step) : step_(step) {
        int parent = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (size_t length = root.size(); length <= 4096; length += step.size() + 1) {
            if (parent < 0 || mkdirat(parent, step.c_str(), 0755) != 0) break;
            const int child = openat(parent, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(parent);
            parent = child;
            ++levels_;
        }
        if (parent >= 0) close(parent);
        root_ = root;
    }
    ~DeepTree() {
        for (; levels_ > 0; --levels_) {
            int parent = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (int i = 1; i < levels_ && parent >= 0; ++i) {
                const int child = openat(parent, step_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                close(parent);
                parent = child;
            }
            if (parent < 0) return;
            unlinkat(parent, step_.c_str(), AT_REMOVEDIR);
            close(parent);
        }
    }
    DeepTree(const DeepTree &) = delete;
    DeepTree &operator=(const DeepTree &) = delete;

    std::vector<std::string> steps() const { return std::vector<std::string>(levels_, step_); }

  private:
    std::string root_;
    std::string step_;
    int levels_ = 0;
};

struct LostCase {
    std::string name;
    std::string start;               // the directory the shell starts in
    std::vector<std::string> steps;  // entered from there one at a time
    std::vector<std::string> lines;
    std::vector<std::string> prompts;  // one per line, then the final one
    std::vector<std::string> outputs;  // what each line prints
    size_t lost_prompts;               // how many prompts find the directory unreadable
};

std::string transcript(const LostCase &c) {
    std::string out;
    for (size_t i = 0; i < c.lines.size(); ++i)
        out += c.prompts[i] + c.lines[i] + "\n" + c.outputs[i];
    return out + c.prompts.back();
}

// The two ways of losing the directory: removed under the shell, or never reachable by a path.
struct LostRow {
    const char *name;
    bool too_deep;
};

void PrintTo(const LostRow &row, std::ostream *out) {
    *out << row.name;
}

constexpr LostRow kLostRows[] = {
    {"removed by a command of the shell", false},
    {"started where the path is longer than 4096 bytes", true},
};

class SoundnessLostWorkingDirectory : public ::testing::TestWithParam<LostRow> {};

TEST_P(SoundnessLostWorkingDirectory, KeepsTheShell) {
    const LostRow &row = GetParam();
    e2e::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("gone").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    const std::string step(200, 'd');
    DeepTree deep(dir.path(), step);
    const std::string gone = e2e::prompt_for(dir.file("gone"));
    const std::string home = e2e::prompt_for(dir.path());
    const std::string root = e2e::prompt_for("/");
    const std::string lost = support::kPromptEnd;

    const LostCase c =
        row.too_deep ? LostCase{row.name,
                                dir.path(),
                                deep.steps(),
                                {"echo still here", "pwd", "cd " + step, "cd /", "pwd"},
                                {lost, lost, lost, lost, root, root},
                                {"still here\n", "Error getcwd\n", "Error getcwd\n", "", "/\n"},
                                4}
                     : LostCase{row.name,
                                dir.file("gone"),
                                {},
                                {"/bin/rmdir ../gone", "echo still here", "pwd", "cd sub",
                                 "cd " + dir.path(), "pwd"},
                                {gone, gone, gone, gone, gone, home, home},
                                {"", "still here\n", "Error getcwd\n", "Error getcwd\n", "",
                                 dir.path() + "\n"},
                                4};
    SCOPED_TRACE(c.name);
    std::string input;
    for (const std::string &line : c.lines)
        input += line + "\n";
    Launch launch;
    launch.steps = c.steps;
    const Outcome outcome = run_with(c.start, input, launch);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, transcript(c));
    EXPECT_EQ(outcome.err, e2e::repeated("Error getcwd\n", c.lost_prompts));
    EXPECT_EQ(outcome.inherited, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, SoundnessLostWorkingDirectory, ::testing::ValuesIn(kLostRows),
                         e2e::RowName());

}  // namespace
