/*
 * Expands the `$` references of a line on a heap copy, in one walk from left to right. At each
 * reference one helper cuts out the name, another finds its value, and a new copy with the value
 * in place succeeds the old one. The walk goes on after the value, so a `$` inside it is not
 * expanded again.
 */
#include "literal_expansion.h"

#include <cstdlib>

#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "libtqx/printf/printf.h"
#include "utils/utils.h"

namespace literal {

namespace {

char *literal_get_key(const char *str) {
    size_t len;
    if (str[1] == '$' || str[1] == '?') {
        len = 1;
    } else if (str[1] == ' ' || str[1] == '\0') {
        len = 0;
    } else {
        len = 0;
        while (str[1 + len] != '\0' && str[1 + len] != '$' && str[1 + len] != ' ' &&
               str[1 + len] != '"')
            ++len;
    }
    char *name = tq_substr(str, 1, len);
    if (!name) tq_eprintf("tarvoline: malloc failed\n");
    return name;
}

const char *literal_get_value(t_data *data, const char *key) {
    // A lone `$` has an empty name and stands for itself; an unset variable gives empty text.
    if (tq_strlen(key) == 0) return "$";
    if (tq_strcmp(key, "?") == 0) return data->exit_code_str;
    const char *value = get_value_by_key(key, data->env);
    return value ? value : "";
}

}  // namespace

char *env_filler(t_data *data, const char *str) {
    char *text = tq_strdup(str);
    if (!text) {
        tq_eprintf("tarvoline: malloc failed\n");
        return nullptr;
    }
    size_t position = 0;
    while (text[position] != '\0') {
        while (tq_is_in_quote(text, position) == 1 && text[position] != '\0')
            ++position;
        while (text[position] == '$') {
            char *name = literal_get_key(text + position);
            if (!name) {
                std::free(text);
                return nullptr;
            }
            const char *value = literal_get_value(data, name);
            if (!value) {
                std::free(name);
                std::free(text);
                return nullptr;
            }
            // The end bound is exclusive and counts the `$`: for `$HOME` at 2, 2 up to 7 is
            // replaced.
            char *replaced = tq_strreplace(text, value, position, position + 1 + tq_strlen(name));
            std::free(name);
            std::free(text);
            if (!replaced) {
                tq_eprintf("tarvoline: malloc failed\n");
                return nullptr;
            }
            text = replaced;
            position += tq_strlen(value);
        }
        // The terminator may already be reached, after a reference or single quotes ending the
        // text.
        if (text[position] != '\0') ++position;
    }
    return text;
}

}  // namespace literal
