#pragma once

#include "env/env.h"
#include "libtqx/libtq/list.h"

namespace literal {

// Reference store, built and changed the slow way, with the same result conventions as the
// shell's routines of the same names: a bare list handle, every operation a walk from the first
// node, and an insertion that moves every record behind its place one node on and appends a new
// end node. Released as the shell's store is: tq_lstclear(head, env_del), then free(head).

// Every record inserted in turn with add_sort.
t_list **init_env(char **env);
int add_sort(t_list **head, t_env *var);
char *get_value_by_key(const char *key, t_list **head);
int set_value_by_key(const char *key, char *value, t_list **head);
int create_value_by_key(char *key, char *value, t_list **head);
int delete_by_key(const char *key, t_list **head);
// KEY=VALUE strings in list order, valueless records left out; null when memory runs out.
char **env_to_strs(t_list **head);

}  // namespace literal
