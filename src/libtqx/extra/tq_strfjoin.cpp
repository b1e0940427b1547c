/*
 * Joins two heap strings into a fresh block and takes over both inputs.
 */
#include <cstdlib>
#include <cstring>

#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"

char *tq_strfjoin(char *s1, char *s2) {
    const size_t length1 = tq_strlen(s1);
    const size_t length2 = tq_strlen(s2);
    // The extra zeroed byte is the terminator: "ab" and "cde" take 6 bytes.
    char *joined = static_cast<char *>(tq_calloc(length1 + length2 + 1, 1));
    if (!joined) return nullptr;
    if (s1) memcpy(joined, s1, length1);
    if (s2) memcpy(joined + length1, s2, length2);
    // Released only after both copies; the two must be separate blocks.
    free(s1);
    free(s2);
    return joined;
}
