#include <fcntl.h>

#include "libtqx/extra/extra.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {

// The empty name and anything made only of these characters is no file.
constexpr const char *kNotAnOutfile = "| >";

int open_flags(const t_redirection *redirection) {
    return redirection->op == t_redirection_op::append ? O_APPEND : O_TRUNC;
}

}  // namespace

// The probe creates a missing file. The last target's probe is opened as the command needs it,
// emptied or appending, and kept for the open step; every other probe is closed. Only a regular
// file can be emptied, and there the probe's empty write cannot fail afterwards.
int tq_probe_output(t_data *, t_redirection *redirection, int *kept) {
    int flags = 0;
    if (redirection->last && !tq_contain_only_str(redirection->target, kNotAnOutfile))
        flags = open_flags(redirection);
    const int probe = tq_file_open_writable(redirection->target, flags);
    if (probe < 0) return 0;
    tq_close_unless_std(*kept);
    *kept = probe;
    return 1;
}

// Every target before the last is opened again, truncated (`>`) or not (`>>`); the last one is
// the probe's descriptor.
int tq_open_output(t_data *data, t_redirection *redirection, int *kept) {
    if (redirection->last) {
        const int fd = *kept;
        *kept = -1;
        return fd;
    }
    return tq_open_target(data, redirection->target, O_WRONLY | O_CREAT | open_flags(redirection),
                          "Permission denied");
}

namespace {

// A failed probe stops the walk before the name check: `> ""` says only "Permission denied".
constexpr t_redirection_kind kOutput = {
    .op = '>',
    .not_a_file = kNotAnOutfile,
    .wanted = "outfile",
    .checked_after_failed_probe = false,
};

}  // namespace

int tq_outfile(t_data *data, char *line) {
    return tq_redirection_walk(data, line, &kOutput);
}
