#include <fcntl.h>

#include <cstddef>

#include "input/input.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

// Every file is probed before any here-document is read, so a piece refused for a file asks for
// none of its documents.
int tq_probe_input(t_data *, t_redirection *redirection, int *) {
    if (redirection->op == t_redirection_op::heredoc) return 1;
    return tq_file_is_readable(redirection->target);
}

int tq_open_input(t_data *data, t_redirection *redirection, int *) {
    if (redirection->op == t_redirection_op::heredoc)
        return tq_heredoc(data, tq_quote_remover(redirection->target));
    return tq_open_target(data, redirection->target, O_RDONLY, "No such file or directory");
}

namespace {

// The empty word and anything made only of operator characters is no file. The check runs after
// a failed probe too, so `< >` reports both the probe and the word.
constexpr t_redirection_kind kInput = {
    .op = '<',
    .not_a_file = kNotAnInfile,
    .wanted = "infile",
    .checked_after_failed_probe = true,
};

}  // namespace

int tq_infile(t_data *data, char *line) {
    const t_heredocs_scope documents(data, line, t_heredocs_scope::piece);
    if (documents.failed()) {
        tq_input_abandon();
        return -2;
    }
    const int fd = tq_redirection_walk(data, line, &kInput);
    // The piece is dropped, but the documents it has not read yet are still on standard input:
    // they are read and thrown away, never taken for commands.
    if (fd == -2) (void)tq_heredocs_drop_piece(data);
    return fd;
}
