// Preloaded into the programs the shell under test starts. A program whose parent is that shell
// must hold only descriptors 0, 1 and 2 when it starts; anything else leaked from the shell and is
// appended to the report file. TQ_FD_CHECK holds "<report file>|<shell executable>".

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor)) void check_inherited_descriptors() {
    const char *setting = getenv("TQ_FD_CHECK");
    if (!setting) return;
    const char *bar = strchr(setting, '|');
    if (!bar) return;
    char report[4096];
    snprintf(report, sizeof report, "%.*s", static_cast<int>(bar - setting), setting);
    const char *shell = bar + 1;

    char link[64], parent[4096];
    snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getppid()));
    const ssize_t len = readlink(link, parent, sizeof parent - 1);
    if (len <= 0) return;
    parent[len] = '\0';
    if (strcmp(parent, shell) != 0) return;

    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return;
    char found[1024] = "";
    size_t used = 0;
    for (const dirent *entry = readdir(dir); entry; entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(dir)) continue;
        char target[512] = "?";
        char fd_link[64];
        snprintf(fd_link, sizeof fd_link, "/proc/self/fd/%d", fd);
        const ssize_t tlen = readlink(fd_link, target, sizeof target - 1);
        if (tlen > 0) target[tlen] = '\0';
        used += static_cast<size_t>(snprintf(
            found + used, used < sizeof found ? sizeof found - used : 0, " %d->%s", fd, target));
        if (used >= sizeof found) break;
    }
    closedir(dir);
    if (!found[0]) return;

    char self[4096] = "?";
    const ssize_t slen = readlink("/proc/self/exe", self, sizeof self - 1);
    if (slen > 0) self[slen] = '\0';
    char line[6144];
    const int line_len = snprintf(line, sizeof line, "%s inherited%s\n", self, found);
    const int out = open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0) return;
    if (line_len > 0) (void)!write(out, line, static_cast<size_t>(line_len));
    close(out);
}

}  // namespace
