#include <cstdlib>
#include <cstring>

#include "libtqx/extra/extra.h"
#include "libtqx/gnl/gnl.h"

namespace {

// Text gathered from successive chunks. The buffer grows by doubling and only the newest chunk is
// searched for a newline, so a long line costs time linear in its length, not one copy of
// everything gathered per 42-byte read.
struct Gathered {
    char *text = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    // Appends the chunk's text (up to its first NUL); false when memory runs out.
    [[nodiscard]] bool append(const char *chunk) {
        const size_t extra = strlen(chunk);
        if (!tq_text_reserve(&text, &capacity, length, length + extra + 1)) return false;
        memcpy(text + length, chunk, extra);
        length += extra;
        text[length] = '\0';
        return true;
    }
};

}  // namespace

char *tq_getline(int fd) {
    Gathered gathered;
    for (;;) {
        char *chunk = tq_getstash(fd);
        if (!chunk) break;
        const bool appended = gathered.append(chunk);
        const bool has_newline = appended && tq_strchri(chunk, '\n') >= 0;
        free(chunk);
        if (!appended) {
            // This call's text is lost, not leaked.
            free(gathered.text);
            return nullptr;
        }
        if (has_newline) break;
    }
    return gathered.text;
}
