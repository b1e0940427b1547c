#include "libtqx/libtq/libtq.h"

int tq_strcmp(const char *s1, const char *s2) {
    if (!s1) s1 = "";
    if (!s2) s2 = "";
    int index = 0;
    while (s1[index] == s2[index] && s1[index])
        ++index;
    // Signed bytes: the environment store's key order depends on 0x80-0xFF sorting first.
    return static_cast<signed char>(s1[index]) - static_cast<signed char>(s2[index]);
}
