#include "libtqx/extra/extra.h"
#include "utils/utils.h"

int tq_str_is_empty(const char *str) {
    // Only the space is blank: a tab is content.
    return tq_contain_only(str, ' ');
}
