#include <cstdlib>
#include <cstring>

#include "env/env.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"

namespace {

// New "KEY=VALUE" in one allocation: the table is rebuilt for every program started.
char *key_value(const t_env *var) {
    const size_t key_length = tq_strlen(var->key);
    const size_t value_length = tq_strlen(var->value);
    char *text = static_cast<char *>(std::malloc(key_length + value_length + 2));
    if (!text) return nullptr;
    std::memcpy(text, var->key, key_length);
    text[key_length] = '=';
    std::memcpy(text + key_length + 1, var->value, value_length + 1);
    return text;
}

}  // namespace

char **env_to_strs(t_list **head) {
    // One slot per record plus the closing null, which the end node's count provides.
    char **table = static_cast<char **>(tq_calloc(tq_lstsize(*head), sizeof(char *)));
    if (!table) return nullptr;
    size_t filled = 0;
    for (t_list *node = *head; node->next; node = node->next) {
        const t_env *var = static_cast<const t_env *>(node->content);
        if (!var->value) continue;
        table[filled] = key_value(var);
        // A program must not start with a variable silently missing, so the table goes.
        if (!table[filled]) {
            tq_freer_tab(table);
            return nullptr;
        }
        ++filled;
    }
    return table;
}

void env_del(void *ptr) {
    t_env *var = static_cast<t_env *>(ptr);
    if (!var) return;
    std::free(var->key);
    std::free(var->value);
    std::free(var);
}

int get_index(const char *s, char c) {
    // Environment strings are far shorter than INT_MAX.
    return static_cast<int>(tq_strchri(s, c));
}

void swap_env(void **a, void **b) {
    void *kept = *a;
    *a = *b;
    *b = kept;
}

void swap_env_3(void **a, void **b, void **c) {
    void *kept = *a;
    *a = *b;
    *b = *c;
    *c = kept;
}
