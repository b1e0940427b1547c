/*
 * Keeps environment records in a key-sorted list closed by an end node whose content and next are
 * both null. Searches and deletions stop at the node without a next, so they never read a key from
 * it, while env_to_strs stops at the null content. init_env builds the list through repeated
 * add_sort, and create_value_by_key tries an overwrite before it inserts.
 */
#include "literal_env.h"

#include <cstdlib>

#include "env/env.h"
#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"

namespace literal {
namespace {

t_env *find_record(const char *key, t_list **head) {
    for (t_list *node = *head; node->next; node = node->next) {
        t_env *var = static_cast<t_env *>(node->content);
        if (tq_strcmp(key, var->key) == 0) return var;
    }
    return nullptr;
}

}  // namespace

t_list **init_env(char **env) {
    t_list **head = static_cast<t_list **>(tq_calloc(1, sizeof(t_list *)));
    if (!head) return nullptr;
    *head = static_cast<t_list *>(tq_calloc(1, sizeof(t_list)));
    if (!*head) {
        std::free(head);
        return nullptr;
    }
    for (; env && *env; ++env) {
        // Entries without '=' are skipped, so each imported record has a value.
        if (get_index(*env, '=') < 0) continue;
        t_env *var = static_cast<t_env *>(tq_calloc(1, sizeof(t_env)));
        if (var) {
            var->key = get_key(*env);
            var->value = get_value(*env);
            var->original = true;
        }
        // On every failure here var is still outside the list, so it is deleted separately from
        // it.
        if (!var || !var->key || !var->value || literal::add_sort(head, var) != 0) {
            env_del(var);
            tq_lstclear(head, env_del);
            std::free(head);
            return nullptr;
        }
    }
    return head;
}

int add_sort(t_list **head, t_env *var) {
    // Allocated before anything moves: a failure leaves the list unchanged and var with the
    // caller.
    t_list *end = static_cast<t_list *>(tq_calloc(1, sizeof(t_list)));
    if (!end) return 1;
    t_list *node = *head;
    // Stops at the first key not smaller than var's, so a duplicate lands ahead of its equal and
    // is the one find_record returns.
    while (node->next && tq_strcmp(var->key, static_cast<t_env *>(node->content)->key) > 0)
        node = node->next;
    if (node->next) {
        void *carried = nullptr;
        void *incoming = var;
        swap_env_3(&carried, &node->content, &incoming);
        // Inserting B into A, C: B takes C's node, C is carried into the old end node, and the new
        // end node is linked after it.
        while (node->next) {
            node = node->next;
            swap_env(&node->content, &carried);
        }
    } else {
        node->content = var;
    }
    node->next = end;
    return 0;
}

char *get_value_by_key(const char *key, t_list **head) {
    t_env *var = find_record(key, head);
    return var ? var->value : nullptr;
}

int set_value_by_key(const char *key, char *value, t_list **head) {
    t_env *var = find_record(key, head);
    if (!var) return 1;
    // The record takes over value; the old string goes first, so value must not be the pointer
    // already stored.
    std::free(var->value);
    var->value = value;
    return 0;
}

int create_value_by_key(char *key, char *value, t_list **head) {
    if (literal::set_value_by_key(key, value, head) == 0) {
        // The existing record keeps its own key, so the spare is freed; when 1 is returned, key
        // and value stay the caller's.
        std::free(key);
        return 0;
    }
    t_env *var = static_cast<t_env *>(tq_calloc(1, sizeof(t_env)));
    if (!var) return 1;
    var->key = key;
    var->value = value;
    var->original = false;
    if (literal::add_sort(head, var) != 0) {
        std::free(var);
        return 1;
    }
    return 0;
}

int delete_by_key(const char *key, t_list **head) {
    t_list *previous = nullptr;
    for (t_list *node = *head; node->next; previous = node, node = node->next) {
        if (tq_strcmp(key, static_cast<t_env *>(node->content)->key) != 0) continue;
        if (previous)
            previous->next = node->next;
        else
            *head = node->next;
        tq_lstdelone(node, env_del);
        return 0;
    }
    return 1;
}

char **env_to_strs(t_list **head) {
    // The size counts the end node, whose slot stays null and closes the table; zeroed slots also
    // end a partly filled table correctly.
    char **table = static_cast<char **>(tq_calloc(tq_lstsize(*head), sizeof(char *)));
    if (!table) return nullptr;
    size_t filled = 0;
    for (t_list *node = *head; node->content; node = node->next) {
        const t_env *var = static_cast<const t_env *>(node->content);
        if (!var->value) continue;
        table[filled] = tq_strmerger(3, var->key, "=", var->value);
        if (!table[filled]) {
            tq_freer_tab(table);
            return nullptr;
        }
        ++filled;
    }
    return table;
}

}  // namespace literal
