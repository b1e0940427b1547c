#pragma once

#include <cstddef>

#include "env/env.h"

// The store's index: express lanes over its list (a skip list whose bottom lane is the list
// itself), so that finding, inserting and removing a variable cost O(log n) steps instead of a
// walk. Readers never see it: they walk the list from the handle's cell as before. Every node
// the store links is made here and carries its lanes, so releasing the list with tq_lstclear
// releases the index with it, and the handle's cell is the first field of the index's record,
// released with it by the caller's free.

// The number of express lanes, the list's own included.
constexpr int kEnvLanes = 16;

// Where a key belongs: in each lane, the link that leads to the first node whose key is not below
// it. Valid until the store next changes.
struct t_env_place {
    t_list **before[kEnvLanes];
};

// New empty store: the handle (its cell holding the one end node); null when memory runs out.
t_list **env_index_new();
// The node of the first record whose key equals `key` (by tq_strcmp), or null; `place` (when not
// null) gets where `key` belongs.
t_list *env_index_find(t_list **head, const char *key, t_env_place *place);
// New node holding `var`, linked before the first record whose key is not below `var->key`
// (so before an equal one). 0 on success; 1 when the node cannot be allocated (nothing changed).
int env_index_insert(t_list **head, t_env *var);
// The same where `place` says, which a find of `var->key` gave with no change of the store since.
int env_index_insert_at(t_list **head, t_env *var, const t_env_place *place);
// Unlinks and releases (with env_del) the first record whose key equals `key`. 0 when one was
// removed, 1 when there is none.
int env_index_remove(t_list **head, const char *key);
// Links `count` records, already in the store's order and all sorting at or after its last
// record, at the end of the store. 0 on success; 1 when a node cannot be allocated: the records
// from `records[made]` on are then not linked, and `*made` tells how many were.
int env_index_append_sorted(t_list **head, t_env **records, size_t count, size_t *made);
