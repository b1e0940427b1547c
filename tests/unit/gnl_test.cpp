#include "libtqx/gnl/gnl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libtqx_support.h"
#include "support/table_row.h"

// The reader keeps one stash for the whole process, so every test reads its descriptors until
// get_next_line gives null, which leaves the stash empty for the next test.

namespace {

// A pipe the test feeds; the reader reads `in()`.
class Pipe {
  public:
    Pipe() {
        if (pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
    }
    ~Pipe() {
        close_writer();
        if (ends_[0] >= 0) close(ends_[0]);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    bool ok() const { return ends_[0] >= 0; }
    int in() const { return ends_[0]; }
    void feed(const std::string &bytes) const {
        ASSERT_EQ(write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void close_writer() {
        if (ends_[1] >= 0) close(ends_[1]);
        ends_[1] = -1;
    }
    // What the reader has not taken out of the pipe yet (the writer must be open or closed; this
    // never blocks).
    std::string unread() const {
        const int flags = fcntl(ends_[0], F_GETFL);
        fcntl(ends_[0], F_SETFL, flags | O_NONBLOCK);
        std::string rest;
        char buffer[256];
        ssize_t got;
        while ((got = read(ends_[0], buffer, sizeof buffer)) > 0)
            rest.append(buffer, static_cast<size_t>(got));
        fcntl(ends_[0], F_SETFL, flags);
        return rest;
    }

  private:
    int ends_[2] = {-1, -1};
};

// Every line get_next_line gives for `fd` until it gives null.
std::vector<std::string> lines_until_end(int fd) {
    std::vector<std::string> lines;
    while (heap_str line = own(get_next_line(fd)))
        lines.emplace_back(line.get());
    return lines;
}

// The next line of `fd` is `expected` (null for the end).
void expect_line(int fd, const char *expected) {
    expect_text(get_next_line(fd), expected);
}

TEST(GetNextLine, SplitsInputIntoLines) {
    const std::string x41(41, 'x');
    const std::string long_line = std::string(100, 'L') + "\n";
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> lines;
    };
    const Case kCases[] = {
        {"two lines", "ab\ncd\n", {"ab\n", "cd\n"}},
        {"no final newline", "ab", {"ab"}},
        {"empty input", "", {}},
        {"newline alone", "\n", {"\n"}},
        {"blank lines", "\n\na\n\n", {"\n", "\n", "a\n", "\n"}},
        {"line over three chunks", long_line + "next\n", {long_line, "next\n"}},
        {"newline ends a chunk", x41 + "\n" + "y\n", {x41 + "\n", "y\n"}},
        {"newline starts a chunk",
         std::string(42, 'x') + "\nz",
         {std::string(42, 'x') + "\n", "z"}},
        {"many lines in a chunk", "1\n2\n3\n4\n5\n", {"1\n", "2\n", "3\n", "4\n", "5\n"}},
        // Chunks are strings: a NUL ends the text of the chunk it arrived in.
        {"NUL drops rest of its chunk", std::string("a\0b\nc\n", 6), {"a"}},
        {"NUL in second chunk", x41 + "\n" + std::string("y\0z\n", 4), {x41 + "\n", "y"}},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(c.name);
        if (!row.selected()) continue;
        Pipe input;
        ASSERT_TRUE(input.ok());
        input.feed(c.input);
        input.close_writer();
        EXPECT_EQ(lines_until_end(input.in()), c.lines);
    }
}

TEST(GetNextLine, ReadsNoFurtherThanTheChunkHoldingTheNewline) {
    Pipe input;
    ASSERT_TRUE(input.ok());
    const std::string line = std::string(100, 'L') + "\n";   // bytes 0 to 100
    const std::string second = std::string(24, 'A') + "\n";  // bytes 101 to 125
    const std::string third = std::string(34, 'B') + "\n";   // bytes 126 to 160
    input.feed(line + second + third);

    // Three reads of 42 bytes take bytes 0 to 125: the line and all of the second.
    expect_line(input.in(), line.c_str());

    // The second line comes from the stash alone: the pipe keeps the third.
    expect_line(input.in(), second.c_str());
    EXPECT_EQ(input.unread(), third);

    input.close_writer();
    expect_line(input.in(), nullptr);
}

TEST(GetNextLine, LineInStashNeedsNoRead) {
    Pipe input;
    ASSERT_TRUE(input.ok());
    input.feed("ab\ncd\n");
    expect_line(input.in(), "ab\n");

    input.feed("ef\n");
    expect_line(input.in(), "cd\n");
    EXPECT_EQ(input.unread(), "ef\n");

    input.close_writer();
    expect_line(input.in(), nullptr);
    expect_line(input.in(), nullptr);
}

TEST(GetNextLine, StashIsSharedAcrossDescriptors) {
    Pipe first;
    Pipe second;
    ASSERT_TRUE(first.ok() && second.ok());
    first.feed("one\ntwo\npart");
    second.feed("three\n");

    expect_line(first.in(), "one\n");

    // The rest of the first pipe's chunk comes first, and the second pipe is not read for it.
    expect_line(second.in(), "two\n");
    EXPECT_EQ(second.unread(), "three\n");
    second.feed("three\n");

    // Text without a newline is joined with what the next descriptor brings.
    expect_line(second.in(), "partthree\n");

    first.close_writer();
    second.close_writer();
    EXPECT_EQ(lines_until_end(second.in()), std::vector<std::string>{});
    EXPECT_EQ(lines_until_end(first.in()), std::vector<std::string>{});
}

TEST(GetNextLine, FailedReadEndsInputLikeEndOfFile) {
    Pipe input;
    ASSERT_TRUE(input.ok());
    input.feed("x\ny");
    expect_line(input.in(), "x\n");

    // A descriptor closed under the reader: what is pending still comes out, then the end.
    expect_line(-1, "y");
    expect_line(-1, nullptr);
}

// Stands in for a signal that interrupts the read but leaves the descriptor open.
void note_signal(int) {}

TEST(GetNextLine, InterruptedReadGoesOn) {
    Pipe input;
    ASSERT_TRUE(input.ok());
    struct sigaction action = {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the read itself sees EINTR
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    const pthread_t reader = pthread_self();
    std::thread feeder([&input, reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        input.feed("late\n");
    });
    char *got = get_next_line(input.in());
    feeder.join();
    sigaction(SIGUSR1, &previous, nullptr);
    expect_text(got, "late\n");
    input.close_writer();
    expect_line(input.in(), nullptr);
}

TEST(GetNextLine, AllocationFailuresLoseTextButNoMemory) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    // Allocations of a call with an empty stash: chunk, gathered text, working text, line,
    // remainder.
    struct Case {
        long successes;
        const char *first;
        std::vector<std::string> after;
    };
    const Case kCases[] = {
        {0, nullptr, {"ab\n", "cd\n"}},  // no chunk: nothing was read
        {1, nullptr, {}},                // the chunk's text is lost
        {2, nullptr, {}},
        {3, nullptr, {}},  // no line: the stash is emptied
        {4, "ab\n", {}},   // the remainder is lost, the line still comes
    };
    for (const Case &c : kCases) {
        const support::TableRow row(std::to_string(c.successes));
        if (!row.selected()) continue;
        const long before = alloc_fault::live_blocks();
        {
            Pipe input;
            ASSERT_TRUE(input.ok());
            input.feed("ab\ncd\n");
            input.close_writer();
            const long failures = alloc_fault::failures();
            char *first;
            {
                alloc_fault::Armed armed(c.successes);
                first = get_next_line(input.in());
            }
            ASSERT_EQ(alloc_fault::failures(), failures + 1);
            expect_text(first, c.first);
            EXPECT_EQ(lines_until_end(input.in()), c.after);
        }
        EXPECT_EQ(alloc_fault::live_blocks(), before);
    }
}

TEST(GetNextLine, FailedWorkingTextLeavesStashAlone) {
    ALLOC_FAULT_REQUIRE_HOOKS();
    Pipe input;
    ASSERT_TRUE(input.ok());
    input.feed("x\ny");
    expect_line(input.in(), "x\n");
    input.feed("z\n");
    char *failed;
    {
        // Chunk and gathered text succeed; joining them to the stash fails.
        alloc_fault::Armed armed(2);
        failed = get_next_line(input.in());
    }
    EXPECT_EQ(failed, nullptr);
    input.close_writer();
    EXPECT_EQ(lines_until_end(input.in()), std::vector<std::string>{"y"});
}

TEST(GetNextLine, StepsSplitTextAtTheFirstNewline) {
    struct Case {
        const char *str;
        const char *line;
        const char *extra;
    };
    const Case kCases[] = {
        {nullptr, nullptr, nullptr}, {"", nullptr, nullptr},   {"ab", "ab", nullptr},
        {"ab\n", "ab\n", nullptr},   {"ab\ncd", "ab\n", "cd"}, {"\n\n", "\n", "\n"},
        {"a\nb\nc", "a\n", "b\nc"},
    };
    for (const Case &c : kCases) {
        const support::TableRow row(shown(c.str));
        if (!row.selected()) continue;
        expect_text(tq_getreturn(c.str), c.line);
        expect_text(tq_getextra(c.str), c.extra);
    }
}

TEST(GetNextLine, ChunksHoldAtMost42Bytes) {
    Pipe input;
    ASSERT_TRUE(input.ok());
    input.feed(std::string(50, 'c'));
    expect_text(tq_getstash(input.in()), std::string(42, 'c').c_str());
    expect_text(tq_getstash(input.in()), "cccccccc");
    input.close_writer();
    EXPECT_EQ(tq_getstash(input.in()), nullptr);
    EXPECT_EQ(tq_getstash(-1), nullptr);
}

TEST(GetNextLine, GatheringStopsAtTheChunkWithANewline) {
    Pipe input;
    ASSERT_TRUE(input.ok());
    input.feed(std::string(42, 'a') + "b\nc" + std::string(45, 'r'));
    // The text after the newline in the same chunk comes along; the pipe keeps the rest.
    expect_text(tq_getline(input.in()),
                (std::string(42, 'a') + "b\nc" + std::string(39, 'r')).c_str());
    EXPECT_EQ(input.unread(), std::string(6, 'r'));

    input.feed("tail");
    input.close_writer();
    expect_text(tq_getline(input.in()), "tail");
    EXPECT_EQ(tq_getline(input.in()), nullptr);
}

}  // namespace

// Gathering copies nothing twice: a line of megabytes, read 42 bytes at a time, takes well under
// a second (copying all gathered text at every read would take minutes).
TEST(GetNextLine, LongLineIsGatheredInLinearTime) {
    char path[] = "/tmp/tarvoline-gnl-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    const std::string line = std::string(8 << 20, 'x') + "\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    const auto start = std::chrono::steady_clock::now();
    heap_str got = own(get_next_line(fd));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got.get()), line);
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_EQ(get_next_line(fd), nullptr);
    close(fd);
}
