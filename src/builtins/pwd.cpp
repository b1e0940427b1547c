#include <unistd.h>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "libtqx/libtq/libtq.h"
#include "output/output.h"
#include "utils/utils.h"

namespace {

constexpr size_t kCwdLimit = 4096;

// The last working directory the shell could read, and whether the latest read failed: once the
// directory has gone away, or its path has grown past the limit, the prompt shows that one.
char known_dir[kCwdLimit];
bool known_dir_lost = false;
// Nothing that can change the working directory (or rename it: a program) has run since
// known_dir was read, so the prompt needs no new reading.
bool known_dir_current = false;

// Fills `buf` (kCwdLimit bytes) with the working directory and remembers it; false when it cannot
// be read.
[[nodiscard]] bool read_cwd(char *buf) {
    known_dir_lost = !getcwd(buf, kCwdLimit);
    if (known_dir_lost) return false;
    memcpy(known_dir, buf, strlen(buf) + 1);
    return true;
}

// New heap copy of `dir`; null after the allocation message.
char *copy_dir(const char *dir) {
    char *copy = tq_strdup(dir);
    if (!copy) tq_malloc_failed();
    return copy;
}

}  // namespace

int pwd(int fd) {
    t_out out;
    tq_out_init(&out, fd);
    char dir[kCwdLimit];
    const bool known = read_cwd(dir);
    tq_out_str(&out, known ? dir : "Error getcwd");
    tq_out_str(&out, "\n");
    return tq_out_end(&out, "pwd") | (known ? 0 : 1);
}

char *get_pwd(int fd) {
    // Read on the stack and copy only the path: this runs for every prompt.
    char buf[kCwdLimit];
    if (read_cwd(buf)) return copy_dir(buf);
    tq_putendl_fd("Error getcwd", fd);
    return nullptr;
}

char *tq_prompt_pwd(int fd) {
    if (known_dir_current && !known_dir_lost) return copy_dir(known_dir);
    char *dir = get_pwd(fd);
    known_dir_current = dir != nullptr;
    if (dir || !known_dir_lost) return dir;
    return copy_dir(known_dir);
}

void tq_prompt_pwd_may_change(void) {
    known_dir_current = false;
}
