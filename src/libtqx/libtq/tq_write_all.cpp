#include <unistd.h>
#include <cerrno>

#include "libtqx/libtq/libtq.h"

void tq_write_all(int fd, const char *buf, size_t len) {
    // Signal handlers write through here; the code they interrupt must find errno unchanged.
    const int saved_errno = errno;
    while (len > 0) {
        const ssize_t written = write(fd, buf, len);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        buf += written;
        len -= static_cast<size_t>(written);
    }
    errno = saved_errno;
}
