#pragma once

#include "cmd/cmd.h"
#include "data/data.h"
#include "redirection/redirection.h"

// Fills the command list from a formatted line, one command per piece, a failed piece included;
// 0 when done. 1 after "tarvoline: malloc failed\n" when the line cannot be cut into pieces or a
// piece cannot be held in the list: the list is then left empty and the line runs nothing.
int tq_cmds_parser(t_data *data, const char *line);
// The same on a line the caller gives up: it is cut into its pieces in place (no copy of it is
// made) and its text is no longer the line's.
int tq_cmds_parser_in_place(t_data *data, char *line);
// Builds the command of one piece and appends it; a piece that fails (its message printed) is
// appended as a failed command. 0 when appended, 1 when no record or node could be made.
int tq_cmd_parser(t_data *data, char *cmd_str);
// The same, appending right after `*tail`, the last node of the list (null while the list is
// empty), which then names the new node. A caller that keeps the tail builds a pipeline of n
// pieces in n steps, where finding the end of the list for every piece takes n * n / 2.
int tq_cmd_parser(t_data *data, char *cmd_str, t_list **tail);
// Opens the piece's redirections, removes their words from `cmd_str` and sets both slot pairs;
// 0 on success, 1 on failure (nothing left open).
int tq_redirection_parse(t_data *data, char *cmd_str, t_cmd *cmd);
// The same for a piece whose builder found its here-documents: each `<<` reads the next of `docs`.
int tq_redirection_parse_with_documents(t_data *data, char *cmd_str, t_cmd *cmd, t_documents *docs);
// Splits what is left of the piece into expanded words stored in `args`; 0 on success, 1 on
// failure.
int tq_args_parse(t_data *data, char *cmd_str, t_cmd *cmd);
// Classifies args[0] as a built-in or looks it up; returns own_cmd as 1 or 0. A vector without
// words (redirections alone) gets no executable and is never started.
int tq_executable_parse(t_data *data, t_cmd *cmd);
