/*
 * Flips the bit of a quote kind unless the other kind is open: `'` takes 0 to 1 and back, while
 * `"` in state 1 changes nothing.
 */
#include "utils/utils.h"

int tq_quote_step(int quote_state, char c) {
    if (c == '\'' && quote_state != 2) return quote_state ^ 1;
    if (c == '"' && quote_state != 1) return quote_state ^ 2;
    return quote_state;
}
