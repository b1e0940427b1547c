#pragma once

// Straightforward versions of the quote-aware line routines: every quote state asked with
// tq_is_in_quote from the start of the line, every insertion a new copy, every removal a shift.
// Slow on long lines, obviously right on short ones; the tests hold the fast routines to them.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace literal {

// Pieces of `s` between separators `c` outside quotes.
std::vector<std::string> split_quoted(const char *s, char c);
// `str` with its quote pairs removed, each removal a one-character shift.
std::string quote_remover(const std::string &str);

// What the syntax checks decide for a line: refused or not, and the text they print.
struct Verdict {
    bool refused = false;
    std::string diagnostic;
};
Verdict syntax_verif(const char *str);

// The formatted line, or the empty string when memory runs out.
std::string formater(const char *str);

// A random line of `max_len` characters at most, drawn from quotes, `$` references, the
// operators, spaces, tabs and letters; quotes may be left open.
std::string random_line(std::mt19937 &rng, size_t max_len);

}  // namespace literal
