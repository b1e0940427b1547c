// A SIGINT while a here-document is read without a terminal: the piece is given up, as a Ctrl-C
// at a document prompt gives it up, and the rest of the document, up to its delimiter, is read and
// thrown away. The line after the delimiter runs next; no byte of a document runs as a command. A
// line the signal cuts in two is read whole: a line of the document, or its delimiter.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "signal_sender.h"

namespace {

// The shell waits for more input with every byte written so far taken out of the pipe it reads
// (`pipe_read_end` is the test's copy of its end): the next signal lands in that wait.
bool waits_with_all_taken(int pid, int pipe_read_end) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(e2e::scaled_timeout(10000));
    while (std::chrono::steady_clock::now() < deadline) {
        int queued = -1;
        if (e2e::sleeping_in(pid) == e2e::kPselect6 &&
            ioctl(pipe_read_end, FIONREAD, &queued) == 0 && queued == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

struct InterruptCase {
    const char *name;
    // Written in turn; a SIGINT comes between two, once the shell waits for more.
    std::vector<const char *> chunks;
    const char *out;  // standard output whole; '%' stands for the prompt
    const char *err;
    int status;
    std::vector<const char *> made;  // files the lines after the documents make
};

// Every document line, and every tail of one, would make `injected` or say "command not found".
const InterruptCase kCases[] = {
    {"the rest of the document is read and thrown away",
     {"cat << EOF\nfirst\n", "echo INJECTED > injected\nEOF\necho after > after\n"},
     "%cat << EOF\n> > > %echo after > after\n%",
     "",
     0,
     {"after"}},
    {"a line cut in two is read whole: its rest alone is no delimiter",
     {"cat << EOF\nxx", "EOF\necho INJECTED > injected\nEOF\necho after > after\n"},
     "%cat << EOF\n> > > %echo after > after\n%",
     "",
     0,
     {"after"}},
    {"a line cut twice",
     {"cat << EOF\nx", "y", "EOF\necho INJECTED > injected\nEOF\necho after > after\n"},
     "%cat << EOF\n> > > %echo after > after\n%",
     "",
     0,
     {"after"}},
    {"a delimiter cut in two still ends the document",
     {"cat << EOF\nfirst\nEO", "F\necho after > after\n"},
     "%cat << EOF\n> > %echo after > after\n%",
     "",
     0,
     {"after"}},
    {"a delimiter cut in three",
     {"cat << EOF\nE", "O", "F\necho after > after\n"},
     "%cat << EOF\n> %echo after > after\n%",
     "",
     0,
     {"after"}},
    {"two signals at one cut",
     {"cat << EOF\nxx", "", "EOF\necho INJECTED > injected\nEOF\necho after > after\n"},
     "%cat << EOF\n> > > %echo after > after\n%",
     "",
     0,
     {"after"}},
    {"signals at the next lines of the document too",
     {"cat << EOF\none\n", "two\n", "three\n", "EOF\necho after > after\n"},
     "%cat << EOF\n> > > > %echo after > after\n%",
     "",
     0,
     {"after"}},
    {"the piece's later documents are read and thrown away",
     {"cat << A << B\na1\n",
      "echo INJECTED > injected\nA\necho INJECTED > injected\nB\n"
      "echo after > after\n"},
     "%cat << A << B\n> > > > > %echo after > after\n%",
     "",
     0,
     {"after"}},
    {"another piece of the line reads its own document and runs",
     {"cat << A | cat << B\na1\n", "echo INJECTED > injected\nA\nb1\nB\necho after > after\n"},
     "%cat << A | cat << B\n> > > > > b1\n%echo after > after\n%",
     "",
     0,
     {"after"}},
    {"a document thrown away for a refused piece is read whole",
     {"cat << A < missing\n", "echo INJECTED > injected\nA\necho after > after\n"},
     "%cat << A < missing\n> > %echo after > after\n%",
     "tarvoline: missing: No such file or directory\n",
     1,
     {"after"}},
    {"the document's file is not made",
     {"cat << EOF > doc\nfirst\n", "EOF\necho after > after\n"},
     "%cat << EOF > doc\n> > %echo after > after\n%",
     "",
     0,
     {"after"}},
};

void PrintTo(const InterruptCase &c, std::ostream *out) {
    *out << c.name;
}

class HereDocumentInterruptedRestIsReadAndThrownAway
    : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(HereDocumentInterruptedRestIsReadAndThrownAway, Row) {
    const InterruptCase &c = GetParam();
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    int feed[2];
    ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
    const int pid = e2e::start_shell_on(feed[0], dir.path());
    ASSERT_GT(pid, 0);
    e2e::SignalSender sender(pid);
    ASSERT_TRUE(sender.valid());
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        if (i > 0) {
            ASSERT_TRUE(waits_with_all_taken(pid, feed[0])) << dir.read("out");
            ASSERT_TRUE(sender.send(SIGINT));
        }
        const std::string chunk = c.chunks[i];
        ASSERT_EQ(write(feed[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    }
    close(feed[1]);
    const int status = e2e::wait_for_end(pid, 10000);
    close(feed[0]);
    EXPECT_EQ(status, c.status);
    std::string out = c.out;
    run_files::replace_all(out, "%", e2e::prompt_for(dir.path()));
    EXPECT_EQ(dir.read("out"), out);
    EXPECT_EQ(dir.read("err"), c.err);
    EXPECT_FALSE(dir.exists("injected"));
    EXPECT_FALSE(dir.exists("doc"));
    for (const char *name : c.made)
        EXPECT_TRUE(dir.exists(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Rows, HereDocumentInterruptedRestIsReadAndThrownAway,
                         ::testing::ValuesIn(kCases), e2e::RowName());

// From a file the shell reads ahead in large blocks; signals come again and again while a long
// document is read, so that they land between its lines and inside them. They start once the
// document's prompts reach the output, the shell being inside the document by then.
TEST(HereDocumentInterrupted, LongDocumentFromAFile) {
    const size_t lines = e2e::under_valgrind() ? 50000 : 1000000;
    const std::string script = "cat << EOF > doc\n" + e2e::repeated("echo x >> injected\n", lines) +
                               "EOF\necho after > after\n";
    e2e::TempDir dir;
    dir.write("script", script);
    const int in = open(dir.file("script").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    const int pid = e2e::start_shell_on(in, dir.path());
    close(in);
    ASSERT_GT(pid, 0);
    int status = -1;
    {
        e2e::SignalSender sender(pid);
        ASSERT_TRUE(sender.valid());
        sender.flood({SIGINT}, 300, [out = dir.file("out")] {
            struct stat shown;
            return stat(out.c_str(), &shown) == 0 && shown.st_size > 1000;
        });
        status = e2e::wait_for_end(pid, 60000);
        EXPECT_GT(sender.stop(), 0u);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dir.read("err"), "");
    EXPECT_FALSE(dir.exists("injected"));
    // The document took far longer to read than the signals' pauses: its piece was given up.
    EXPECT_FALSE(dir.exists("doc"));
    EXPECT_TRUE(dir.exists("after"));
}

}  // namespace
