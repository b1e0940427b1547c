#pragma once

// The command list built the literal way: each piece parsed on its own and appended with
// tq_lstadd_back, which walks the whole list for every piece. Quadratic in the number of pieces;
// the tests hold tq_cmds_parser, which keeps the list's tail, to it.

#include "data/data.h"

namespace literal {

// What tq_cmds_parser makes of a formatted line: the pieces between unquoted '|', in line order,
// each built by tq_cmd_parser into a list of its own and then appended; the first command takes
// descriptor 0 and the last descriptor 1 where their slots allow. 0, or 1 when a piece could not
// be held (the list is then emptied).
int cmds_parser(t_data *data, const char *line);

}  // namespace literal
