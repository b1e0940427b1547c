#include <unistd.h>
#include <cstdlib>
#include <string_view>

#include "builtins/builtins.h"
#include "env/env.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

namespace {

// Every failure of chdir gets the same message, whatever its reason.
int change_dir(const char *path) {
    if (chdir(path) == 0) return 0;
    tq_putstr_fd("No suck file or directory", 2);
    return 1;
}

// An absolute path, and the empty word, "." and "..", go to chdir as typed; anything else is
// joined to the working directory first.
bool taken_as_typed(std::string_view path) {
    return path.empty() || path == "." || path == ".." || path.front() == '/';
}

}  // namespace

int make_move(const char *path, int fd) {
    char *dir = get_pwd(fd);
    // Without the current directory there is nothing to be relative to, and joining nothing with
    // the word would silently try it from the root.
    if (!dir) return 1;
    char *tail = tq_strjoin("/", path);
    char *full = tail ? tq_strfjoin(dir, tail) : nullptr;
    if (!full) {
        free(dir);
        free(tail);
        tq_malloc_failed();
        return 1;
    }
    const int result = change_dir(full);
    free(full);
    return result;
}

int move_folder(char **args, int fd) {
    if (!args || !args[0]) {
        tq_putstr_fd("tarvoline: cd: HOME not set\n", 2);
        return 1;
    }
    if (args[1]) {
        tq_putstr_fd("cd: too many argument", 2);
        return 1;
    }
    const char *path = args[0];
    if (taken_as_typed(path)) return change_dir(path);
    return make_move(path, fd);
}

int tq_cd(t_list **env, char **args, int fd) {
    char *home = nullptr;
    if (!args || !args[0]) home = get_value_by_key("HOME", env);
    if (home && *home) {
        char *words[] = {home, nullptr};
        return move_folder(words, fd);
    }
    return move_folder(args, fd);
}
