/*
 * Destroys one pipeline stage, giving up its words, program path and descriptors before the record
 * itself.
 */
#include "cmd/cmd.h"

#include <cstdlib>

#include "libtqx/extra/extra.h"
#include "utils/utils.h"

void tq_cmddel(void *ptr) {
    t_cmd *cmd = static_cast<t_cmd *>(ptr);
    if (!cmd) return;
    // A built-in's executable is args[0], released with the table.
    if (cmd->args) tq_freer_tab(cmd->args);
    // Freeing it for a built-in would release args[0] twice.
    if (!cmd->own_cmd) free(cmd->executable);
    tq_close_unless_std(cmd->fd_in[0]);
    tq_close_unless_std(cmd->fd_out[0]);
    tq_close_unless_std(cmd->fd_in[1]);
    tq_close_unless_std(cmd->fd_out[1]);
    free(cmd);
}
