#include <cstring>

#include "libtqx/libtq/libtq.h"

char *tq_strnstr(const char *big, const char *little, size_t len) {
    if (!big || !little) return nullptr;
    if (!*little) return const_cast<char *>(big);
    // The terminator of `big` ends the search as the limit does. The candidates are found by the
    // C library's bulk search for the first byte, where a comparison at every start took time
    // in the length of `big` times that of `little`.
    const size_t size = strnlen(big, len);
    const size_t little_size = strlen(little);
    if (little_size > size) return nullptr;
    const char *last = big + (size - little_size);
    for (const char *at = big; at <= last; ++at) {
        at = static_cast<const char *>(memchr(at, *little, static_cast<size_t>(last - at) + 1));
        if (!at) return nullptr;
        if (memcmp(at + 1, little + 1, little_size - 1) == 0) return const_cast<char *>(at);
    }
    return nullptr;
}
