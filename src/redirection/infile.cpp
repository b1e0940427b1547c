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
    if (redirection->op == t_redirection_op::heredoc) {
        const char *stop = tq_quote_remover(redirection->target);
        if (!redirection->documents) return tq_heredoc(data, stop);
        return tq_documents_read(data, redirection->documents, stop);
    }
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

int tq_infile_with_documents(t_data *data, char *line, t_documents *docs) {
    return tq_redirection_walk(data, line, &kInput, docs);
}

int tq_infile(t_data *data, char *line) {
    // A piece on its own: its documents are its own, found here and drained on the way out, so
    // those a refused piece did not read are never taken for commands.
    t_documents docs;
    if (tq_documents_find(&docs, line)) return -2;
    const int fd = tq_infile_with_documents(data, line, &docs);
    (void)tq_documents_drain(data, &docs);
    return fd;
}
