/*
 * Skips blanks, takes at most one sign, then gathers digits until another byte, the terminator
 * included, stops it.
 */
#include "libtqx/libtq/libtq.h"

namespace {

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\f' || c == '\v' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

int tq_atoi(const char *nptr) {
    if (!nptr) return 0;
    while (is_blank(*nptr))
        ++nptr;
    bool negative = false;
    if (*nptr == '-' || *nptr == '+') {
        // A second sign is not a digit, so "+-5" gives 0.
        negative = *nptr == '-';
        ++nptr;
    }
    // Unsigned arithmetic gives the two's-complement wrap-around without signed overflow.
    unsigned int value = 0;
    while (tq_isdigit(*nptr))
        value = value * 10u + static_cast<unsigned int>(*nptr++ - '0');
    // The sign is applied last: "-42" builds 4, then 42, and is negated here.
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}
