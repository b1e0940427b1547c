#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "env/env.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "utils/utils.h"

namespace {

// A directory or a device passes the execute check but is no program: the search goes on past it,
// so a directory named like a program in an earlier PATH entry does not hide the program.
bool is_program(const char *candidate) {
    struct stat info;
    return stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && access(candidate, X_OK) == 0;
}

}  // namespace

char *tq_get_executable(t_list **env, const char *name) {
    if (name[0] == '.' || name[0] == '/') return tq_get_executable_with_path(name);
    return tq_get_executable_without_path(env, name);
}

char *tq_get_executable_with_path(const char *name) {
    if (access(name, F_OK) != 0) {
        tq_eprintf("tarvoline: %s bash: No such file or directery\n", name);
        errno = ENOENT;
        return nullptr;
    }
    if (access(name, X_OK) != 0) {
        tq_eprintf("tarvoline: %s: permission denied\n", name);
        errno = EACCES;
        return nullptr;
    }
    char *path = tq_strdup(name);
    if (!path) {
        tq_malloc_failed();
        errno = ENOMEM;
    }
    return path;
}

char *tq_get_executable_without_path(t_list **env, const char *name) {
    // An absent or valueless PATH searches no directory, exactly as an empty one.
    const char *paths = get_value_by_key("PATH", env);
    char **dirs = tq_split(paths ? paths : "", ':');
    if (!dirs) {
        tq_malloc_failed();
        errno = ENOMEM;
        return nullptr;
    }
    char *found = nullptr;
    int error = ENOENT;
    for (size_t i = 0; dirs[i]; ++i) {
        char *candidate = tq_strmerger(3, dirs[i], "/", name);
        if (!candidate) {
            tq_malloc_failed();
            error = ENOMEM;
            break;
        }
        if (is_program(candidate)) {
            found = candidate;
            break;
        }
        free(candidate);
    }
    tq_freer_tab(dirs);
    if (found) return found;
    tq_eprintf("tarvoline: %s: command not found\n", name);
    errno = error;
    return nullptr;
}
