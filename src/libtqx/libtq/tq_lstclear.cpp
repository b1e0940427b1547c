/*
 * Deletes each node through tq_lstdelone and nulls the head, so the list can be filled again.
 */
#include "libtqx/libtq/libtq.h"

void tq_lstclear(t_list **lst, void (*del)(void *)) {
    if (!lst || !del) return;
    t_list *node = *lst;
    while (node) {
        // Read now, because the node is freed by the next call.
        t_list *next = node->next;
        tq_lstdelone(node, del);
        node = next;
    }
    *lst = nullptr;
}
