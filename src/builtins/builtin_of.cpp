/*
 * Classifies a command word by a linear, case-sensitive search of kBuiltinNames; null gives none.
 */
#include "builtins/builtins.h"
#include "libtqx/libtq/libtq.h"

t_builtin tq_builtin_of(const char *word) {
    if (!word) return t_builtin::none;
    for (const t_builtin_name &builtin : kBuiltinNames)
        if (tq_strcmp(word, builtin.name) == 0) return builtin.which;
    return t_builtin::none;
}
