/*
 * Frees one node after passing non-null content to del; a neighbour that points to it is not
 * relinked.
 */
#include <cstdlib>

#include "libtqx/libtq/libtq.h"

void tq_lstdelone(t_list *lst, void (*del)(void *)) {
    if (!lst || !del) return;
    if (lst->content) del(lst->content);
    free(lst);
}
