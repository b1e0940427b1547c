#pragma once

#include <cstddef>

#include "data/data.h"
#include "libtqx/libtq/list.h"

// One variable of the store.
typedef struct s_env {
    char *key;      // never null in a stored record
    char *value;    // null for a variable without a value; "" is a distinct value
    bool original;  // imported at start-up
} t_env;

// The store is a list handle (heap cell holding the first node), kept in ascending key order by
// tq_strcmp and always closed by exactly one empty end node (null content, null next). Readers
// walk the list; the operations below find their place through an index kept beside it
// (env_index.h), so a store is only ever made by init_env and changed through them. It is
// released as a list: tq_lstclear(head, env_del), then free(head).

// New store built from the null-terminated `env` (strings without '=' are not variables and are
// skipped); null when any allocation fails (nothing is left behind then).
t_list **init_env(char **env);
// Inserts `var`, in a node of its own, at its sorted place (before an equal key).
// 0 on success; 1 when the node cannot be allocated (the store is left as it was and `var` is not
// taken).
int add_sort(t_list **head, t_env *var);
// The stored value of the first record with `key` (borrowed); null when absent or valueless.
char *get_value_by_key(const char *key, t_list **head);
// 0 when a record with `key` existed and now owns `value` (its old value released); 1 when there
// is none (nothing taken).
int set_value_by_key(const char *key, char *value, t_list **head);
// Gives `key` the `value`; both become the store's (`key` is released when the variable existed).
// 1 when a new record cannot be allocated (nothing taken).
int create_value_by_key(char *key, char *value, t_list **head);
// 0 when the first record with `key` was removed and released; 1 when there is none.
int delete_by_key(const char *key, t_list **head);
// 0 not a valid name; 1 valid name; 2 valid name followed by one '+'.
int possible_key(const char *key);
// New table of KEY=VALUE strings in key order (valueless variables left out); null when the table
// or any of its strings cannot be allocated (nothing is left behind then).
char **env_to_strs(t_list **head);
// Releases one t_env with its key and value; null does nothing.
void env_del(void *ptr);

// Helpers of the store, exposed for its tests.

// Bytes of `str` before its first '=' (all of it without one), new; null when memory runs out.
char *get_key(const char *str);
// Bytes of `str` after its first '=', new; null without '=' or when memory runs out.
char *get_value(const char *str);
// Index of the first `c` in `s`, or -1: tq_strchri with the store's int.
int get_index(const char *s, char c);
// Exchanges the two pointers.
void swap_env(void **a, void **b);
// a gets b's pointer, b gets c's, c gets a's old one.
void swap_env_3(void **a, void **b, void **c);

// New heap string of `str` with every $ reference outside single quotes replaced; `str` is left
// alone. Null after an allocation failure (already reported) or for $? while the text is null.
char *tq_env_filler(t_data *data, const char *str);
