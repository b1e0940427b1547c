#include <cstdint>

#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

int tq_isspace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int tq_atoi_check(const char *nptr) {
    const char *cursor = nptr;
    while (tq_isspace(*cursor))
        ++cursor;
    bool negative = false;
    if (*cursor == '+' || *cursor == '-') {
        negative = *cursor == '-';
        ++cursor;
    }
    // The magnitude is tested after every digit, so it never grows past 2^31 + 9.
    const int64_t limit = negative ? INT64_C(2147483648) : INT64_C(2147483647);
    int64_t magnitude = 0;
    for (; tq_isdigit(*cursor); ++cursor) {
        magnitude = magnitude * 10 + (*cursor - '0');
        if (magnitude > limit) return 2;
    }
    if (*cursor) return 1;
    // A sign with no digit after it; an empty or all-blank word counts as 0.
    if (cursor != nptr && (cursor[-1] == '+' || cursor[-1] == '-')) return 1;
    return 0;
}
