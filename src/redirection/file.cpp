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
    data->exit_code = 1;
    return -2;
}

int tq_file_open_readable(const char *path) {
    const int fd = tq_open_file(path, O_RDONLY);
    if (fd < 0) {
        tq_eprintf("tarvoline: %s: No such file or directory\n", path);
        return -1;
    }
    // A directory opens read-only but refuses to be read.
    char probe;
    ssize_t got;
    do
        got = read(fd, &probe, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        tq_eprintf("tarvoline: %s: Permission denied\n", path);
        close(fd);
        return -1;
    }
    return fd;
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
    const int fd = tq_open_file(path, O_WRONLY | O_CREAT | flags);
    if (fd < 0) {
        tq_eprintf("tarvoline: %s: Permission denied\n", path);
        return -1;
    }
    const char probe = '\0';
    ssize_t put;
    do
        put = write(fd, &probe, 0);
    while (put < 0 && errno == EINTR);
    if (put < 0) {
        tq_eprintf("tarvoline: %s: Permission denied\n", path);
        close(fd);
        return -1;
    }
    return fd;
}

int tq_file_is_writable(const char *path) {
    const int fd = tq_file_open_writable(path, 0);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}
