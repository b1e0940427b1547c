/*
 * Tests for '0' to '9' by range, whatever the locale.
 */
#include "libtqx/libtq/libtq.h"

int tq_isdigit(int c) {
    return c >= '0' && c <= '9';
}
