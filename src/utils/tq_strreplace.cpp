#include <cstdlib>

#include "libtqx/libtq/libtq.h"
#include "utils/utils.h"

char *tq_strreplace(const char *str, const char *fill, size_t start, size_t stop) {
    const size_t str_len = tq_strlen(str);
    const size_t fill_len = tq_strlen(fill);
    // Indexes outside the string would make the length wrap and the copies run off the buffers.
    if (stop > str_len) stop = str_len;
    if (start > stop) start = stop;
    const size_t tail_len = str_len - stop;
    char *result = static_cast<char *>(malloc(start + fill_len + tail_len + 1));
    if (!result) return nullptr;
    size_t at = tq_strncpy(result, str, start);
    at += tq_strncpy(result + at, fill, fill_len);
    at += tq_strncpy(result + at, str + stop, tail_len);
    result[at] = '\0';
    return result;
}
