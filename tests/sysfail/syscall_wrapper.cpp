// Linked into tarvoline_sysfail with -Wl,--wrap=<name> for every call of calls.h: each of those
// calls made by the shell's own objects comes here, while Readline, the C library and the
// sanitizer runtime keep calling the real ones (so Readline's own reads and its display writes,
// the prompt and the echo of a line through stdio, are neither counted nor made to fail).
//
// Settings: TQ_SYSFAIL=<directory>, read at the first wrapped call. The directory may hold a
// file `fault` with one line "<call> <n> <errno> <fork>": the n-th call of that name (counted
// from 1) fails with that error number. <fork> 0 counts in the shell itself; f > 0 counts in its
// f-th child (in the order the shell forked them), between the fork and the exec. Without the
// file every call goes through and is only counted.
//
// The report goes to <directory>/report; lines told apart by their first word:
//   fail <call> <n> <errno> <fork> <offset>...  at once when the call is made to fail, with the
//                                  return addresses inside the shell binary, innermost first,
//                                  relative to where it was loaded (as addr2line takes them)
//   site <call> <n> <offset>...    (counting runs) where the shell made each call, as above
//   child <fork> <call> <n> <offset>...  at once, for each call a child makes (counting runs)
//   count <call> <n>               when the shell ends: calls of that name the shell made
//   fd <number> <target>           when the shell ends: a descriptor beyond 0, 1 and 2 still open
//   end                            the last line: the shell reached its end

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/wrapper_report.h"

extern "C" {
int __real_open(const char *path, int flags, ...);
ssize_t __real_read(int fd, void *buf, size_t count);
ssize_t __real_write(int fd, const void *buf, size_t count);
int __real_close(int fd);
pid_t __real_fork(void);
}

