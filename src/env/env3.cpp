/*
 * Splits KEY=VALUE strings at the first '=' into fresh heap copies the caller must free, and
 * checks variable names; removal goes straight to the index.
 */
#include <cstdlib>
#include <cstring>

#include "env/env.h"
#include "env/env_index.h"
#include "libtqx/libtq/libtq.h"

namespace {

// New terminated copy of `len` bytes of `src`; an empty copy is a string, not null.
char *copy_bytes(const char *src, size_t len) {
    // The extra zeroed byte terminates the copy, so a len of 0 still yields "".
    char *copy = static_cast<char *>(tq_calloc(len + 1, 1));
    if (copy) std::memcpy(copy, src, len);
    return copy;
}

constexpr bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

char *get_key(const char *str) {
    const int equals = get_index(str, '=');
    return copy_bytes(str, equals < 0 ? tq_strlen(str) : static_cast<size_t>(equals));
}

char *get_value(const char *str) {
    const int equals = get_index(str, '=');
    if (equals < 0) return nullptr;
    // "A=b=c" gives "b=c", and "A=" gives "" rather than null.
    const char *value = str + equals + 1;
    return copy_bytes(value, tq_strlen(value));
}

int delete_by_key(const char *key, t_list **head) {
    return env_index_remove(head, key);
}

int possible_key(const char *key) {
    const size_t len = tq_strlen(key);
    if (len == 0 || (key[0] >= '0' && key[0] <= '9')) return 0;
    // The last byte is judged apart, as '+' passes only there: "AB+" gives 2, "A+B" gives 0.
    for (size_t index = 0; index + 1 < len; ++index)
        if (!is_name_char(key[index])) return 0;
    if (key[len - 1] == '+') return 2;
    return is_name_char(key[len - 1]) ? 1 : 0;
}
