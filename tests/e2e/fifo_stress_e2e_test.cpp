// Scripts read from a FIFO fed in random chunks of 1 to 300 bytes, with random pauses, several
// shells at a time so that the machine is loaded: each run must show exactly what the same script
// shows read from a file, byte for byte. No signal is sent, so in particular the display of a
// Ctrl-C (a newline and the prompt again before the next prompt) never appears: only a SIGINT
// reaching the shell sets it. The scripts mix what takes the different ways through the reader:
// plain lines the shell shows itself, lines Readline draws (a tab, a control byte), documents,
// pipelines of programs, a program reading the shell's own input, empty lines.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

std::string script_of(std::mt19937 &random) {
    std::uniform_int_distribution<int> kind(0, 11);
    std::uniform_int_distribution<int> lines(15, 40);
    std::uniform_int_distribution<int> width(20, 300);
    std::string script;
    const int count = lines(random);
    for (int line = 0; line < count; ++line) {
        const std::string n = std::to_string(line);
        switch (kind(random)) {
            case 0:
                script += "echo line " + n + " $HOME\n";
                break;
            case 1:
                script += "cat << E" + n + "\ndoc " + n + " $HOME\n\tx\nE" + n + "\n";
                break;
            case 2:
                script += "echo " + std::string(static_cast<size_t>(width(random)), 'w') + "\n";
                break;
            case 3:
                script += "echo a\tb " + n + "\n";
                break;
            case 4:
                script += "/bin/echo program " + n + " | cat\n";
                break;
            case 5:
                script += "export V" + n + "=" + n + "\n";
                break;
            case 6:
                script += "pwd | cat\n";
                break;
            case 7:
                script += "\n";
                break;
            case 8:
                script += "dd bs=1 count=3 status=none\nxy\n";
                break;
            case 9:
                script +=
                    "cat << A" + n + " | cat << B" + n + "\na\nA" + n + "\nb $V1\nB" + n + "\n";
                break;
            case 10:
                script += "echo \x01 control " + n + "\n";
                break;
            default:
                script += "false\n";
                break;
        }
    }
    return script;
}

struct Seen {
    std::string out;
    std::string err;
    int status = -1;
};

// The shell in `dir` on the file `script` there.
Seen from_file(const e2e::TempDir &dir) {
    Seen seen;
    const int in = open(dir.file("script").c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return seen;
    const int pid = e2e::start_shell_on(in, dir.path());
    close(in);
    seen.status = pid > 0 ? e2e::wait_for_end(pid, 30000) : -1;
    seen.out = dir.read("out");
    seen.err = dir.read("err");
    return seen;
}

// The shell in `dir` on a FIFO that `script` is written into in chunks of 1 to 300 bytes.
Seen from_fifo(const e2e::TempDir &dir, const std::string &script, std::mt19937 &random) {
    Seen seen;
    const std::string path = dir.file("fifo");
    if (mkfifo(path.c_str(), 0600) != 0) return seen;
    const int in = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int feed = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (in < 0 || feed < 0) return seen;
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
    const int pid = e2e::start_shell_on(in, dir.path());
    close(in);
    std::uniform_int_distribution<size_t> chunk(1, 300);
    std::uniform_int_distribution<int> pause_us(0, 2000);
    for (size_t done = 0; done < script.size();) {
        const size_t length = std::min(chunk(random), script.size() - done);
        const ssize_t wrote = write(feed, script.data() + done, length);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
        if (random() % 2) std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    }
    close(feed);
    seen.status = pid > 0 ? e2e::wait_for_end(pid, 30000) : -1;
    seen.out = dir.read("out");
    seen.err = dir.read("err");
    unlink(path.c_str());
    return seen;
}

TEST(FifoStress, ChunkedInputShowsWhatAFileShows) {
    signal(SIGPIPE, SIG_IGN);
    const auto budget = std::chrono::seconds(e2e::under_valgrind() ? 60 : 8);
    const unsigned workers = e2e::under_valgrind() ? 4 : 12;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::atomic<unsigned> runs{0};
    std::atomic<unsigned> next_seed{1};
    std::mutex report;
    std::vector<std::string> failures;
    std::vector<std::thread> pool;
    for (unsigned worker = 0; worker < workers; ++worker) {
        pool.emplace_back([&] {
            // Every worker runs at least once, however loaded the machine.
            for (bool first = true; first || std::chrono::steady_clock::now() < deadline;
                 first = false) {
                const unsigned seed = next_seed.fetch_add(1);
                std::mt19937 random(seed);
                const std::string script = script_of(random);
                e2e::TempDir dir;
                dir.write("script", script);
                const Seen expected = from_file(dir);
                const Seen seen = from_fifo(dir, script, random);
                runs.fetch_add(1);
                if (seen.out == expected.out && seen.err == expected.err &&
                    seen.status == expected.status)
                    continue;
                const std::lock_guard<std::mutex> hold(report);
                if (failures.size() < 3)
                    failures.push_back("seed " + std::to_string(seed) + "\nscript:\n" +
                                       e2e::visible(script) + "\nfrom a file:\n" +
                                       e2e::visible(expected.out) + e2e::visible(expected.err) +
                                       "\nfrom the FIFO:\n" + e2e::visible(seen.out) +
                                       e2e::visible(seen.err));
            }
        });
    }
    for (std::thread &thread : pool)
        thread.join();
    RecordProperty("runs", static_cast<int>(runs.load()));
    EXPECT_GE(runs.load(), workers);
    for (const std::string &failure : failures)
        ADD_FAILURE() << failure;
}

}  // namespace