namespace sysfail {

namespace {

enum class Call {
#define TQ_SYSFAIL_CALL(name, ...) name,
#include "calls.h"
#undef TQ_SYSFAIL_CALL
};

constexpr const char *kNames[] = {
#define TQ_SYSFAIL_CALL(name, ...) #name,
#include "calls.h"
#undef TQ_SYSFAIL_CALL
};

constexpr size_t kCalls = sizeof kNames / sizeof kNames[0];
constexpr int kMaxFrames = 32;

struct State {
    bool ready = false;
    pid_t pid = 0;        // the process whose calls count: the shell, or one of its children
    long fork_index = 0;  // 0 in the shell, f in its f-th child
    long forks = 0;       // children forked so far (in the shell)
    long counts[kCalls] = {};
    bool armed = false;
    size_t target = 0;
    long target_n = 0;
    int target_errno = 0;
    long target_fork = 0;
    // The wrapper's own calls are the real ones, or they would be counted too.
    wrapper_report::ReportFile<__real_open, __real_write, __real_close> report;
};

constinit State state;

void read_fault(const char *dir) {
    char path[4200];
    snprintf(path, sizeof path, "%s/fault", dir);
    const int fd = __real_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[256] = "";
    const ssize_t got = __real_read(fd, text, sizeof text - 1);
    __real_close(fd);
    if (got <= 0) return;
    text[got] = '\0';
    char name[64];
    long n = 0;
    int error = 0;
    long fork_index = 0;
    if (sscanf(text, "%63s %ld %d %ld", name, &n, &error, &fork_index) != 4) return;
    for (size_t i = 0; i < kCalls; ++i) {
        if (strcmp(kNames[i], name) != 0) continue;
        state.armed = true;
        state.target = i;
        state.target_n = n;
        state.target_errno = error;
        state.target_fork = fork_index;
    }
}

void setup() {
    if (state.ready) return;
    state.ready = true;
    state.pid = getpid();
    const char *dir = getenv("TQ_SYSFAIL");
    char report[4096];
    if (!dir ||
        snprintf(report, sizeof report, "%s/report", dir) >= static_cast<int>(sizeof report))
        return;
    if (!state.report.start(report)) return;
    read_fault(dir);
    wrapper_report::warm_up();
}

// A report line: `head`, the call stack from `caller` (the return address of the wrapper)
// outwards, the frames inside the shell binary only, and a newline. Its length.
__attribute__((format(printf, 4, 5))) size_t stack_line(char *line, size_t size, void *caller,
                                                        const char *head, ...) {
    va_list args;
    va_start(args, head);
    const int len = vsnprintf(line, size, head, args);
    va_end(args);
    uintptr_t frames[kMaxFrames];
    const int depth = wrapper_report::shell_frames(frames, caller);
    return wrapper_report::put_frames(line, size, static_cast<size_t>(len), frames, depth);
}

// The error number the call must fail with, or 0 when it goes through.
int fault(Call call, void *caller) {
    const int saved_errno = errno;
    setup();
    if (getpid() != state.pid) {
        errno = saved_errno;
        return 0;
    }
    const size_t i = static_cast<size_t>(call);
    const long n = ++state.counts[i];
    char line[wrapper_report::kLineSize];
    if (!state.armed) {
        if (state.fork_index == 0)
            state.report.queue(line,
                               stack_line(line, sizeof line, caller, "site %s %ld", kNames[i], n));
        else
            state.report.append(line, stack_line(line, sizeof line, caller, "child %ld %s %ld",
                                                 state.fork_index, kNames[i], n));
    }
    const bool hit = state.armed && i == state.target && n == state.target_n &&
                     state.fork_index == state.target_fork;
    if (hit)
        state.report.append(line, stack_line(line, sizeof line, caller, "fail %s %ld %d %ld",
                                             kNames[i], n, state.target_errno, state.fork_index));
    errno = saved_errno;
    return hit ? state.target_errno : 0;
}

// True when the call must fail, with errno set to its error. Inlined into each wrapper: one frame
// more would take the place of one of the shell's in the call stacks recorded.
__attribute__((always_inline)) inline bool fails(Call call, void *caller) {
    const int error = fault(call, caller);
    if (error) errno = error;
    return error != 0;
}

// In a child the shell just forked: its calls count on their own, under its number.
void enter_child(long fork_index) {
    state.pid = getpid();
    state.report.drop_queue();
    state.fork_index = fork_index;
    for (long &count : state.counts)
        count = 0;
}

// Written once the shell ends.
__attribute__((destructor)) void write_report() {
    if (!state.ready || state.fork_index != 0 || getpid() != state.pid || !state.report.on())
        return;
    wrapper_report::each_open_descriptor(
        [](int fd, const char *target) { state.report.append_line("fd %d %s\n", fd, target); });
    state.report.flush();
    for (size_t i = 0; i < kCalls; ++i)
        if (state.counts[i] > 0)
            state.report.append_line("count %s %ld\n", kNames[i], state.counts[i]);
    state.report.append_line("end\n");
    state.report.stop();
}

// The mode open and openat take after their flags when these may create a file.
mode_t creation_mode(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

}  // namespace sysfail

// The wrappers. Most fail by returning -1 with errno set; the others say how they differ.
#define TQ_SYSFAIL_PLAIN(type, name, params, args)                                       \
    extern "C" type __real_##name params;                                                \
    extern "C" type __wrap_##name params {                                               \
        if (sysfail::fails(sysfail::Call::name, __builtin_return_address(0))) return -1; \
        return __real_##name args;                                                       \
    }

TQ_SYSFAIL_PLAIN(ssize_t, read, (int fd, void *buf, size_t count), (fd, buf, count))
TQ_SYSFAIL_PLAIN(ssize_t, write, (int fd, const void *buf, size_t count), (fd, buf, count))
TQ_SYSFAIL_PLAIN(int, dup, (int fd), (fd))
TQ_SYSFAIL_PLAIN(int, dup2, (int fd, int to), (fd, to))
TQ_SYSFAIL_PLAIN(int, dup3, (int fd, int to, int flags), (fd, to, flags))
TQ_SYSFAIL_PLAIN(int, pipe, (int ends[2]), (ends))
TQ_SYSFAIL_PLAIN(int, pipe2, (int ends[2], int flags), (ends, flags))
TQ_SYSFAIL_PLAIN(int, memfd_create, (const char *name, unsigned flags), (name, flags))
TQ_SYSFAIL_PLAIN(off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence))
TQ_SYSFAIL_PLAIN(int, ftruncate, (int fd, off_t length), (fd, length))
TQ_SYSFAIL_PLAIN(ssize_t, tee, (int in, int out, size_t len, unsigned flags), (in, out, len, flags))
TQ_SYSFAIL_PLAIN(ssize_t, splice,
                 (int in, loff_t *in_off, int out, loff_t *out_off, size_t len, unsigned flags),
                 (in, in_off, out, out_off, len, flags))
