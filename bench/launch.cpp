// Starts one contender and reports its wall time, peak resident memory, status and processor time
// (its own and its children's) as one line "SECONDS MAX_RSS_KIB STATUS TIMED_OUT CPU_SECONDS" on
// standard output.
//
// usage: tarvoline_bench_launch LIMIT_SECONDS INPUT OUT ERR DIR PROGRAM [ARG...]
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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 7) {
        fprintf(stderr, "usage: tarvoline_bench_launch LIMIT INPUT OUT ERR DIR PROGRAM [ARG...]\n");
        return 2;
    }
    const double limit = atof(argv[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, argv[2], O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, argv[5]);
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
    const int spawned = posix_spawn(&pid, argv[6], &actions, &attributes, argv + 6, environ);
    if (spawned != 0) {
        fprintf(stderr, "bench: cannot start %s: %s\n", argv[6], strerror(spawned));
        return 1;
    }
    bool timed_out = false;
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (watch >= 0) {
        pollfd ready = {watch, POLLIN, 0};
        int polled;
        do
            polled = poll(&ready, 1, static_cast<int>(limit * 1000));
        while (polled < 0 && errno == EINTR);
        if (polled == 0) {
            timed_out = true;
            kill(-pid, SIGKILL);
        }
        close(watch);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds = now() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    printf("%.9f %ld %d %d %.6f\n", seconds, usage.ru_maxrss, code, timed_out ? 1 : 0, cpu);
    return 0;
}
