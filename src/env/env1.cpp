#include <cstdlib>

#include "env/env.h"
#include "env/env_index.h"
#include "libtqx/libtq/libtq.h"

namespace {

// The record takes `value` (heap, or null) in place of the value it had.
void replace_value(t_env *var, char *value) {
    std::free(var->value);
    var->value = value;
}

t_env *find_record(const char *key, t_list **head) {
    t_list *node = env_index_find(head, key, nullptr);
    return node ? static_cast<t_env *>(node->content) : nullptr;
}

// Releases a store with every record it holds, and its handle cell.
void release_store(t_list **head) {
    tq_lstclear(head, env_del);
    std::free(head);
}

// Stable merge sort of records[0, count) by key, as tq_strcmp orders them; `scratch` holds count
// pointers. Equal keys keep their order.
void sort_records(t_env **records, t_env **scratch, size_t count) {
    for (size_t width = 1; width < count; width *= 2) {
        for (size_t start = 0; start < count; start += 2 * width) {
            const size_t middle = start + width < count ? start + width : count;
            const size_t stop = start + 2 * width < count ? start + 2 * width : count;
            size_t left = start;
            size_t right = middle;
            size_t out = start;
            while (left < middle && right < stop) {
                if (tq_strcmp(records[right]->key, records[left]->key) < 0)
                    scratch[out++] = records[right++];
                else
                    scratch[out++] = records[left++];
            }
            while (left < middle)
                scratch[out++] = records[left++];
            while (right < stop)
                scratch[out++] = records[right++];
        }
        for (size_t i = 0; i < count; ++i)
            records[i] = scratch[i];
    }
}

}  // namespace

t_list **init_env(char **env) {
    t_list **head = env_index_new();
    if (!head) return nullptr;
    // A string without '=' defines no variable, so it is not imported.
    size_t count = 0;
    for (char **entry = env; entry && *entry; ++entry)
        if (get_index(*entry, '=') >= 0) ++count;
    if (count == 0) return head;
    // Inserting each record at its sorted place one by one would do the same work as many times
    // as there are variables. The records are sorted first and then linked in order; the result
    // is the same list.
    t_env **records = static_cast<t_env **>(tq_calloc(2 * count, sizeof(t_env *)));
    if (!records) {
        release_store(head);
        return nullptr;
    }
    // Later strings go first, and the sort keeps equal keys in that order: a later duplicate is
    // placed before an earlier one, as the insertion would place it.
    size_t made = 0;
    for (char **entry = env; *entry; ++entry) {
        if (get_index(*entry, '=') < 0) continue;
        t_env *var = static_cast<t_env *>(tq_calloc(1, sizeof(t_env)));
        if (var) {
            var->key = get_key(*entry);
            var->value = get_value(*entry);
            var->original = true;
        }
        if (!var || !var->key || !var->value) {
            env_del(var);
            for (size_t i = count - made; i < count; ++i)
                env_del(records[i]);
            std::free(records);
            release_store(head);
            return nullptr;
        }
        records[count - 1 - made++] = var;
    }
    sort_records(records, records + count, count);
    size_t linked = 0;
    if (env_index_append_sorted(head, records, count, &linked) != 0) {
        // The records already linked go with the store; the others are released here.
        for (size_t rest = linked; rest < count; ++rest)
            env_del(records[rest]);
        std::free(records);
        release_store(head);
        return nullptr;
    }
    std::free(records);
    return head;
}

int add_sort(t_list **head, t_env *var) {
    return env_index_insert(head, var);
}

char *get_value_by_key(const char *key, t_list **head) {
    t_env *var = find_record(key, head);
    return var ? var->value : nullptr;
}

int set_value_by_key(const char *key, char *value, t_list **head) {
    t_env *var = find_record(key, head);
    if (!var) return 1;
    replace_value(var, value);
    return 0;
}

int create_value_by_key(char *key, char *value, t_list **head) {
    // One search serves both outcomes: the place it finds is where a new record goes.
    t_env_place place;
    if (t_list *node = env_index_find(head, key, &place)) {
        replace_value(static_cast<t_env *>(node->content), value);
        std::free(key);
        return 0;
    }
    t_env *var = static_cast<t_env *>(tq_calloc(1, sizeof(t_env)));
    if (!var) return 1;
    var->key = key;
    var->value = value;
    var->original = false;
    if (env_index_insert_at(head, var, &place) != 0) {
        // key and value stay the caller's.
        std::free(var);
        return 1;
    }
    return 0;
}
