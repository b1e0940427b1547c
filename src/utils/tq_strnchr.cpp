#include "utils/utils.h"

ssize_t tq_strnchr(const char *str, char c) {
    for (ssize_t i = 0; str[i]; ++i)
        if (str[i] == c) return i;
    return -1;
}
