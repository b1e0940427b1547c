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
    char *dir = static_cast<char *>(tq_calloc(kCwdLimit, 1));
    if (!dir) {
        tq_putstr_fd("tarvoline: malloc failed\n", 2);
        return nullptr;
    }
    if (read_cwd(dir, fd)) return dir;
    free(dir);
    return nullptr;
}
