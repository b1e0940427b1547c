#pragma once

// Helpers for the support library's tests. Includes alloc_fault.h, so include this from one
// file of a test executable only. What a routine writes, write by write, is seen through
// support::Capture kept with each_write.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "support/capture.h"
#include "utils/heap_str.h"

inline heap_str own(char *text) {
    return heap_str{text, &std::free};
}

// Printable form of a text for SCOPED_TRACE: newlines and NULs escaped, null as "(null)".
inline std::string shown(const std::string &text) {
    std::string out;
    for (const char c : text)
        out += c == '\n' ? "\\n" : c == '\0' ? "\\0" : std::string(1, c);
    return out.size() > 60 ? out.substr(0, 60) + "..." : out;
}
inline std::string shown(const char *text) {
    return text ? "'" + shown(std::string(text)) + "'" : "(null)";
}

// Checks (and releases) a heap result: null when `expected` is null, else that text.
inline void expect_text(char *got, const char *expected) {
    heap_str owned = own(got);
    if (!expected) {
        EXPECT_EQ(owned, nullptr);
        return;
    }
    ASSERT_NE(owned, nullptr);
    EXPECT_STREQ(owned.get(), expected);
}
