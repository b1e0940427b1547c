/*
 * Follows next to the tail; an empty list gives null.
 */
#include "libtqx/libtq/libtq.h"

t_list *tq_lstlast(t_list *lst) {
    if (!lst) return nullptr;
    while (lst->next)
        lst = lst->next;
    return lst;
}
