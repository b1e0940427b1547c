#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "support/prompt.h"

namespace e2e {

namespace {

using clock_type = std::chrono::steady_clock;

int ms_left(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Base environment of every run, then the options' own entries (replacing same-named ones).
std::vector<std::string> build_env(const Options &options, const std::string &dir) {
    std::vector<std::string> env;
    if (!options.bare_env) env = base_env(dir);
    for (const std::string &entry : options.env) {
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        if (!options.bare_env) {
            for (std::string &existing : env) {
                if (existing.compare(0, key.size() + 1, key + "=") == 0) {
                    existing = entry;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) env.push_back(entry);
    }
    return env;
}

// The system call `pid` sleeps in and its first argument; number -1 while it runs.
struct BlockingCall {
    long number = -1;
    long first_arg = 0;
};

BlockingCall blocking_call(int pid) {
    std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, first_arg;
    BlockingCall call;
    if (!(syscall_file >> number >> first_arg) || number == "running") return call;
    call.number = std::strtol(number.c_str(), nullptr, 10);
    call.first_arg = std::strtol(first_arg.c_str(), nullptr, 16);
    return call;
}

// The shell sits in read() on descriptor `fd` (any descriptor when fd is -1) and has consumed
// everything written to its input pipe.
bool waits_in_read(int pid, int input_fd, int fd) {
    if (input_fd >= 0) {
        int pending = 0;
        if (ioctl(input_fd, FIONREAD, &pending) == 0 && pending > 0) return false;
    }
    const BlockingCall call = blocking_call(pid);
    // read(fd, ...) as the line reader does; pselect6 or select(nfds, ...) as Readline does while
    // it waits for a key, watching descriptors below nfds.
    if (call.number == kRead) return fd < 0 || call.first_arg == fd;
    if (call.number == kPselect6 || call.number == kSelect)
        return fd < 0 || call.first_arg == fd + 1;
    return false;
}

std::vector<std::string> open_fds(int pid) {
    std::vector<std::string> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
        fds.push_back(entry.path().filename().string() + " -> " + target.string());
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Valgrind keeps its own descriptors just above the limit it shows the program, and needs room
// between that limit and the hard one to do so.
constexpr int kValgrindDefaultFds = 1024;
constexpr int kValgrindRoom = 64;

// The descriptor limit the shell sees under Valgrind: `max_fds`, or a common default.
int valgrind_fd_limit(int max_fds) {
    if (max_fds > 0) return max_fds;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max == RLIM_INFINITY)
        return kValgrindDefaultFds;
    const long room = static_cast<long>(limit.rlim_max) - kValgrindRoom;
    return static_cast<int>(std::min<long>(kValgrindDefaultFds, room));
}

// Descriptors from `first_foreign` up belong to a tool running the shell, not to the shell.
bool only_standard_fds(const std::vector<std::string> &fds, int first_foreign) {
    for (const std::string &fd : fds) {
        const int number = std::atoi(fd.c_str());
        if (number > 2 && number < first_foreign) return false;
    }
    return true;
}

// Valgrind adds VALGRIND_LAUNCHER and its LD_PRELOAD to the environment the shell imports;
// listings of the environment would show them, so under Valgrind those lines are taken out.
void drop_lines_with(std::string &text, const std::string &needle) {
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (std::string_view(text).substr(start, end - start).find(needle) == std::string::npos)
            kept.append(text, start, end - start);
        start = end;
    }
    text = kept;
}

// Valgrind reports on the shell's standard error, each line marked "==<pid>== ", possibly right
// after output of the shell's that has no newline. Takes every marked line out of `text` and
// returns them.
std::string take_valgrind_report(std::string &text) {
    static const std::regex mark("==[0-9]+== ");
    std::string report;
    std::string kept;
    size_t pos = 0;
    std::smatch found;
    while (std::regex_search(text.cbegin() + static_cast<std::ptrdiff_t>(pos), text.cend(), found,
                             mark)) {
        const size_t at = pos + static_cast<size_t>(found.position(0));
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        kept.append(text, pos, at - pos);
        report.append(text, at, end - at);
        pos = end;
    }
    kept.append(text, pos, std::string::npos);
    text = kept;
    return report;
}

// The shell sleeps in a system call (waiting for a key, a here-document line or a child), not in
// the middle of drawing its line.
bool blocked_in_call(int pid) {
    const long number = blocking_call(pid).number;
    return number == kRead || number == kSelect || number == kPoll || number == kWait4 ||
           number == kPselect6 || number == kPpoll;
}

// Debian's valgrind is a script that adds variables of its own to the environment; its real
// program does not.
std::string valgrind_program() {
    return access("/usr/bin/valgrind.bin", X_OK) == 0 ? "/usr/bin/valgrind.bin"
                                                      : "/usr/bin/valgrind";
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

namespace detail {

// What a run of the shell needs besides its working directory: the descriptor report of the
// programs it starts, and Valgrind's setup.
struct RunSupport {
    TempDir private_dir;
    // Descriptor limit asked for the shell; 0 leaves it alone.
    int max_fds = 0;

    std::string fd_report() const { return private_dir.file("fd-report"); }

    // The command line and the environment additions of one run.
    std::vector<std::string> command(const std::string &shell) const {
        if (!under_valgrind()) return {shell};
        return {"valgrind", "-q",
                // Any other descriptor for the log would stay open beside Valgrind's own copy
                // and reach every program the shell starts.
                "--log-fd=2", "--leak-check=full", "--show-leak-kinds=definite,indirect",
                "--errors-for-leak-kinds=definite,indirect",
                "--suppressions=" TQ_SOURCE_DIR "/tests/sanitizer/valgrind.supp", shell};
    }

    // In the child, before exec: the limit leaves Valgrind its room above the one the shell sees.
    void prepare_child() const {
        if (!under_valgrind()) return;
        const rlim_t limit_fds = static_cast<rlim_t>(valgrind_fd_limit(max_fds));
        struct rlimit limit = {limit_fds, limit_fds + kValgrindRoom};
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    // First descriptor that is not the shell's own: Valgrind's range under Valgrind.
    int first_foreign_fd() const {
        return under_valgrind() ? valgrind_fd_limit(max_fds) : std::numeric_limits<int>::max();
    }

    void add_env(std::vector<std::string> &env, const Options &options,
                 const std::string &shell) const {
        if (options.bare_env || under_valgrind()) return;
        for (std::string &entry : fd_check_env(fd_report(), shell))
            env.push_back(std::move(entry));
    }

    // Reports descriptors leaked into started programs and Valgrind's findings, taken out of the
    // output that carried them.
    void check(std::string &valgrind_output) const {
        const std::string leaked = read_file(fd_report());
        if (!leaked.empty())
            ADD_FAILURE() << "a started program inherited descriptors from the shell:\n" << leaked;
        if (!under_valgrind()) return;
        const std::string report = take_valgrind_report(valgrind_output);
        if (!report.empty()) ADD_FAILURE() << "valgrind:\n" << report;
    }
};

}  // namespace detail

using detail::RunSupport;

long sleeping_in(int pid) {
    return blocking_call(pid).number;
}

int scaled_timeout(int timeout_ms) {
    return under_valgrind() ? timeout_ms * 10 : timeout_ms;
}

bool wait_until_in(int pid, long number) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(scaled_timeout(5000));
    while (clock_type::now() < deadline) {
        if (sleeping_in(pid) == number) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int child_running(int pid, const std::string &program) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(scaled_timeout(5000));
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    while (clock_type::now() < deadline) {
        std::ifstream children(task + "/children");
        int child = -1;
        if (children >> child) {
            std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
            std::string argv0;
            std::getline(cmdline, argv0, '\0');
            if (argv0 == program) return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

std::vector<std::string> base_env(const std::string &home) {
    return {"PATH=/usr/bin:/bin", "HOME=" + home, "TERM=dumb", "COLUMNS=100000", "LINES=50"};
}

std::vector<std::string> fd_check_env(const std::string &report, const std::string &shell) {
    // The preloaded check compares its parent's executable, a resolved path, with this one.
    return {"LD_PRELOAD=" TQ_FDCHECK_PATH, "TQ_FD_CHECK=" + report + "|" + real_path(shell)};
}

std::vector<char *> as_argv(std::vector<std::string> &strings) {
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

bool drain(int fd, std::string &sink) {
    char buf[65536];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0) {
            sink.append(buf, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

int status_of(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

bool under_valgrind() {
    const char *setting = std::getenv("TQ_E2E_VALGRIND");
    return setting && *setting && std::strcmp(setting, "0") != 0;
}

const char *shell_path() {
    const char *from_env = std::getenv("TARVOLINE");
    return from_env && *from_env ? from_env : TQ_SHELL_PATH;
}

const char *feed_name(Options::Stdin kind) {
    return kind == Options::Stdin::pipe ? "through a pipe" : "from a file";
}

void PrintTo(const LineCase &c, std::ostream *out) {
    *out << c.name;
}

std::string case_name(const char *name) {
    std::string joined;
    bool word_start = true;
    for (const char *at = name; *at; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (!std::isalnum(c)) {
            word_start = true;
            continue;
        }
        joined += word_start ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
        word_start = false;
    }
    return joined.empty() ? "Unnamed" : joined;
}

std::string prompt_for(const std::string &dir) {
    return support::prompt_for(dir);
}

std::string transcript(const std::string &prompt, const std::vector<std::string> &lines,
                       const std::vector<std::string> &outputs) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += prompt + lines[i] + "\n";
        if (i < outputs.size()) out += outputs[i];
    }
    return out + prompt;
}

std::string command_output(const Result &result, const std::string &input) {
    std::string out = result.out;
    size_t pos = 0;
    std::istringstream lines(input);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string echo = result.prompt + line + "\n";
        const size_t found = out.find(echo, pos);
        if (found == std::string::npos) continue;
        out.erase(found, echo.size());
        pos = found;
    }
    if (out.ends_with(result.prompt)) out.erase(out.size() - result.prompt.size());
    return out;
}

void check_run(const std::string &input, const Options &options, const std::string &out,
               const std::string &err, int status) {
    const Result result = run(input, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(command_output(result, input), out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, status);
}

void check_line_case(const LineCase &c, const Options &options) {
    check_run(c.input, options, with_dir(c.out, options.cwd), c.err, c.status);
}

std::string visible(const std::string &bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

std::string repeated(const std::string &text, size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

namespace {

// One run of the shell on pipes: its process and the runner's ends of its descriptors.
struct PipeRun {
    pid_t pid = -1;
    int in_fd = -1;   // write end of the input pipe; -1 when the input is a file, or once closed
    int out_fd = -1;  // read end of standard output
    int err_fd = -1;  // read end of standard error; -1 when it shares standard output's pipe
};

// Phase 1: opens standard input (a pipe, the input written to a file, or options.input_path),
// makes the output pipes and starts the shell in `dir`, alone in its process group. False after
// reporting why it could not.
bool start_on_pipes(const std::string &input, const Options &options, const std::string &dir,
                    RunSupport &support, PipeRun &run) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    const std::string shell = shell_path();
    std::vector<std::string> env = build_env(options, dir);
    support.add_env(env, options, shell);
    std::vector<std::string> args = support.command(shell);
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char *> envp = as_argv(env);
    std::vector<char *> argv = as_argv(args);
    const std::string program = under_valgrind() ? valgrind_program() : shell;

    // A regular file or another path on standard input is opened before the fork; the pipe is
    // then left unused and closed at once.
    int in_file = -1;
    if (options.stdin_kind != Options::Stdin::pipe) {
        std::string path = options.input_path;
        if (options.stdin_kind == Options::Stdin::file) {
            path = support.private_dir.file("input");
            support.private_dir.write("input", input);
        }
        in_file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_file < 0) ADD_FAILURE() << path << ": " << std::strerror(errno);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(in_file >= 0 ? in_file : in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(options.merge_stderr ? out_pipe[1] : err_pipe[1], 2);
        // The shell starts with nothing but its standard descriptors, whatever the runner holds.
        close_range(3, ~0U, 0);
        support.prepare_child();
        if (chdir(dir.c_str()) != 0) _exit(125);
        if (options.max_fds > 0 && !under_valgrind()) {
            struct rlimit limit = {static_cast<rlim_t>(options.max_fds),
                                   static_cast<rlim_t>(options.max_fds)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (options.file_size_limit >= 0) {
            const rlim_t bytes = static_cast<rlim_t>(options.file_size_limit);
            struct rlimit limit = {bytes, bytes};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        if (in_file >= 0) close(in_file);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return false;
    }
    setpgid(pid, pid);
    run.pid = pid;
    run.in_fd = in_pipe[1];
    if (in_file >= 0) {
        close(in_file);
        close(run.in_fd);
        run.in_fd = -1;
    } else {
        set_nonblocking(run.in_fd);
    }
    run.out_fd = out_pipe[0];
    set_nonblocking(run.out_fd);
    if (options.merge_stderr) {
        close(err_pipe[0]);
    } else {
        run.err_fd = err_pipe[0];
        set_nonblocking(run.err_fd);
    }
    return true;
}

// Phase 2: writes the input (when paced, the next line only once the shell waits for input
// again) and collects what the shell writes, until the shell has ended and nothing holds its
// output any more, or the deadline. Fills the result's output, error, `timed_out`, `outlived`
// and `fds_at_prompt`; the shell's process group is killed at the end. The wait status.
int pump(const std::string &input, const Options &options, PipeRun &run, Result &result) {
    const auto deadline =
        clock_type::now() + std::chrono::milliseconds(scaled_timeout(options.timeout_ms));
    size_t written = 0;
    size_t release_to = options.paced ? 0 : input.size();  // input the shell may have so far
    bool out_open = true, err_open = run.err_fd >= 0;
    bool exited = false;
    int wstatus = 0;
    auto exited_at = clock_type::time_point::max();

    while (true) {
        // Seen ended but not waited for yet: until the group is killed below, its number stays the
        // shell's and cannot go to a process of another test.
        siginfo_t ended = {};
        if (!exited &&
            waitid(P_PID, static_cast<id_t>(run.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == run.pid) {
            exited = true;
            exited_at = clock_type::now();
        }
        if (exited && !out_open && !err_open) break;
        if (exited && clock_type::now() - exited_at > std::chrono::milliseconds(1500)) {
            result.outlived = true;
            break;
        }
        if (ms_left(deadline) == 0) {
            result.timed_out = true;
            break;
        }
        // Hand over the next line once the shell waits for input again.
        if (run.in_fd >= 0 && written == release_to && release_to < input.size() &&
            (written == 0 || waits_in_read(run.pid, run.in_fd, -1))) {
            const size_t newline = input.find('\n', release_to);
            release_to = newline == std::string::npos ? input.size() : newline + 1;
        }
        if (run.in_fd >= 0 && written < release_to) {
            const ssize_t put = write(run.in_fd, input.data() + written, release_to - written);
            if (put > 0)
                written += static_cast<size_t>(put);
            else if (put < 0 && errno == EPIPE) {
                close(run.in_fd);
                run.in_fd = -1;
            }
        }
        if (run.in_fd >= 0 && written == input.size() &&
            (options.close_input_when_written || waits_in_read(run.pid, run.in_fd, -1))) {
            // Everything is consumed and the shell waits for more: look at what it holds.
            if (!options.close_input_when_written && waits_in_read(run.pid, run.in_fd, 0))
                result.fds_at_prompt = open_fds(run.pid);
            close(run.in_fd);
            run.in_fd = -1;
        }
        struct pollfd fds[3];
        nfds_t count = 0;
        if (out_open) fds[count++] = {run.out_fd, POLLIN, 0};
        if (err_open) fds[count++] = {run.err_fd, POLLIN, 0};
        const bool want_write = run.in_fd >= 0 && written < release_to;
        if (want_write) fds[count++] = {run.in_fd, POLLOUT, 0};
        poll(fds, count, exited || run.in_fd >= 0 ? 10 : 50);
        if (out_open) out_open = drain(run.out_fd, result.out);
        if (err_open) err_open = drain(run.err_fd, result.err);
    }
    if (run.in_fd >= 0) close(run.in_fd);
    kill(-run.pid, SIGKILL);
    waitpid(run.pid, &wstatus, 0);
    if (out_open) drain(run.out_fd, result.out);
    if (err_open) drain(run.err_fd, result.err);
    close(run.out_fd);
    if (run.err_fd >= 0) close(run.err_fd);
    return wstatus;
}

// Phase 3: what Valgrind added to the output goes, then the checks every run makes: Valgrind's
// report, the descriptors the shell held at its last prompt, the sanitizers' reports.
void check_ending(const Options &options, RunSupport &support, Result &result) {
    if (under_valgrind()) {
        drop_lines_with(result.out, "VALGRIND_LAUNCHER=");
        drop_lines_with(result.out, "/vgpreload_");
    }
    support.check(options.merge_stderr ? result.out : result.err);
    if (options.check_fds && !result.fds_at_prompt.empty() &&
        !only_standard_fds(result.fds_at_prompt, support.first_foreign_fd())) {
        std::string listing;
        for (const std::string &fd : result.fds_at_prompt)
            listing += "\n  " + fd;
        ADD_FAILURE() << "the shell holds more than its standard descriptors at the prompt:"
                      << listing;
    }
    for (const char *mark : kSanitizerMarks) {
        if (result.err.find(mark) != std::string::npos) {
            ADD_FAILURE() << "sanitizer report:\n" << result.err;
            break;
        }
    }
}

}  // namespace

Result run(const std::string &input, const Options &options) {
    signal(SIGPIPE, SIG_IGN);
    Result result;
    TempDir scratch;
    const std::string dir = options.cwd.empty() ? scratch.path() : real_path(options.cwd);
    result.prompt = prompt_for(dir);
    RunSupport support;
    support.max_fds = options.max_fds;
    PipeRun shell;
    if (!start_on_pipes(input, options, dir, support, shell)) return result;
    const int wstatus = pump(input, options, shell, result);
    result.status = result.timed_out ? -1 : status_of(wstatus);
    check_ending(options, support, result);
    return result;
}

int start_shell_on(int in, const std::string &dir) {
    const std::string shell = shell_path();
    RunSupport support;
    std::vector<std::string> env = base_env(dir);
    std::vector<std::string> args = support.command(shell);
    std::vector<char *> envp = as_argv(env);
    std::vector<char *> argv = as_argv(args);
    const std::string program = under_valgrind() ? valgrind_program() : shell;
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(dir.c_str()) != 0) _exit(125);
        const int out = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        close_range(3, ~0U, 0);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    return pid;
}

int wait_for_end(int pid, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(scaled_timeout(timeout_ms));
    int wstatus = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &wstatus, WNOHANG)) == 0 && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (waited == pid) return status_of(wstatus);
    kill(-pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    return -1;
}

PtySession::PtySession(const Options &options) {
    signal(SIGPIPE, SIG_IGN);
    if (options.cwd.empty()) {
        owned_dir_ = std::make_unique<TempDir>();
        dir_holder_ = owned_dir_->path();
    } else {
        dir_holder_ = real_path(options.cwd);
    }
    prompt_ = prompt_for(dir_holder_);
    const std::string shell = shell_path();
    support_ = std::make_unique<RunSupport>();
    std::vector<std::string> env = build_env(options, dir_holder_);
    support_->add_env(env, options, shell);
    std::vector<std::string> args = support_->command(shell);
    std::vector<char *> envp = as_argv(env);
    std::vector<char *> argv = as_argv(args);
    const std::string program = under_valgrind() ? valgrind_program() : shell;
    struct winsize size = {};
    size.ws_row = 50;
    size.ws_col = 500;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        // A terminal throws away output still in flight when it sees Ctrl-C or Ctrl-\; the
        // tests read everything the shell wrote, so that flush is turned off.
        struct termios mode;
        if (tcgetattr(0, &mode) == 0) {
            mode.c_lflag |= NOFLSH;
            tcsetattr(0, TCSANOW, &mode);
        }
        if (chdir(dir_holder_.c_str()) != 0) _exit(125);
        close_range(3, ~0U, 0);
        support_->prepare_child();
        signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    set_nonblocking(master_);
}

PtySession::~PtySession() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    } else if (exited_) {
        support_->check(output_);
    }
    if (master_ >= 0) close(master_);
}

bool PtySession::send(const std::string &bytes) {
    // A key that raises a signal is sent once the shell waits, as a person's key press arrives:
    // one landing while Readline is still drawing the line interrupts that drawing, which the
    // handler then mixes with its own output.
    if (!bytes.empty() && (bytes[0] == '\x03' || bytes[0] == '\x1c')) {
        const auto idle_deadline =
            clock_type::now() + std::chrono::milliseconds(scaled_timeout(2000));
        while (!blocked_in_call(pid_) && ms_left(idle_deadline) > 0)
            pump(5);
    }
    // The shell takes the bytes as fast as it reads them, under Valgrind on a loaded machine some
    // kilobytes a second: the deadline runs from the last byte it took, not from the first. A
    // send that gave up silently left the test waiting for the echo of bytes never sent.
    size_t done = 0;
    const auto patience = std::chrono::milliseconds(scaled_timeout(5000));
    auto deadline = clock_type::now() + patience;
    while (done < bytes.size()) {
        const ssize_t put = write(master_, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            deadline = clock_type::now() + patience;
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
            ADD_FAILURE() << "writing to the terminal: " << std::strerror(errno);
            return false;
        }
        if (ms_left(deadline) == 0) {
            ADD_FAILURE() << "the shell took " << done << " of " << bytes.size()
                          << " bytes and then nothing for " << patience.count() << " ms";
            return false;
        }
        pump(10);
    }
    return true;
}

bool PtySession::pump(int timeout_ms) {
    struct pollfd pfd = {master_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    char buf[65536];
    const ssize_t got = read(master_, buf, sizeof buf);
    if (got <= 0) return false;
    output_.append(buf, static_cast<size_t>(got));
    return true;
}

bool PtySession::expect(const std::string &needle, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(scaled_timeout(timeout_ms));
    for (;;) {
        const size_t found = output_.find(needle, consumed_);
        if (found != std::string::npos) {
            consumed_ = found + needle.size();
            return true;
        }
        if (ms_left(deadline) == 0) return false;
        pump(ms_left(deadline) < 50 ? ms_left(deadline) : 50);
    }
}

std::string PtySession::pending(int quiet_ms) {
    while (pump(quiet_ms)) {
    }
    std::string rest = output_.substr(consumed_);
    consumed_ = output_.size();
    return rest;
}

int PtySession::wait_exit(int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(scaled_timeout(timeout_ms));
    while (!exited_) {
        int wstatus = 0;
        if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status_of(wstatus);
            // What the shell wrote just before it ended may still wait in the terminal.
            while (pump(50)) {
            }
            break;
        }
        if (ms_left(deadline) == 0) return -1;
        pump(20);
    }
    return status_;
}

}  // namespace e2e
