#include <unistd.h>

#include "utils/utils.h"

void tq_add_fd(int *fds, int fd) {
    if (fds[0] == -1)
        fds[0] = fd;
    else
        fds[1] = fd;
}

bool tq_close_unless_std(int fd) {
    if (fd <= 2) return false;
    close(fd);
    return true;
}

void tq_closer(int *fds) {
    // Emptying each closed slot keeps the release of the command from closing the same number
    // again, by then possibly a descriptor of a later command.
    for (int slot = 0; slot < 2; ++slot)
        if (tq_close_unless_std(fds[slot])) fds[slot] = -1;
}
