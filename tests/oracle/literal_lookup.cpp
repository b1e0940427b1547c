/*
 * Tries the PATH directories in order and returns the first candidate that is an executable
 * regular file, as a heap string the caller must free. An unset PATH is treated as an empty one.
 */
#include "literal_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "env/env.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "utils/utils.h"

namespace literal {
namespace {

bool is_program(const char *candidate) {
    struct stat info;
    // stat follows links, so a link to a program passes; S_ISREG keeps out directories, which can
    // carry execute permission too.
    return stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && access(candidate, X_OK) == 0;
}

}  // namespace

char *get_executable_without_path(t_list **env, const char *name) {
    const char *paths = get_value_by_key("PATH", env);
    char **dirs = tq_split(paths ? paths : "", ':');
    if (!dirs) {
        tq_malloc_failed();
        return nullptr;
    }
    char *found = nullptr;
    for (size_t i = 0; dirs[i]; ++i) {
        char *candidate = tq_strmerger(3, dirs[i], "/", name);
        if (!candidate) {
            tq_malloc_failed();
            break;
        }
        if (is_program(candidate)) {
            // Leaving the loop here skips the free below.
            found = candidate;
            break;
        }
        std::free(candidate);
    }
    tq_freer_tab(dirs);
    if (!found) tq_eprintf("tarvoline: %s: command not found\n", name);
    return found;
}

}  // namespace literal
