#include <cstddef>

#include "builtins/builtins.h"
#include "env/env.h"
#include "libtqx/libtq/libtq.h"

namespace {

int error(const char *str, int fd) {
    tq_putstr_fd("bash: unset: `", fd);
    tq_putstr_fd(str, fd);
    tq_putstr_fd("': not a valid identifier", fd);
    return 1;
}

}  // namespace

int unset(t_list **env, char **args, int fd) {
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
        if (possible_key(args[i]) == 0) result = error(args[i], fd);
    }
    return result;
}
