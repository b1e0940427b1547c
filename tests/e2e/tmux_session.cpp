#include "tmux_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace e2e {

namespace {

using clock_type = std::chrono::steady_clock;

// tmux's own terminal type, the one it tells programs in its panes by default.
constexpr const char *kTerm = "screen";
// A tmux client only talks to its server; anything slower than this is a hung server.
constexpr int kClientTimeoutMs = 10000;
constexpr int kPollMs = 10;

int ms_left(clock_type::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

clock_type::time_point deadline_in(int timeout_ms) {
    return clock_type::now() + std::chrono::milliseconds(scaled_timeout(timeout_ms));
}

void pause_a_moment() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
}

std::string find_tmux() {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/tmux";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

const std::string &tmux_program() {
    static const std::string program = find_tmux();
    return program;
}

// `env` with `entry` in it, replacing an entry of the same name.
void set_entry(std::vector<std::string> &env, const std::string &entry) {
    const std::string key = entry.substr(0, entry.find('=') + 1);
    for (std::string &existing : env) {
        if (existing.compare(0, key.size(), key) == 0) {
            existing = entry;
            return;
        }
    }
    env.push_back(entry);
}

// `word` quoted for sh.
std::string sh_quoted(const std::string &word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

struct ClientRun {
    int status = -1;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs `program` with `args` and `env`, stdin on /dev/null, and collects what it writes.
ClientRun run_client(const std::string &program, std::vector<std::string> args,
                     std::vector<std::string> env) {
    ClientRun run;
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return run;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return run;
    }
    args.insert(args.begin(), program);
    std::vector<char *> argv = as_argv(args);
    std::vector<char *> envp = as_argv(env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The server this client may start must not hold anything of the test program's.
        close_range(3, ~0U, 0);
        signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return run;
    }
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    const auto deadline = clock_type::now() + std::chrono::milliseconds(kClientTimeoutMs);
    bool out_open = true, err_open = true, exited = false;
    int wstatus = 0;
    while (out_open || err_open || !exited) {
        if (!exited && waitpid(pid, &wstatus, WNOHANG) == pid) exited = true;
        if (ms_left(deadline) == 0) {
            run.timed_out = true;
            break;
        }
        struct pollfd fds[2];
        nfds_t count = 0;
        if (out_open) fds[count++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[count++] = {err_pipe[0], POLLIN, 0};
        if (count > 0)
            poll(fds, count, kPollMs);
        else
            pause_a_moment();
        if (out_open) out_open = drain(out_pipe[0], run.out);
        if (err_open) err_open = drain(err_pipe[0], run.err);
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (!run.timed_out) run.status = status_of(wstatus);
    return run;
}

// `pid` and every process below it.
void add_tree(int pid, std::vector<int> &pids) {
    pids.push_back(pid);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream children(task.path() / "children");
        int child = 0;
        while (children >> child)
            add_tree(child, pids);
    }
}

std::string command_name(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The state letter of /proc/PID/stat; 0 when there is no such process.
char process_state(int pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    std::getline(stat_file, content);
    const size_t name_end = content.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= content.size() ? 0
                                                                           : content[name_end + 2];
}

// Running, or stopped: not gone and not a zombie (the server's zombie may wait a while for its
// new parent to collect it).
bool alive(int pid) {
    if (pid <= 0) return false;
    const char state = process_state(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

bool is_tmux(int pid) {
    return alive(pid) && command_name(pid).starts_with("tmux");
}

// The program Valgrind really runs: Debian's valgrind is a script that adds variables of its own
// to the environment.
std::string valgrind_program() {
    return access("/usr/bin/valgrind.bin", X_OK) == 0 ? "/usr/bin/valgrind.bin"
                                                      : "/usr/bin/valgrind";
}

}  // namespace

std::string TmuxScreen::describe() const {
    std::ostringstream text;
    text << "screen " << width << " wide, cursor at column " << cursor_x << " of row " << cursor_y
         << ":\n";
    size_t last = rows.size();
    while (last > 0 && rows[last - 1].empty() && static_cast<int>(last - 1) > cursor_y)
        --last;
    for (size_t row = 0; row < last; ++row) {
        text << (static_cast<int>(row) == cursor_y ? " >" : "  ") << (row < 10 ? " " : "") << row
             << " |" << rows[row] << "|\n";
    }
    return text.str();
}

TmuxSession::TmuxSession(const TmuxOptions &options)
    : scratch_(std::make_unique<TempDir>()), columns_(options.columns), rows_(options.rows) {
    signal(SIGPIPE, SIG_IGN);
    if (options.cwd.empty()) {
        owned_dir_ = std::make_unique<TempDir>();
        dir_ = owned_dir_->path();
    } else {
        char resolved[PATH_MAX];
        dir_ = realpath(options.cwd.c_str(), resolved) ? resolved : options.cwd;
    }
    prompt_ = prompt_for(dir_);
    socket_ = scratch_->file("socket");
    if (tmux_program().empty()) {
        ADD_FAILURE() << "no tmux on PATH (scripts/check-deps tests installs it)";
        return;
    }

    // The environment of the other runs, but the size comes from the terminal itself.
    std::vector<std::string> env;
    for (const std::string &entry : base_env(dir_)) {
        if (entry.starts_with("COLUMNS=") || entry.starts_with("LINES=")) continue;
        env.push_back(entry);
    }
    set_entry(env, std::string("TERM=") + kTerm);
    if (options.inputrc.empty()) {
        set_entry(env, "INPUTRC=/dev/null");
    } else {
        scratch_->write("inputrc", options.inputrc);
        set_entry(env, "INPUTRC=" + scratch_->file("inputrc"));
    }
    set_entry(env, "LC_ALL=C");
    if (options.shell.empty() && !under_valgrind()) {
        for (const std::string &entry : fd_check_env(scratch_->file("fd-report"), shell_path()))
            set_entry(env, entry);
    }
    runs_under_valgrind_ = options.shell.empty() && under_valgrind();
    std::vector<std::string> shell = options.shell.empty() ? shell_argv() : options.shell;
    std::vector<std::string> program = shell;
    if (!options.outer.empty()) {
        std::string launcher = "#!/bin/sh\nexec";
        for (const std::string &word : shell)
            launcher += " " + sh_quoted(word);
        scratch_->write("shell", launcher + "\n", 0755);
        set_entry(env, "TQ_SHELL=" + scratch_->file("shell"));
        program = options.outer;
    }
    for (const std::string &entry : options.env)
        set_entry(env, entry);

    const std::string width = std::to_string(columns_), height = std::to_string(rows_);
    // The program gets exactly `env`, nothing of the server's environment.
    std::vector<std::string> new_session = {"new-session", "-d", "-x", width,          "-y",
                                            height,        "-c", dir_, "/usr/bin/env", "-i"};
    new_session.insert(new_session.end(), env.begin(), env.end());
    new_session.insert(new_session.end(), program.begin(), program.end());
    const std::vector<std::vector<std::string>> commands = {
        {"start-server"},
        // The pane stays after its program ends, to tell its status.
        {"set-option", "-g", "remain-on-exit", "on"},
        // Every row of the window is the pane's.
        {"set-option", "-g", "status", "off"},
        {"set-option", "-g", "default-terminal", kTerm},
        new_session,
    };
    std::vector<std::string> args;
    for (const std::vector<std::string> &command : commands) {
        if (!args.empty()) args.push_back(";");
        args.insert(args.end(), command.begin(), command.end());
    }
    if (!tmux(args)) return;
    std::string ids;
    if (!tmux({"display-message", "-p", "#{pid} #{pane_pid} #{pane_tty}"}, &ids)) return;
    std::istringstream fields(ids);
    fields >> server_pid_ >> pane_pid_ >> pane_tty_;
    started_ = server_pid_ > 0 && pane_pid_ > 0;
    if (!started_) ADD_FAILURE() << "tmux did not tell its server and pane: " << ids;
}

TmuxSession::~TmuxSession() {
    if (!socket_.empty() && (started_ || alive(server_pid_))) {
        std::string dead;
        if (!exited_ && tmux({"display-message", "-p", "#{pane_dead}"}, &dead) &&
            dead.starts_with("0")) {
            // Still running: a hung shell, or one the case gave up on. Nothing of it may outlive
            // the case, a stopped job included.
            for (const int pid : pane_processes())
                kill(pid, SIGKILL);
        }
        tmux({"kill-server"});
        const auto deadline = clock_type::now() + std::chrono::seconds(2);
        while (alive(server_pid_) && ms_left(deadline) > 0)
            pause_a_moment();
        if (is_tmux(server_pid_)) kill(server_pid_, SIGKILL);
    }
    const std::string leaked = read_file(scratch_->file("fd-report"));
    if (!leaked.empty())
        ADD_FAILURE() << "a started program inherited descriptors from the shell:\n" << leaked;
    // Valgrind reports when the shell ends; one killed at the end of a failed case says nothing
    // worth reading.
    if (exited_ && runs_under_valgrind_) {
        std::error_code ec;
        bool found = false;
        for (const auto &entry : std::filesystem::directory_iterator(scratch_->path(), ec)) {
            if (!entry.path().filename().string().starts_with("valgrind-")) continue;
            found = true;
            const std::string report = read_file(entry.path().string());
            if (!report.empty()) ADD_FAILURE() << "valgrind:\n" << report;
        }
        // Valgrind makes the file as it starts, empty while it has nothing to say.
        if (!found) ADD_FAILURE() << "no report of Valgrind's: the shell did not run under it";
    }
}

bool TmuxSession::tmux(const std::vector<std::string> &args, std::string *out) {
    std::vector<std::string> full = {"-S", socket_, "-f", "/dev/null"};
    full.insert(full.end(), args.begin(), args.end());
    // The server takes its environment from the first client; the pane gets its own through env.
    const ClientRun run = run_client(
        tmux_program(), full,
        {"PATH=/usr/bin:/bin", "HOME=" + scratch_->path(), std::string("TERM=") + kTerm});
    if (out) *out = run.out;
    if (run.timed_out) {
        ADD_FAILURE() << "tmux " << args.front() << " did not end within " << kClientTimeoutMs
                      << " ms";
        return false;
    }
    if (run.status != 0) {
        ADD_FAILURE() << "tmux " << args.front() << " failed with status " << run.status << ": "
                      << run.err;
        return false;
    }
    return true;
}

std::vector<std::string> TmuxSession::shell_argv() const {
    if (!under_valgrind()) return {shell_path()};
    // A file of its own for the report: on the pane it would be part of the screen.
    return {valgrind_program(),
            "-q",
            "--log-file=" + scratch_->file("valgrind-%p.log"),
            "--leak-check=full",
            "--show-leak-kinds=definite,indirect",
            "--errors-for-leak-kinds=definite,indirect",
            "--suppressions=" TQ_SOURCE_DIR "/tests/sanitizer/valgrind.supp",
            shell_path()};
}

std::vector<int> TmuxSession::pane_processes() const {
    std::vector<int> pids;
    if (alive(pane_pid_)) add_tree(pane_pid_, pids);
    return pids;
}

void TmuxSession::type(const std::string &text) {
    if (started_) tmux({"send-keys", "-l", text});
}

void TmuxSession::keys(const std::string &names) {
    if (!started_) return;
    std::vector<std::string> args = {"send-keys"};
    std::istringstream words(names);
    std::string name;
    while (words >> name)
        args.push_back(name);
    tmux(args);
}

void TmuxSession::paste(const std::string &text) {
    paste_with(text, false);
}

void TmuxSession::paste_bracketed(const std::string &text) {
    paste_with(text, true);
}

void TmuxSession::paste_with(const std::string &text, bool bracketed) {
    if (!started_) return;
    scratch_->write("paste", text);
    // paste-buffer turns each newline into a carriage return, as a terminal does; with -p it
    // brackets the paste when the pane's program asked for that.
    std::vector<std::string> args = {
        "load-buffer", "-b",       "tq-paste", scratch_->file("paste"), ";", "paste-buffer",
        "-b",          "tq-paste", "-d"};
    if (bracketed) args.push_back("-p");
    tmux(args);
}

void TmuxSession::send_signal(int sig) {
    if (started_ && alive(pane_pid_)) kill(pane_pid_, sig);
}

bool TmuxSession::resize(int columns, int rows) {
    if (!started_) return false;
    if (!tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)}))
        return false;
    columns_ = columns;
    rows_ = rows;
    // tmux may hold a resize back for a while before it tells the pane's terminal.
    const auto deadline = deadline_in(5000);
    for (;;) {
        const int fd = open(pane_tty_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct winsize size = {};
        const bool got = fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0;
        if (fd >= 0) close(fd);
        if (got && size.ws_col == columns && size.ws_row == rows) return true;
        if (ms_left(deadline) == 0) {
            ADD_FAILURE() << "the pane's terminal is still " << size.ws_col << "x" << size.ws_row
                          << ", not " << columns << "x" << rows;
            return false;
        }
        pause_a_moment();
    }
}

TmuxScreen TmuxSession::screen() {
    TmuxScreen screen;
    std::string out;
    if (!started_ || !tmux({"capture-pane", "-p", ";", "display-message", "-p",
                            "#{cursor_x} #{cursor_y} #{pane_width} #{pane_height}"},
                           &out))
        return screen;
    // The rows, then the line of the figures.
    if (out.ends_with('\n')) out.pop_back();
    const size_t figures_at = out.rfind('\n');
    std::istringstream figures(out.substr(figures_at == std::string::npos ? 0 : figures_at + 1));
    int height = 0;
    figures >> screen.cursor_x >> screen.cursor_y >> screen.width >> height;
    std::istringstream rows(figures_at == std::string::npos ? "" : out.substr(0, figures_at));
    std::string row;
    while (static_cast<int>(screen.rows.size()) < height && std::getline(rows, row)) {
        row.erase(row.find_last_not_of(' ') + 1);
        screen.rows.push_back(row);
    }
    screen.rows.resize(static_cast<size_t>(height));
    return screen;
}

bool TmuxSession::wait_for(const std::function<bool(const TmuxScreen &)> &holds, int timeout_ms,
                           TmuxScreen *last) {
    const auto deadline = deadline_in(timeout_ms);
    for (;;) {
        TmuxScreen now = screen();
        const bool held = started_ && holds(now);
        if (last) *last = std::move(now);
        if (held) return true;
        if (!started_ || ms_left(deadline) == 0) return false;
        pause_a_moment();
    }
}

bool TmuxSession::wait_for_program(const std::string &name, int timeout_ms) {
    const auto deadline = deadline_in(timeout_ms);
    while (started_) {
        for (const int pid : pane_processes()) {
            if (command_name(pid) == name) return true;
        }
        if (ms_left(deadline) == 0) return false;
        pause_a_moment();
    }
    return false;
}

int TmuxSession::wait_exit(int timeout_ms) {
    const auto deadline = deadline_in(timeout_ms);
    auto nudged_at = clock_type::now();
    while (started_) {
        std::string out;
        // The status is empty when a signal ended the program, and the signal empty otherwise.
        if (!tmux({"display-message", "-p", "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}"},
                  &out))
            return -1;
        std::istringstream fields(out);
        std::string dead, status, sig;
        std::getline(fields, dead, ':');
        std::getline(fields, status, ':');
        std::getline(fields, sig);
        if (dead == "1" && !(status.empty() && sig.empty())) {
            exited_ = true;
            return status.empty() ? 128 + std::atoi(sig.c_str()) : std::atoi(status.c_str());
        }
        // The pane's terminal closed, but no status yet. When the terminal closes, tmux runs its
        // utmp helper with SIGCHLD at its default action, and the SIGCHLD of the program, which
        // ends a moment after closing its terminal, can land then and be lost: the program stays
        // a zombie nobody collects. A SIGCHLD from here makes the server collect it.
        if (dead == "1" && clock_type::now() - nudged_at >= std::chrono::milliseconds(100) &&
            is_tmux(server_pid_)) {
            kill(server_pid_, SIGCHLD);
            nudged_at = clock_type::now();
        }
        if (ms_left(deadline) == 0) return -1;
        pause_a_moment();
    }
    return -1;
}

}  // namespace e2e
