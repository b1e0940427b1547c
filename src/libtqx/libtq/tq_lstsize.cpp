/*
 * Counts nodes by walking the whole list; an empty one gives 0.
 */
#include "libtqx/libtq/libtq.h"

int tq_lstsize(t_list *lst) {
    int count = 0;
    for (; lst; lst = lst->next)
        ++count;
    return count;
}
