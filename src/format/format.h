#pragma once

// New heap line in which every unquoted operator run stands between single spaces, unquoted space
// runs are one space and no space ends the line; a single space for a blank line. `str` (whose
// quotes are closed) is left alone. Null when memory runs out.
char *tq_formater(const char *str);
