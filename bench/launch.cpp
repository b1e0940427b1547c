// Starts one contender and reports its wall time, peak resident memory, status, processor time
// (its own and its children's) and whether all of its input reached it, as one line
// "SECONDS MAX_RSS_KIB STATUS TIMED_OUT CPU_SECONDS FED" on standard output.
//
// usage: tarvoline_bench_launch LIMIT_SECONDS FEED INPUT OUT ERR DIR PROGRAM [ARG...]
//
// FEED is "file" (INPUT is opened as the contender's standard input) or "pipe" (a feeder process
// writes INPUT into a pipe that is the contender's standard input; its time is not counted).
//
// A separate, statically linked program because the peak memory wait4 reports includes what the
// process held before its exec: started from the runner it would be the runner's.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace {

double now() {
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}

// Waits up to `limit_ms` for `pid` to end (-1: no limit); false when it is still running.
bool wait_end(pid_t pid, int limit_ms) {
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (watch < 0) return true;  // without pidfd the caller's wait4 blocks instead
    pollfd ready = {watch, POLLIN, 0};
    int polled;
    do
        polled = poll(&ready, 1, limit_ms);
    while (polled < 0 && errno == EINTR);
    close(watch);
    return polled != 0;
}

// The feeder's whole life: copy `path` into `out` and end. Status 0 when every byte was written,
// 1 otherwise. A contender that ends before reading everything closes the last read end, and the
// next write raises SIGPIPE (default action, so the feeder ends) or fails with EPIPE.
[[noreturn]] void feed(const char *path, int out) {
    signal(SIGPIPE, SIG_DFL);
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) _exit(1);
    static char block[64 * 1024];
    for (;;) {
        const ssize_t got = read(in, block, sizeof block);
        if (got == 0) _exit(0);
        if (got < 0) {
            if (errno == EINTR) continue;
            _exit(1);
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, block + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                _exit(1);
            }
            done += put;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 8) {
        fprintf(
            stderr,
            "usage: tarvoline_bench_launch LIMIT file|pipe INPUT OUT ERR DIR PROGRAM [ARG...]\n");
        return 2;
    }
    const double limit = atof(argv[1]);
    const bool piped = strcmp(argv[2], "pipe") == 0;
    if (!piped && strcmp(argv[2], "file") != 0) {
        fprintf(stderr, "bench: unknown feed %s\n", argv[2]);
        return 2;
    }
    const char *input = argv[3];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    pid_t feeder = -1;
    int channel[2] = {-1, -1};
    if (piped) {
        // Close-on-exec on both ends: the contender gets the read end only as its descriptor 0,
        // and never the write end, or it would wait for an end of input that cannot come.
        if (pipe2(channel, O_CLOEXEC) != 0) {
            perror("bench: pipe");
            return 1;
        }
        feeder = fork();
        if (feeder < 0) {
            perror("bench: fork");
            return 1;
        }
        if (feeder == 0) {
            close(channel[0]);
            // The runner reads this process's report until its end: the feeder must not hold it.
            close(1);
            feed(input, channel[1]);
        }
        close(channel[1]);
        posix_spawn_file_actions_adddup2(&actions, channel[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, argv[5], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, argv[6]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a contender stopped at the limit goes with its children.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t nothing;
    sigemptyset(&nothing);
    posix_spawnattr_setsigmask(&attributes, &nothing);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const double start = now();
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[7], &actions, &attributes, argv + 7, environ);
    if (piped) close(channel[0]);
    if (spawned != 0) {
        fprintf(stderr, "bench: cannot start %s: %s\n", argv[7], strerror(spawned));
        if (feeder > 0) {
            kill(feeder, SIGKILL);
            waitpid(feeder, nullptr, 0);
        }
        return 1;
    }
    bool timed_out = false;
    if (!wait_end(pid, static_cast<int>(limit * 1000))) {
        timed_out = true;
        kill(-pid, SIGKILL);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds = now() - start;
    bool fed = true;
    if (feeder > 0) {
        // A contender reads to the end of its input before it ends, so the feeder is done or
        // about to be. Should something else still hold the read end open, the feeder is not
        // left blocked in a write.
        if (!wait_end(feeder, 1000)) kill(feeder, SIGKILL);
        int feeder_status = 0;
        while (waitpid(feeder, &feeder_status, 0) < 0 && errno == EINTR) {
        }
        fed = WIFEXITED(feeder_status) && WEXITSTATUS(feeder_status) == 0;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    printf("%.9f %ld %d %d %.6f %d\n", seconds, usage.ru_maxrss, code, timed_out ? 1 : 0, cpu,
           fed ? 1 : 0);
    return 0;
}