TQ_SYSFAIL_PLAIN(int, pselect,
                 (int nfds, fd_set *r, fd_set *w, fd_set *e, const struct timespec *timeout,
                  const sigset_t *mask),
                 (nfds, r, w, e, timeout, mask))
TQ_SYSFAIL_PLAIN(int, poll, (struct pollfd * fds, nfds_t nfds, int timeout), (fds, nfds, timeout))
TQ_SYSFAIL_PLAIN(int, fstat, (int fd, struct stat *info), (fd, info))
TQ_SYSFAIL_PLAIN(int, access, (const char *path, int mode), (path, mode))
TQ_SYSFAIL_PLAIN(int, chdir, (const char *path), (path))
// An interrupted wait reaps nothing: the child stays to be waited for again.
TQ_SYSFAIL_PLAIN(pid_t, waitpid, (pid_t pid, int *status, int options), (pid, status, options))
TQ_SYSFAIL_PLAIN(pid_t, wait4, (pid_t pid, int *status, int options, struct rusage *usage),
                 (pid, status, options, usage))

#undef TQ_SYSFAIL_PLAIN

extern "C" {

int __wrap_open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = sysfail::creation_mode(flags, args);
    va_end(args);
    if (sysfail::fails(sysfail::Call::open, __builtin_return_address(0))) return -1;
    return __real_open(path, flags, mode);
}

int __real_openat(int dir, const char *path, int flags, ...);
int __wrap_openat(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = sysfail::creation_mode(flags, args);
    va_end(args);
    if (sysfail::fails(sysfail::Call::openat, __builtin_return_address(0))) return -1;
    return __real_openat(dir, path, flags, mode);
}

// The argument is taken as a pointer whatever the command, as the C library itself does.
int __real_fcntl(int fd, int cmd, ...);
int __wrap_fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (sysfail::fails(sysfail::Call::fcntl, __builtin_return_address(0))) return -1;
    return __real_fcntl(fd, cmd, arg);
}

int __real_ioctl(int fd, unsigned long request, ...);
int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (sysfail::fails(sysfail::Call::ioctl, __builtin_return_address(0))) return -1;
    return __real_ioctl(fd, request, arg);
}

// Linux releases the descriptor whatever close reports, so the real close is always made.
int __wrap_close(int fd) {
    const int error = sysfail::fault(sysfail::Call::close, __builtin_return_address(0));
    const int result = __real_close(fd);
    if (!error) return result;
    errno = error;
    return -1;
}

pid_t __wrap_fork(void) {
    using namespace sysfail;
    if (fails(Call::fork, __builtin_return_address(0))) return -1;
    const bool counted = getpid() == state.pid && state.fork_index == 0;
    const long fork_index = counted ? ++state.forks : 0;
    const pid_t pid = __real_fork();
    if (pid == 0 && counted) enter_child(fork_index);
    return pid;
}

// A wrapper cannot return into a vfork child without spoiling the parent's stack; a fork is a
// valid stand-in, slower but with the same outcome.
pid_t __wrap_vfork(void) {
    if (sysfail::fails(sysfail::Call::vfork, __builtin_return_address(0))) return -1;
    return __wrap_fork();
}

int __real_clone(int (*fn)(void *), void *stack, int flags, void *arg, ...);
int __wrap_clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) {
    va_list args;
    va_start(args, arg);
    void *parent_tid = va_arg(args, void *);
    void *tls = va_arg(args, void *);
    void *child_tid = va_arg(args, void *);
    va_end(args);
    if (sysfail::fails(sysfail::Call::clone, __builtin_return_address(0))) return -1;
    return __real_clone(fn, stack, flags, arg, parent_tid, tls, child_tid);
}

// posix_spawn gives its error as the result and leaves errno alone.
int __real_posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attr, char *const argv[], char *const envp[]);
int __wrap_posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
    if (const int error = sysfail::fault(sysfail::Call::posix_spawn, __builtin_return_address(0)))
        return error;
    return __real_posix_spawn(pid, path, actions, attr, argv, envp);
}

char *__real_getcwd(char *buf, size_t size);
char *__wrap_getcwd(char *buf, size_t size) {
    if (sysfail::fails(sysfail::Call::getcwd, __builtin_return_address(0))) return nullptr;
    return __real_getcwd(buf, size);
}

}  // extern "C"
