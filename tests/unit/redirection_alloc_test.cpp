// Every allocation the redirection passes make is failed in turn: the piece is then either refused
// or handled whole, and nothing is leaked, neither memory nor descriptors.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "libtqx/gnl/gnl.h"
#include "redirection/redirection.h"
#include "redirection_test_support.h"

namespace {

using redirection_test::FakeStdin;
using redirection_test::open_fd_count;
using redirection_test::ShellData;
using support::Capture;
using support::TempDir;

// Empties the line reader's stash, so what one attempt left there does not count as a leak.
void drain_line_reader() {
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    while (char *line = get_next_line(nothing))
        free(line);
    close(nothing);
}

struct FaultCase {
    const char *piece;
    bool output;        // tq_outfile rather than tq_infile
    const char *typed;  // standard input for here-documents
};

constexpr FaultCase kCases[] = {
    {"cat < in < \"$HOME\"/in -e", false, ""},
    {"cat << EOF < in << 'E F'", false, "a $USER\nEOF\nb '$HOME'\nE F\n"},
    {"ls > out >> \"$HOME\"/\"my out\" -l", true, ""},
    {"ls > out > >", true, ""},
};

TEST(RedirectionAllocationFailures, RefuseOrCompleteWithoutLeaks) {
    TempDir dir(TempDir::enter);
    dir.write("in", "in content\n");
    for (const FaultCase &c : kCases) {
        SCOPED_TRACE(c.piece);
        bool completed = false;
        for (long successes = 0; !completed && successes < 10000; ++successes) {
            SCOPED_TRACE("allocation " + std::to_string(successes) + " fails");
            ShellData data({"USER=ann", "HOME=" + dir.path()});
            std::string piece = c.piece;
            FakeStdin in(c.typed);
            const int fds_before = open_fd_count();
            Capture out(1);
            Capture err(2);
            const long failures_before = alloc_fault::failures();
            const long blocks_before = alloc_fault::live_blocks();
            int got = 0;
            {
                alloc_fault::Armed armed(successes);
                got = c.output ? tq_outfile(data.get(), piece.data())
                               : tq_infile(data.get(), piece.data());
            }
            completed = alloc_fault::failures() == failures_before;
            if (got > 2) close(got);
            drain_line_reader();
            const long leaked = alloc_fault::live_blocks() - blocks_before;
            const std::string errors = err.take();
            out.take();
            EXPECT_EQ(leaked, 0);
            EXPECT_EQ(open_fd_count(), fds_before);
            EXPECT_TRUE(got == -2 || got > 2) << got;
            // Besides the report of the failure, only the refusal the last case always ends with.
            if (!completed) {
                EXPECT_TRUE(errors == "" || errors == "tarvoline: malloc failed\n" ||
                            errors == "tarvoline: >: must be followed by an outfile\n")
                    << errors;
            }
            EXPECT_EQ(data.get()->exit_code, 0);
        }
        EXPECT_TRUE(completed) << "never ran without a failure";
    }
}

}  // namespace
