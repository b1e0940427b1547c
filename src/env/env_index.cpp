#include "env/env_index.h"

#include <cstdint>
#include <cstdlib>

#include "libtqx/extra/extra.h"
#include "libtqx/libtq/libtq.h"

namespace {

// A node is in lane 0 (the list) and, with probability 1/4 per level, in each lane above: the
// expected work of a search is about 2 log2(n) steps, 4^15 nodes before the top lane fills.
constexpr int kLanes = kEnvLanes;

// The handle's cell is `first`: the `t_list **` readers are handed is the address of this record.
struct Store {
    t_list *first;              // the list's first node, the end node when it is empty
    t_list *upper[kLanes - 1];  // the first node of lanes 1 and up, null when a lane is empty
    uint32_t random;            // draws the lanes of each new node; any fixed seed does
};

// A record's node: the list node, how many lanes it is in, the record's key (a search compares
// it without going through the record), then its links in lanes 1 and up.
struct Node {
    t_list link;
    size_t lanes;
    const char *key;
};

Store *store_of(t_list **head) {
    return reinterpret_cast<Store *>(head);
}

// A record's key never changes while it is stored, so its node keeps the pointer.
const char *key_of(const t_list *node) {
    return reinterpret_cast<const Node *>(node)->key;
}

// The link leaving `node` (null: the store's head) in `lane`; the node must be in that lane.
t_list **link_of(Store *store, t_list *node, int lane) {
    if (!node) return lane == 0 ? &store->first : &store->upper[lane - 1];
    if (lane == 0) return &node->next;
    t_list **upper = reinterpret_cast<t_list **>(reinterpret_cast<Node *>(node) + 1);
    return &upper[lane - 1];
}

size_t lanes_of(const t_list *node) {
    return reinterpret_cast<const Node *>(node)->lanes;
}

// Lanes for a new node, from the store's own xorshift sequence: the same store built by the
// same operations has the same shape, run after run.
size_t draw_lanes(Store *store) {
    uint32_t bits = store->random;
    bits ^= bits << 13;
    bits ^= bits >> 17;
    bits ^= bits << 5;
    store->random = bits;
    size_t lanes = 1;
    while (lanes < kLanes && (bits & 3) == 0) {
        ++lanes;
        bits >>= 2;
    }
    return lanes;
}

// New node for `var` in `lanes` lanes, its links null; null when memory runs out.
t_list *new_node(t_env *var, size_t lanes) {
    Node *node = static_cast<Node *>(tq_calloc(1, sizeof(Node) + (lanes - 1) * sizeof(t_list *)));
    if (!node) return nullptr;
    node->link.content = var;
    node->lanes = lanes;
    node->key = var->key;
    return &node->link;
}

// Fills `before[lane]`, for every lane, with the link that leads to the first node of that lane
// whose key is not below `key` (the end node, or null above lane 0, when there is none).
void find_links(Store *store, const char *key, t_list **before[kLanes]) {
    t_list *at = nullptr;
    for (int lane = kLanes - 1; lane >= 0; --lane) {
        for (;;) {
            t_list **link = link_of(store, at, lane);
            const t_list *next = *link;
            if (!next || !next->content || tq_strcmp(key_of(next), key) >= 0) {
                before[lane] = link;
                break;
            }
            at = *link;
        }
    }
}

}  // namespace

t_list **env_index_new() {
    Store *store = static_cast<Store *>(tq_calloc(1, sizeof(Store)));
    if (!store) return nullptr;
    store->first = static_cast<t_list *>(tq_calloc(1, sizeof(t_list)));
    if (!store->first) {
        std::free(store);
        return nullptr;
    }
    store->random = 0x9E3779B9u;
    return &store->first;
}

t_list *env_index_find(t_list **head, const char *key, t_env_place *place) {
    t_env_place found_place;
    if (!place) place = &found_place;
    find_links(store_of(head), key, place->before);
    t_list *found = *place->before[0];
    return found->content && tq_strcmp(key_of(found), key) == 0 ? found : nullptr;
}

int env_index_insert(t_list **head, t_env *var) {
    t_env_place place;
    find_links(store_of(head), var->key, place.before);
    return env_index_insert_at(head, var, &place);
}

int env_index_insert_at(t_list **head, t_env *var, const t_env_place *place) {
    Store *store = store_of(head);
    const size_t lanes = draw_lanes(store);
    t_list *node = new_node(var, lanes);
    if (!node) return 1;
    for (size_t lane = 0; lane < lanes; ++lane) {
        *link_of(store, node, static_cast<int>(lane)) = *place->before[lane];
        *place->before[lane] = node;
    }
    return 0;
}

int env_index_remove(t_list **head, const char *key) {
    Store *store = store_of(head);
    t_list **before[kLanes];
    find_links(store, key, before);
    t_list *found = *before[0];
    if (!found->content || tq_strcmp(key_of(found), key) != 0) return 1;
    // Every node before it sorts below `key`, so in each of its lanes it is the node the link
    // found there leads to.
    for (size_t lane = 0; lane < lanes_of(found); ++lane)
        *before[lane] = *link_of(store, found, static_cast<int>(lane));
    tq_lstdelone(found, env_del);
    return 0;
}

int env_index_append_sorted(t_list **head, t_env **records, size_t count, size_t *made) {
    Store *store = store_of(head);
    // The last link of each lane: the one that leads to the end node in lane 0, null above.
    t_list **tails[kLanes];
    t_list *at = nullptr;
    for (int lane = kLanes - 1; lane >= 0; --lane) {
        for (;;) {
            t_list **link = link_of(store, at, lane);
            if (!*link || !(*link)->content) {
                tails[lane] = link;
                break;
            }
            at = *link;
        }
    }
    t_list *end = *tails[0];
    for (*made = 0; *made < count; ++*made) {
        const size_t lanes = draw_lanes(store);
        t_list *node = new_node(records[*made], lanes);
        if (!node) return 1;
        for (size_t lane = 0; lane < lanes; ++lane) {
            *tails[lane] = node;
            tails[lane] = link_of(store, node, static_cast<int>(lane));
        }
        // The list keeps its end node behind the last record at every moment.
        node->next = end;
    }
    return 0;
}
