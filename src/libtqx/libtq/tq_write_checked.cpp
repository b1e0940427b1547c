#include <unistd.h>
#include <cerrno>

#include "libtqx/libtq/libtq.h"

int tq_write_checked(int fd, const char *buf, size_t len) {
    while (len > 0) {
        const ssize_t written = write(fd, buf, len);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        // Nothing taken and no reason given: going round again would never end.
        if (written == 0) return EIO;
        buf += written;
        len -= static_cast<size_t>(written);
    }
    return 0;
}
