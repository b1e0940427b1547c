#include <cstdlib>

#include "libtqx/extra/extra.h"
#include "libtqx/gnl/gnl.h"

char *get_next_line(int fd) {
    // Shared by every descriptor: text read beyond a line comes first in the next call.
    static char *stash = nullptr;
    char *working = stash;
    if (tq_strchri(stash, '\n') < 0) {
        char *gathered = tq_getline(fd);
        working = tq_strfjoin(stash, gathered);
        if (!working) {
            free(gathered);
            return nullptr;
        }
    }
    char *line = tq_getreturn(working);
    stash = tq_getextra(working);
    free(working);
    if (!line) {
        free(stash);
        stash = nullptr;
    }
    return line;
}
