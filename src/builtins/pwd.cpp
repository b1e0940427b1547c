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

// What getcwd writes, which known_dir takes only once the read succeeded (a failed getcwd may
// leave part of a path behind). Static like known_dir: the directory is read by one routine at a
// time, and on the stack this buffer would double the frame of `pwd`.
char read_dir[kCwdLimit];

// Reads the working directory into known_dir; false when it cannot be read, known_dir then
// holding the last one that could.
[[nodiscard]] bool read_cwd() {
    known_dir_lost = !getcwd(read_dir, kCwdLimit);
    if (known_dir_lost) return false;
    memcpy(known_dir, read_dir, strlen(read_dir) + 1);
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
    const bool known = read_cwd();
    tq_out_str(&out, known ? known_dir : "Error getcwd");
    tq_out_str(&out, "\n");
    return tq_out_end(&out, "pwd") | (known ? 0 : 1);
}

char *get_pwd(int fd) {
    // Only the path is copied to the heap: this runs for every prompt.
    if (read_cwd()) return copy_dir(known_dir);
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
