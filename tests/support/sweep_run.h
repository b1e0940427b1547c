#pragma once

// Running the shell under one of the failure sweeps: one run in a process group of its own with a
// deadline, many runs on a pool of threads, and the functions of the call stacks the sweeps'
// wrappers report.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_files.h"
#include "support/temp_dir.h"

namespace sweep_run {

// How a run of the shell ended.
struct Ending {
    int status = -1;  // exit status; 128 + n when ended by signal n; -1 when it never started
    int signal = 0;   // the signal that ended the shell itself, 0 when it exited
    bool timed_out = false;
};

// Runs `shell` in `dir` with `env` as its whole environment, `input` (a descriptor, closed here)
// as its standard input, and its standard output and error written to the files `out` and `err`.
// The shell starts with nothing but its standard descriptors; at its end, or at `deadline`, it and
// every program it started are killed.
inline Ending run_in_group(const char *shell, const std::string &dir, int input,
                           const std::string &out, const std::string &err,
                           std::vector<std::string> env, std::chrono::duration<double> deadline) {
    Ending ending;
    if (input < 0) return ending;
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(shell), nullptr};

    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int fds[3] = {input, open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                            open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
        for (int fd = 0; fd < 3; ++fd)
            if (fds[fd] < 0 || dup2(fds[fd], fd) < 0) _exit(125);
        close_range(3, ~0U, 0);
        if (chdir(dir.c_str()) != 0) _exit(125);
        signal(SIGPIPE, SIG_DFL);
        execve(shell, argv, envp.data());
        _exit(127);
    }
    close(input);
    if (pid < 0) return ending;
    setpgid(pid, pid);
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Waited for without reaping, so the shell's process id, and with it its group, cannot be
    // taken by another run before the group is killed.
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid)
            break;
        if (std::chrono::steady_clock::now() > until) {
            ending.timed_out = true;
            break;
        }
        usleep(1000);
    }
    // Programs of a line the shell stopped in are not waited for; none may outlive the run.
    kill(-pid, SIGKILL);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) ending.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) {
        ending.status = 128 + WTERMSIG(wstatus);
        ending.signal = WTERMSIG(wstatus);
    }
    return ending;
}

// Runs `work(i)` for every i below `count`, on `workers` threads.
template <typename Work>
void in_parallel(size_t count, unsigned workers, const Work &work) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++)
                work(i);
        });
    }
    for (std::thread &worker : pool)
        worker.join();
}

// A function of a call stack, an inlined one on its own: its name, without its parameters or the
// anonymous namespaces, and the source position of the call it made ("file:line", as addr2line
// gives it).
struct FrameName {
    std::string name;
    std::string position;
};

namespace detail {

inline std::string plain_name(std::string name) {
    const std::string anonymous = "(anonymous namespace)::";
    for (size_t at; (at = name.find(anonymous)) != std::string::npos;)
        name.erase(at, anonymous.size());
    name = name.substr(0, name.find('('));
    if (name == "_start" || name == "??" || name == "__libc_start_main") return "";
    return name;
}

}  // namespace detail

// The functions of the return addresses `offsets` in `binary`, by addr2line, innermost first for
// each (inlined ones included); the start-up code and what addr2line cannot name are left out.
inline std::map<unsigned long, std::vector<FrameName>> frame_names(
    const char *binary, const std::set<unsigned long> &offsets) {
    std::map<unsigned long, std::vector<FrameName>> names;
    support::TempDir scratch("tq-symbols");
    const std::string list = scratch.file("addresses");
    {
        std::ofstream out(list);
        // A return address follows its call; the call itself is one byte before.
        for (unsigned long offset : offsets)
            out << std::hex << "0x" << offset - 1 << "\n";
    }
    const std::string command =
        "addr2line -a -f -i -C -e '" + std::string(binary) + "' < '" + list + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    std::string output;
    char buf[4096];
    for (size_t got; (got = fread(buf, 1, sizeof buf, pipe)) > 0;)
        output.append(buf, got);
    pclose(pipe);
    std::istringstream lines(output);
    std::string line;
    std::vector<FrameName> *frames = nullptr;
    std::string name;
    bool name_line = false;
    while (std::getline(lines, line)) {
        if (line.rfind("0x", 0) == 0) {
            frames = &names[std::stoul(line, nullptr, 16) + 1];
            name_line = true;
            continue;
        }
        // Function names and source positions alternate, innermost function first.
        if (name_line)
            name = detail::plain_name(line);
        else if (frames && !name.empty())
            frames->push_back({name, line});
        name_line = !name_line;
    }
    return names;
}

}  // namespace sweep_run
