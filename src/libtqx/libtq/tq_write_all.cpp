#include <cerrno>

#include "libtqx/libtq/libtq.h"

void tq_write_all(int fd, const char *buf, size_t len) {
    // Signal handlers write through here; the code they interrupt must find errno unchanged.
    const int saved_errno = errno;
    (void)tq_write_checked(fd, buf, len);
    errno = saved_errno;
}
