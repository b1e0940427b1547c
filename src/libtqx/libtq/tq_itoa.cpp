/*
 * Builds the decimal text of an int in a malloc'd string the caller frees, counting its characters
 * before filling them in.
 */
#include <cstdlib>

#include "libtqx/libtq/libtq.h"

char *tq_itoa(int n) {
    if (n == 0) return tq_strdup("0");
    // 0 - n in unsigned arithmetic is exact for the smallest int as well.
    const unsigned int magnitude =
        n < 0 ? 0u - static_cast<unsigned int>(n) : static_cast<unsigned int>(n);
    size_t places = n < 0 ? 1 : 0;
    for (unsigned int rest = magnitude; rest; rest /= 10)
        ++places;
    char *text = static_cast<char *>(malloc(places + 1));
    if (!text) return nullptr;
    text[places] = '\0';
    if (n < 0) text[0] = '-';
    // Digits come out lowest first, so the text fills from the right: for -42 places is 3, '2'
    // goes to index 2, '4' to index 1, and the '-' at 0 stays.
    for (unsigned int rest = magnitude; rest; rest /= 10)
        text[--places] = static_cast<char>('0' + rest % 10);
    return text;
}
