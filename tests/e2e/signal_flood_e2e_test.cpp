// A burst of signals while a heavy script runs: SIGINT, SIGQUIT and SIGWINCH every 0 to 0.5 ms
// at a shell reading long pipelines of built-ins and long exports, through a pipe and from a file.
// The handlers do only what is safe inside a handler, so the shell never hangs, never corrupts its
// heap (the sanitizer build runs this too), and without a terminal a Ctrl-C throws away no byte of
// the script: every line runs, in order. A Ctrl-C in a here-document gives its piece up, and the
// rest of the document is read to its delimiter: no line of a document, nor the tail of one the
// signal cut, is ever run as a command.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "signal_sender.h"
#include "support/table_row.h"

namespace {

struct Flood {
    size_t lines;   // pipelines, each after an export
    size_t stages;  // built-in stages of each pipeline
};

// Valgrind runs the shell some fifty times slower; the same burst of signals then meets shorter
// pipelines, still enough of them for the burst to last about a second there.
Flood flood_size() {
    return e2e::under_valgrind() ? Flood{20, 1000} : Flood{20, 3000};
}

// The first line tells the test the shell's handlers are in place: a signal before them would end
// the shell as it would any program.
std::string script_of(const Flood &flood) {
    std::string script = "echo started > started\n";
    const std::string value(5000, 'v');
    for (size_t line = 1; line <= flood.lines; ++line) {
        const std::string n = std::to_string(line);
        script += "export V" + n + "=" + value + n + "\n";
        script += "echo x$HOME";
        for (size_t stage = 1; stage < flood.stages; ++stage)
            script += " | echo s" + std::to_string(stage);
        script += " | echo line " + n + " $V" + n + " >> tally\n";
    }
    script += "echo end >> tally\n";
    return script;
}

std::string tally_of(const Flood &flood) {
    std::string tally;
    const std::string value(5000, 'v');
    for (size_t line = 1; line <= flood.lines; ++line)
        tally += "line " + std::to_string(line) + " " + value + std::to_string(line) + "\n";
    return tally + "end\n";
}

enum class Feed { pipe, file };

struct Ending {
    bool hung = false;
    int status = -1;
    size_t signals = 0;
};

// Runs the shell on `script` in `dir`, its output and errors in files there, while a thread sends
// it signals until it ends.
Ending run_flooded(const e2e::TempDir &dir, const std::string &script, Feed feed) {
    dir.write("script", script);
    int feed_pipe[2] = {-1, -1};
    if (feed == Feed::pipe && pipe2(feed_pipe, O_CLOEXEC) != 0) return {};
    const int in =
        feed == Feed::pipe ? feed_pipe[0] : open(dir.file("script").c_str(), O_RDONLY | O_CLOEXEC);
    const pid_t pid = e2e::start_shell_on(in, dir.path());
    close(in);
    std::thread feeder;
    if (feed == Feed::pipe) {
        feeder = std::thread([&script, fd = feed_pipe[1]] {
            signal(SIGPIPE, SIG_IGN);
            for (size_t done = 0; done < script.size();) {
                const ssize_t wrote = write(fd, script.data() + done, script.size() - done);
                if (wrote <= 0 && errno != EINTR) break;
                if (wrote > 0) done += static_cast<size_t>(wrote);
            }
            close(fd);
        });
    }
    Ending ending;
    {
        e2e::SignalSender sender(pid);
        EXPECT_TRUE(sender.valid());
        sender.flood(
            {SIGINT, SIGINT, SIGINT, SIGQUIT, SIGWINCH}, 500,
            [started = dir.file("started")] { return access(started.c_str(), F_OK) == 0; });
        ending.status = e2e::wait_for_end(pid, 20000);
        ending.signals = sender.stop();
    }
    ending.hung = ending.status == -1;
    if (feeder.joinable()) feeder.join();
    return ending;
}

TEST(SignalFlood, EveryLineRunsAndNothingBreaks) {
    const Flood flood = flood_size();
    const std::string script = script_of(flood);
    for (const Feed feed : {Feed::pipe, Feed::file}) {
        const support::TableRow row(feed == Feed::pipe ? "through a pipe" : "from a file");
        if (!row.selected()) continue;
        e2e::TempDir dir;
        const Ending ending = run_flooded(dir, script, feed);
        ASSERT_FALSE(ending.hung) << "the shell hung after " << ending.signals << " signals";
        EXPECT_GT(ending.signals, 100u);
        EXPECT_EQ(ending.status, 0);
        const std::string err = dir.read("err");
        for (const char *mark : e2e::kSanitizerMarks)
            EXPECT_EQ(err.find(mark), std::string::npos) << err;
        EXPECT_EQ(err, "");
        EXPECT_TRUE(dir.read("tally") == tally_of(flood)) << dir.read("tally").substr(0, 2000);
    }
}

// Rounds of documents, each beside a line that is no document's: the document of a piece alone,
// two documents of one piece, and a pipeline of two pieces with a document each. Every document
// line would leave a file, or a "command not found", if it ran, and so would its every tail.
struct DocumentFlood {
    size_t rounds;
    size_t lines;  // of each document
};

DocumentFlood document_flood_size() {
    return e2e::under_valgrind() ? DocumentFlood{12, 300} : DocumentFlood{40, 2000};
}

const std::string kDocumentLine = "echo x >> injected";

std::string document_of(size_t lines) {
    return e2e::repeated(kDocumentLine + "\n", lines);
}

std::string document_script(const DocumentFlood &flood) {
    std::string script = "echo started > started\n";
    const std::string body = document_of(flood.lines);
    for (size_t round = 1; round <= flood.rounds; ++round) {
        const std::string n = std::to_string(round);
        script += "cat << E" + n + " > alone" + n + "\n" + body + "E" + n + "\n";
        script += "echo round " + n + " >> tally\n";
        script += "cat << A" + n + " << B" + n + " > second" + n + "\n" + body + "A" + n + "\n" +
                  body + "B" + n + "\n";
        script += "cat << C" + n + " | cat << D" + n + " > piped" + n + "\n" + body + "C" + n +
                  "\n" + body + "D" + n + "\n";
    }
    // A pipeline whose second piece was given up ended its first with SIGPIPE; the status the
    // shell ends with is that of the last program.
    return script + "echo end >> tally\ntrue\n";
}

TEST(SignalFlood, NoDocumentLineEverRuns) {
    const DocumentFlood flood = document_flood_size();
    const std::string script = document_script(flood);
    std::string tally;
    for (size_t round = 1; round <= flood.rounds; ++round)
        tally += "round " + std::to_string(round) + "\n";
    tally += "end\n";
    const std::string body = document_of(flood.lines);
    for (const Feed feed : {Feed::pipe, Feed::file}) {
        const support::TableRow row(feed == Feed::pipe ? "through a pipe" : "from a file");
        if (!row.selected()) continue;
        e2e::TempDir dir;
        const Ending ending = run_flooded(dir, script, feed);
        ASSERT_FALSE(ending.hung) << "the shell hung after " << ending.signals << " signals";
        EXPECT_EQ(ending.status, 0);
        EXPECT_EQ(dir.read("err"), "");
        EXPECT_FALSE(dir.exists("injected"));
        EXPECT_EQ(dir.read("tally"), tally);
        // A document reaches its command whole, or its piece was given up and made no file.
        size_t given_up = 0;
        for (size_t round = 1; round <= flood.rounds; ++round) {
            for (const char *name : {"alone", "second", "piped"}) {
                const std::string file = name + std::to_string(round);
                SCOPED_TRACE(file);
                if (!dir.exists(file)) {
                    ++given_up;
                    continue;
                }
                EXPECT_TRUE(dir.read(file) == body) << dir.read(file).size() << " bytes";
            }
        }
        // Otherwise no signal came while a document was read, and nothing here was tried.
        EXPECT_GT(given_up, 0u) << ending.signals << " signals";
    }
}

}  // namespace
