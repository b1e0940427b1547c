#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "utils/utils.h"

namespace {

// A directory or a device passes the execute check but is no program: the search goes on past it,
// so a directory named like a program in an earlier PATH entry does not hide the program.
bool is_program(const char *candidate) {
    // Most candidates of a long PATH do not exist. This probe resolves the path as stat does,
    // with the same (effective) credentials, so it fails exactly where stat would, and costs
    // less: nothing is copied out.
    if (faccessat(AT_FDCWD, candidate, F_OK, AT_EACCESS) != 0) return false;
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
    if (!paths) paths = "";
    const size_t name_length = tq_strlen(name);
    // Each candidate is built in place, so a lookup costs one pass over PATH and one probe per
    // directory, whatever PATH's length. A candidate that does not fit could not be probed
    // either: the system refuses such a path (ENAMETOOLONG), so it is passed over as the probe
    // would pass it over.
    char candidate[PATH_MAX];
    int error = ENOENT;
    const char *entry = paths;
    while (*entry) {
        const char *colon = std::strchr(entry, ':');
        const size_t dir_length = colon ? static_cast<size_t>(colon - entry) : tq_strlen(entry);
        const char *next = colon ? colon + 1 : entry + dir_length;
        // Empty entries (two colons in a row, one at either end) name no directory.
        if (dir_length > 0 && dir_length + 1 + name_length < sizeof candidate) {
            std::memcpy(candidate, entry, dir_length);
            candidate[dir_length] = '/';
            std::memcpy(candidate + dir_length + 1, name, name_length + 1);
            if (is_program(candidate)) {
                char *found = tq_strdup(candidate);
                if (found) return found;
                tq_malloc_failed();
                error = ENOMEM;
                break;
            }
        }
        entry = next;
    }
    tq_eprintf("tarvoline: %s: command not found\n", name);
    errno = error;
    return nullptr;
}
