#pragma once

#include "data/data.h"

// 0 when the raw line may go on; 1 after printing the first failing check's diagnostic (a blank
// line gets none) and setting the exit-code slot to 2. `str` is never changed.
int tq_syntax_verif(t_data *data, const char *str);
