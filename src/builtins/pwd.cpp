#include <unistd.h>
#include <cstdlib>

#include "builtins/builtins.h"
#include "libtqx/libtq/libtq.h"

namespace {

constexpr size_t kCwdLimit = 4096;

// Fills `buf` (kCwdLimit bytes) with the working directory; false after writing the error line
// to `fd`.
[[nodiscard]] bool read_cwd(char *buf, int fd) {
    if (getcwd(buf, kCwdLimit)) return true;
    tq_putendl_fd("Error getcwd", fd);
    return false;
}

}  // namespace

int pwd(int fd) {
    char dir[kCwdLimit];
    if (!read_cwd(dir, fd)) return 1;
    tq_putendl_fd(dir, fd);
    return 0;
}

char *get_pwd(int fd) {
    // Read on the stack and copy only the path: this runs for every prompt.
    char buf[kCwdLimit];
    if (!read_cwd(buf, fd)) return nullptr;
    char *dir = tq_strdup(buf);
    if (!dir) tq_putstr_fd("tarvoline: malloc failed\n", 2);
    return dir;
}
