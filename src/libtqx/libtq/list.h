#pragma once

// One node of a singly linked list. The list routines never look inside `content`.
typedef struct s_list {
    void *content;
    struct s_list *next;
} t_list;
