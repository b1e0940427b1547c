#pragma once

// What the fuzz targets of the line stages share: their libFuzzer defaults, the line an input
// stands for, quote states worked out independently of the shell's tools and the report of a
// broken invariant. Output is captured with support::Capture, as in the other suites.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fuzz {

// Puts `flags` in front of the caller's own libFuzzer flags (so the caller's still win) and keeps
// a copy of standard error for reports, before libFuzzer silences it. Every target silences the
// shell's standard output and error. An exception nobody catches (a scratch directory or a
// capture that could not be set up) is reported there too. Call once, from LLVMFuzzerInitialize.
void start(int *argc, char ***argv, std::initializer_list<const char *> flags = {});

// The line an input stands for: its bytes up to the first NUL, which no typed line holds.
std::string line_of(const uint8_t *data, size_t size);

// Quote state of every position of `line` and of its end (index size()), each the state after the
// characters before it: 0 outside, 1 in single, 2 in double quotes.
std::vector<int> quote_states(const std::string &line);

// Prints what broke, the line and `detail` on the standard error kept by start(), then aborts so
// libFuzzer stores the input as a crash.
[[noreturn]] void fail(const char *what, const std::string &line, const std::string &detail = "");

// fail() unless `ok`.
inline void check(bool ok, const char *what, const std::string &line) {
    if (!ok) fail(what, line);
}

// fail() unless `got` equals `want`, showing both.
void check_equal(const std::string &got, const std::string &want, const char *what,
                 const std::string &line);

}  // namespace fuzz
