#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "libtqx/extra/extra.h"
#include "libtqx/printf/printf.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {

// The empty name and anything made only of these characters is no file.
constexpr const char *kNotAnOutfile = "| >";

int open_flags(const t_redirection *redirection) {
    return redirection->op == t_redirection_op::append ? O_APPEND : O_TRUNC;
}

// Empties the file a kept probe holds, as opening it again truncated would: true when done, or
// when it is no regular file (which such an open leaves as it is).
bool tq_empty_file(int fd) {
    int done;
    do
        done = ftruncate(fd, 0);
    while (done < 0 && errno == EINTR);
    return done == 0 || errno == EINVAL;
}

}  // namespace

// The probe creates a missing file and keeps its descriptor for the open step, which then has
// nothing to open again (the walk may close it in between). The last target's probe is opened as
// the command needs it, emptied or appending; the others as they are, since a later failure must
// leave them untouched. Only a regular file can be emptied, and there the probe's empty write
// cannot fail afterwards.
int tq_probe_output(t_data *, t_redirection *redirection, int *kept) {
    int flags = 0;
    if (redirection->last && !tq_contain_only_str(redirection->target, kNotAnOutfile))
        flags = open_flags(redirection);
    const int probe = tq_file_open_writable(redirection->target, flags);
    if (probe < 0) return 0;
    *kept = probe;
    return 1;
}

// The last target is the probe's descriptor. One before it is emptied for `>` and then closed by
// the walk; a target whose probe descriptor was closed is opened again, emptied (`>`) or not
// (`>>`).
int tq_open_output(t_data *data, t_redirection *redirection, int *kept) {
    const int fd = *kept;
    if (fd < 0)
        return tq_open_target(data, redirection->target,
                              O_WRONLY | O_CREAT | open_flags(redirection), "Permission denied");
    *kept = -1;
    if (redirection->last || redirection->op != t_redirection_op::truncate || tq_empty_file(fd))
        return fd;
    close(fd);
    tq_eprintf("tarvoline: %s: Permission denied\n", redirection->target);
    tq_set_exit_code(data, 1);
    return -2;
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
    return tq_redirection_walk(data, line, &kOutput, nullptr);
}
