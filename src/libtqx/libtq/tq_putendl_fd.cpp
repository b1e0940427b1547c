#include <cstring>

#include "libtqx/libtq/libtq.h"

namespace {

// Large enough that every message of the shell leaves in one write with its newline.
constexpr size_t kLineBuffer = 1024;

}  // namespace

void tq_putendl_fd(const char *s, int fd) {
    if (!s) return;
    size_t length = tq_strlen(s);
    // A longer text goes out directly up to the tail that fits beside the newline.
    if (length >= kLineBuffer) {
        const size_t head = length - (kLineBuffer - 1);
        tq_write_all(fd, s, head);
        s += head;
        length -= head;
    }
    char line[kLineBuffer];
    memcpy(line, s, length);
    line[length] = '\n';
    tq_write_all(fd, line, length + 1);
}
