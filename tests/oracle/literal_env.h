#pragma once

#include "libtqx/libtq/list.h"

namespace literal {

// Reference import, built the slow way: every record inserted at its sorted place with add_sort,
// which walks the list from its start. Same result convention as init_env.
t_list **init_env(char **env);

}  // namespace literal
