#pragma once

#include "cmd/cmd.h"
#include "data/data.h"

// Handles every command of the list in order, joining each to the next (a memory file after a
// built-in, else a pipe); a failed command is not run, its connections are only closed. 0 when
// all were handled, 1 when the shell must stop.
int tq_cmds_executor(t_data *data);
// Handles one command; 0 to go on, 1 when the shell must stop.
int tq_cmd_executor(t_data *data, t_cmd *cmd);
// Runs one built-in; its result, or -1 when the shell must stop (exit).
int tq_own_cmd(t_data *data, t_cmd *cmd);
// Starts one external command without waiting; 0 when started or passed over, 1 when the child
// cannot be created. A child whose program cannot be started reports why on standard error and
// ends with 126 (127 when the file is gone).
int tq_executor(t_cmd *cmd, char **env);
