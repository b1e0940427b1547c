#include <cstdlib>

#include "libtqx/extra/extra.h"
#include "libtqx/gnl/gnl.h"

char *tq_getline(int fd) {
    char *gathered = nullptr;
    while (tq_strchri(gathered, '\n') < 0) {
        char *chunk = tq_getstash(fd);
        if (!chunk) break;
        char *longer = tq_strfjoin(gathered, chunk);
        if (!longer) {
            // The join hands both back on failure; this call's text is lost, not leaked.
            free(gathered);
            free(chunk);
            return nullptr;
        }
        gathered = longer;
    }
    return gathered;
}
