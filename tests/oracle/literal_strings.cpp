/*
 * Searches for a bounded substring by comparing afresh from each start.
 */
#include "literal_strings.h"

namespace literal {

const char *strnstr(const char *big, const char *little, size_t len) {
    if (!big || !little) return nullptr;
    if (!*little) return big;
    for (size_t start = 0; start < len && big[start]; ++start) {
        size_t matched = 0;
        // The bound is tested before `big` is read: "bc" in "abc" with `len` 2 stops at one
        // matched byte.
        while (little[matched] && start + matched < len && big[start + matched] == little[matched])
            ++matched;
        if (!little[matched]) return big + start;
    }
    return nullptr;
}

}  // namespace literal
