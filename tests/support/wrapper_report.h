#pragma once

// What the failure sweeps' wrappers share: their report file, the call stack inside the shell
// binary, and the descriptors still open at the end. Each wrapper is linked into a shell of its
// own with -Wl,--wrap, so this header is built into each with the open, write and close it may
// call: the system-call wrapper hands it the real calls, since its own are wrapped.

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// End of the binary's data, set by the linker.
extern char _end[];
}

namespace wrapper_report {

using OpenCall = int (*)(const char *, int, ...);
using WriteCall = ssize_t (*)(int, const void *, size_t);
using CloseCall = int (*)(int);

constexpr size_t kLineSize = 1024;

// The report: every line appended by one write of its own, to a file opened for that write alone,
// so no descriptor stays open while the shell runs and the lines of processes writing at the same
// time never mix; the many lines of a counting run are queued and written in large pieces.
template <OpenCall Open, WriteCall Write, CloseCall Close>
class ReportFile {
  public:
    // Names the report and empties it; false, with no report, when `path` is too long.
    bool start(const char *path) {
        if (snprintf(path_, sizeof path_, "%s", path) >= static_cast<int>(sizeof path_)) {
            path_[0] = '\0';
            return false;
        }
        const int fd = Open(path_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) Close(fd);
        return true;
    }

    bool on() const { return path_[0] != '\0'; }

    // Nothing more is written.
    void stop() { path_[0] = '\0'; }

    void append(const char *bytes, size_t len) {
        if (!on()) return;
        const int fd = Open(path_, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return;
        while (len > 0) {
            const ssize_t put = Write(fd, bytes, len);
            if (put <= 0) break;
            bytes += put;
            len -= static_cast<size_t>(put);
        }
        Close(fd);
    }

    __attribute__((format(printf, 2, 3))) void append_line(const char *format, ...) {
        char line[kLineSize];
        va_list args;
        va_start(args, format);
        const int len = vsnprintf(line, sizeof line, format, args);
        va_end(args);
        append(line, made(len, sizeof line));
    }

    void queue(const char *bytes, size_t len) {
        if (pending_len_ + len > sizeof pending_) flush();
        if (len > sizeof pending_) return append(bytes, len);
        memcpy(pending_ + pending_len_, bytes, len);
        pending_len_ += len;
    }

    __attribute__((format(printf, 2, 3))) void queue_line(const char *format, ...) {
        char line[kLineSize];
        va_list args;
        va_start(args, format);
        const int len = vsnprintf(line, sizeof line, format, args);
        va_end(args);
        queue(line, made(len, sizeof line));
    }

    void flush() {
        append(pending_, pending_len_);
        pending_len_ = 0;
    }

    // Lines queued by another process (the one this one was forked from) are its own to write.
    void drop_queue() { pending_len_ = 0; }

  private:
    // The length of what snprintf made, cut to the buffer when it did not fit.
    static size_t made(int len, size_t size) {
        if (len <= 0) return 0;
        return static_cast<size_t>(len) < size ? static_cast<size_t>(len) : size - 1;
    }

    char path_[4096] = "";
    char pending_[1 << 16] = {};
    size_t pending_len_ = 0;
};

// Where the shell binary was loaded: any function of it tells.
inline uintptr_t binary_base() {
    static const uintptr_t base = [] {
        Dl_info info;
        if (!dladdr(reinterpret_cast<void *>(&binary_base), &info)) return uintptr_t{0};
        return reinterpret_cast<uintptr_t>(info.dli_fbase);
    }();
    return base;
}

// `address` relative to where the shell binary was loaded (as addr2line takes it), or 0 when it
// lies outside the binary's code and data: in libc, in Readline.
inline uintptr_t binary_offset(const void *address) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const uintptr_t base = binary_base();
    return at >= base && at < reinterpret_cast<uintptr_t>(_end) ? at - base : 0;
}

// Finds the binary and loads the unwinder (which the first backtrace does) now, so neither happens
// in the middle of a failure path.
inline void warm_up() {
    (void)binary_base();
    void *warm[2];
    (void)backtrace(warm, 2);
}

// The return addresses of the current call stack that lie in the shell binary, as offsets,
// innermost first, from `caller` (the return address of the wrapper called) on, so the wrapper's
// own frames, which differ between counting and failing, are left out. Their number.
template <int Max>
int shell_frames(uintptr_t (&frames)[Max], const void *caller) {
    void *raw[Max];
    const int depth = backtrace(raw, Max);
    int first = 0;
    while (first < depth && raw[first] != caller)
        ++first;
    if (first == depth) first = 0;
    int kept = 0;
    for (int i = first; i < depth; ++i)
        if (const uintptr_t offset = binary_offset(raw[i])) frames[kept++] = offset;
    return kept;
}

// Appends " <offset>" for each of `frames` (as many as fit) and a newline to `line`, of `size`,
// holding `len` bytes; the new length.
inline size_t put_frames(char *line, size_t size, size_t len, const uintptr_t *frames, int depth) {
    for (int i = 0; i < depth && len + 24 < size; ++i)
        len += static_cast<size_t>(
            snprintf(line + len, size - len, " %lx", static_cast<unsigned long>(frames[i])));
    line[len++] = '\n';
    return len;
}

// Calls `put(fd, target)` for each descriptor beyond 0, 1 and 2 still open.
template <typename Put>
void each_open_descriptor(Put put) {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return;
    for (const dirent *entry = readdir(dir); entry; entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(dir)) continue;
        char link[64];
        char target[512] = "?";
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t len = readlink(link, target, sizeof target - 1);
        if (len > 0) target[len] = '\0';
        put(fd, static_cast<const char *>(target));
    }
    closedir(dir);
}

}  // namespace wrapper_report
