#include <cstdlib>

#include "libtqx/libtq/libtq.h"

void *tq_calloc(size_t nmemb, size_t size) {
    const size_t total = nmemb * size;
    if (nmemb != 0 && total / nmemb != size) return nullptr;
    // A zero-byte request still gets a block, so it never reads as a failure.
    void *block = malloc(total ? total : 1);
    if (block) tq_bzero(block, total);
    return block;
}
