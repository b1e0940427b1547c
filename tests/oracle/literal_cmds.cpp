#include "literal_cmds.h"

#include <string>
#include <vector>

#include "cmd/cmd.h"
#include "libtqx/libtq/libtq.h"
#include "literal_lines.h"
#include "parse/parse.h"
#include "utils/utils.h"

namespace literal {

int cmds_parser(t_data *data, const char *line) {
    bool all_held = true;
    for (std::string piece : split_quoted(line, '|')) {
        // The piece's own list: what tq_cmd_parser appends to it is the piece's command alone.
        t_list *alone = nullptr;
        t_data piece_data = *data;
        piece_data.cmds = &alone;
        if (tq_cmd_parser(&piece_data, piece.data())) all_held = false;
        // A failed redirection sets the slot; the rest of the state is shared.
        data->exit_code = piece_data.exit_code;
        tq_lstadd_back(data->cmds, alone);
    }
    if (!all_held) {
        tq_lstclear(data->cmds, tq_cmddel);
        return 1;
    }
    if (*data->cmds) {
        tq_add_fd(static_cast<t_cmd *>((*data->cmds)->content)->fd_in, 0);
        tq_add_fd(static_cast<t_cmd *>(tq_lstlast(*data->cmds)->content)->fd_out, 1);
    }
    return 0;
}

}  // namespace literal
