/*
 * Allocates an unlinked node that holds the content pointer itself, not a copy; null when malloc
 * fails.
 */
#include <cstdlib>

#include "libtqx/libtq/libtq.h"

t_list *tq_lstnew(void *content) {
    t_list *node = static_cast<t_list *>(malloc(sizeof(t_list)));
    if (!node) return nullptr;
    node->content = content;
    node->next = nullptr;
    return node;
}
