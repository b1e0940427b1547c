#pragma once

#include "libtqx/libtq/list.h"

namespace literal {

// Reference PATH search, the slow way: PATH split into a table of directories, and each
// candidate joined on the heap and probed with stat and access. Same result and messages as
// tq_get_executable_without_path.
char *get_executable_without_path(t_list **env, const char *name);

}  // namespace literal
