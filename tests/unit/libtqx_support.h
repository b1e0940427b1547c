#pragma once

// Helpers for the support library's tests. Includes alloc_fault.h, so include this from one
// file of a test executable only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "alloc_fault.h"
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

// Each write() made to fd() arrives as one record of a SOCK_SEQPACKET socketpair, so a test sees
// both the bytes and how many writes carried them.
class WriteCapture {
  public:
    WriteCapture() {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_) != 0) ends_[0] = -1;
        if (ends_[0] >= 0) fcntl(ends_[1], F_SETFL, O_NONBLOCK);
    }
    ~WriteCapture() {
        if (ends_[0] < 0) return;
        close(ends_[0]);
        close(ends_[1]);
    }
    WriteCapture(const WriteCapture &) = delete;
    WriteCapture &operator=(const WriteCapture &) = delete;

    bool ok() const { return ends_[0] >= 0; }
    // The descriptor to write to.
    int fd() const { return ends_[0]; }

    // Every record written since the last call, in order (an empty record stays visible).
    std::vector<std::string> records() {
        std::vector<std::string> got;
        std::string buffer(1 << 17, '\0');
        for (;;) {
            const ssize_t n = recv(ends_[1], buffer.data(), buffer.size(), 0);
            if (n < 0) break;
            got.emplace_back(buffer.data(), static_cast<size_t>(n));
        }
        return got;
    }

    static std::string joined(const std::vector<std::string> &records) {
        std::string all;
        for (const std::string &record : records)
            all += record;
        return all;
    }

  private:
    int ends_[2] = {-1, -1};
};
