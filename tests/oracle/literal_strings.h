#pragma once

// The support library's string searches done the plain way, one comparison at every start: the
// reference the library's bulk searches are held to.

#include <cstddef>

namespace literal {

// First occurrence of `little` wholly inside the first `len` bytes of `big` (its terminator ends
// it sooner); `big` for an empty `little`; null when absent or either is null.
const char *strnstr(const char *big, const char *little, size_t len);

}  // namespace literal
