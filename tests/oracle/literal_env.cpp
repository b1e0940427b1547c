/*
 * Copies an environment array into a new sorted list whose head pointer is itself on the heap, and
 * at the first failure gives up the whole list and returns null.
 */
#include "literal_env.h"

#include <cstdlib>

#include "env/env.h"
#include "libtqx/libtq/libtq.h"

namespace literal {

t_list **init_env(char **env) {
    t_list **head = static_cast<t_list **>(tq_calloc(1, sizeof(t_list *)));
    if (!head) return nullptr;
    *head = static_cast<t_list *>(tq_calloc(1, sizeof(t_list)));
    if (!*head) {
        std::free(head);
        return nullptr;
    }
    // A null `env` skips the loop, so the result is then a list of one zeroed node.
    for (; env && *env; ++env) {
        if (get_index(*env, '=') < 0) continue;
        t_env *var = static_cast<t_env *>(tq_calloc(1, sizeof(t_env)));
        if (var) {
            var->key = get_key(*env);
            var->value = get_value(*env);
            var->original = true;
        }
        if (!var || !var->key || !var->value || add_sort(head, var) != 0) {
            env_del(var);
            tq_lstclear(head, env_del);
            std::free(head);
            return nullptr;
        }
    }
    return head;
}

}  // namespace literal
