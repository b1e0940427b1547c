/*
 * Tests for ASCII letters and digits by range, whatever the locale.
 */
#include "libtqx/libtq/libtq.h"

int tq_isalnum(int c) {
    return tq_isdigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
