#include <cstddef>

#include "builtins/builtins.h"
#include "env/env.h"
#include "output/output.h"

namespace {

int error(const char *str, t_out *out) {
    tq_out_str(out, "bash: unset: `");
    tq_out_str(out, str);
    tq_out_str(out, "': not a valid identifier");
    return 1;
}

}  // namespace

int unset(t_list **env, char **args, int fd) {
    t_out out;
    tq_out_init(&out, fd);
    int result = 0;
    for (size_t i = 0; args && args[i]; ++i) {
        if (delete_by_key(args[i], env) == 0) {
            // An environment that held the name twice imported it twice; the variable is gone
            // only when every record of it is.
            while (delete_by_key(args[i], env) == 0) {
            }
            continue;
        }
        // Removal comes first, so a name only the import could make can still be removed.
        if (possible_key(args[i]) == 0) result = error(args[i], &out);
    }
    return tq_out_end(&out, "unset") | result;
}
