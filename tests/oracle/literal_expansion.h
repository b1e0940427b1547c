#pragma once

#include "data/data.h"

namespace literal {

// Reference expansion, built the slow way: a quote-state rescan from the start of the text at
// every position and a whole new copy of the text at every substitution. New heap string, or
// null (with the same messages as tq_env_filler) after a failure or for $? without its text.
char *env_filler(t_data *data, const char *str);

}  // namespace literal
