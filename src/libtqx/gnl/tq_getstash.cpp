#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "libtqx/gnl/gnl.h"
#include "libtqx/libtq/libtq.h"

namespace {

constexpr size_t kChunk = 42;

}  // namespace

char *tq_getstash(int fd) {
    // One byte more than is read, so every chunk is a terminated string.
    char *chunk = static_cast<char *>(tq_calloc(kChunk + 1, 1));
    if (!chunk) return nullptr;
    ssize_t got;
    // A signal that leaves the descriptor open must not end the input; one that closes it
    // makes the retried read fail.
    do
        got = read(fd, chunk, kChunk);
    while (got < 0 && errno == EINTR);
    if (got < 1) {
        free(chunk);
        return nullptr;
    }
    return chunk;
}
