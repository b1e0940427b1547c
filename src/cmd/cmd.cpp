#include "cmd/cmd.h"

#include <unistd.h>
#include <cstdlib>

#include "libtqx/extra/extra.h"

namespace {

// Descriptors 0 to 2 belong to the shell, and an emptied slot holds -1.
void close_slot(int fd) {
    if (fd > 2) close(fd);
}

}  // namespace

void tq_cmddel(void *ptr) {
    t_cmd *cmd = static_cast<t_cmd *>(ptr);
    if (!cmd) return;
    // A built-in's executable is args[0], released with the table.
    if (cmd->args) tq_freer_tab(cmd->args);
    if (!cmd->own_cmd) free(cmd->executable);
    close_slot(cmd->fd_in[0]);
    close_slot(cmd->fd_out[0]);
    close_slot(cmd->fd_in[1]);
    close_slot(cmd->fd_out[1]);
    free(cmd);
}
