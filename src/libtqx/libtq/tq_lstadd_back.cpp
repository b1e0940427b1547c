/*
 * Appends a node after walking to the tail, so the cost grows with the list.
 */
#include "libtqx/libtq/libtq.h"

void tq_lstadd_back(t_list **lst, t_list *node) {
    if (!lst || !node) return;
    if (!*lst)
        *lst = node;
    else
        tq_lstlast(*lst)->next = node;
}
