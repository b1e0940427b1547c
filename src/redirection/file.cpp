#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "libtqx/printf/printf.h"
#include "redirection/redirection.h"

int tq_open_file(const char *path, int flags) {
    int fd;
    do
        fd = open(path, flags | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int tq_open_target(t_data *data, const char *path, int flags, const char *why) {
    const int fd = tq_open_file(path, flags);
    if (fd >= 0) return fd;
    tq_eprintf("tarvoline: %s: %s\n", path, why);
    tq_set_exit_code(data, 1);
    return -2;
}

namespace {

// A zero-byte read or write, which tells what opening alone does not: a directory opens
// read-only but refuses to be read.
bool takes_io(int fd, bool writing) {
    char byte = '\0';
    ssize_t done;
    do
        done = writing ? write(fd, &byte, 0) : read(fd, &byte, 0);
    while (done < 0 && errno == EINTR);
    return done >= 0;
}

// `path` opened with `flags` and probed; -1 after "tarvoline: <path>: <refused>" when it cannot
// be opened, or "...: Permission denied" when the probe fails.
int open_probed(const char *path, int flags, bool writing, const char *refused) {
    const int fd = tq_open_file(path, flags);
    if (fd < 0) {
        tq_eprintf("tarvoline: %s: %s\n", path, refused);
        return -1;
    }
    if (!takes_io(fd, writing)) {
        tq_eprintf("tarvoline: %s: Permission denied\n", path);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int tq_file_open_readable(const char *path) {
    return open_probed(path, O_RDONLY, false, "No such file or directory");
}

int tq_file_is_readable(const char *path) {
    const int fd = tq_file_open_readable(path);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

int tq_file_open_writable(const char *path, int flags) {
    // O_TRUNC only when asked: a probe must not empty a file that a later redirection only
    // appends to, or that a later failure leaves unopened.
    return open_probed(path, O_WRONLY | O_CREAT | flags, true, "Permission denied");
}

int tq_file_is_writable(const char *path) {
    const int fd = tq_file_open_writable(path, 0);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}
