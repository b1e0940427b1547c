// Runs a corpus of scripts through tarvoline_sysfail, each fed once through a file and once
// through a pipe: first as they are, to count the system calls the shell's own code makes and
// learn where each is made, then once for each chosen call failing. A failing run must not crash
// or hang, must never run a line of a here-document's body as a command, must not end the script
// silently, and must say something on standard error whenever its result (output, files left,
// exit status) differs from the run without the fault. An interrupted call (EINTR) must change
// nothing at all. Besides: no early end with status 0, no descriptor left open at the end.
//
// Which calls, for each script and each call name (in the shell, and in its children between
// fork and exec): the first call of every distinct call stack; on top of that all N calls when
// N <= the spread (12), else 12 spread evenly from the first to the last. The pipe feed leaves
// out a call already tried through the file feed with the same number and call stack. Each chosen
// call is tried with every error calls.h lists for it. TQ_SYSFAIL_SPREAD changes the spread (0:
// every call), TQ_SYSFAIL_JOBS the runs at a time, TQ_SYSFAIL_SUMMARY names a file that gets a
// copy of the summary.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/prompt.h"
#include "support/run_files.h"
#include "support/sweep_run.h"
#include "support/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// The calls and their errors, from the wrapper's own table.

struct CallErrors {
    std::string name;
    std::vector<int> errors;
};

const std::vector<CallErrors> kCallTable = {
#define TQ_SYSFAIL_CALL(name, ...) {#name, {__VA_ARGS__}},
#include "calls.h"
#undef TQ_SYSFAIL_CALL
};

const std::vector<int> &errors_of(const std::string &call) {
    static const std::vector<int> none;
    for (const CallErrors &entry : kCallTable)
        if (entry.name == call) return entry.errors;
    return none;
}

const char *errno_name(int error) {
    const char *name = strerrorname_np(error);
    return name ? name : "?";
}

// ---------------------------------------------------------------------------------------------
// The corpus. Every here-document body holds `touch BODY-RAN`, which must never run; most
// scripts end with `echo SCRIPT-END:$HOME`, whose output (told apart from the echo of the line
// by the expansion) shows the script was read to its end.

constexpr char kBodyMarker[] = "BODY-RAN";
constexpr char kEndMarker[] = "SCRIPT-END:<DIR>";
constexpr char kEndLine[] = "echo SCRIPT-END:$HOME";

struct Script {
    const char *name;
    std::string text;
};

std::string long_document() {
    std::string body;
    for (int i = 0; i < 60; ++i)
        body += "line " + std::to_string(i) + " of a document longer than one block of input\n";
    return body;
}

const std::vector<Script> &corpus() {
    static const std::vector<Script> scripts = {
        {"syntax",
         "echo 'open\n"
         "| echo lead\n"
         "echo a | | echo b\n"
         "echo a >>> f\n"
         "echo \"unclosed\n"
         "echo <\n"
         "cat << \n"
         "echo after $?\n"
         "echo SCRIPT-END:$HOME\n"},
        {"expansion",
         "export A=alpha B='two  words' C=\n"
         "echo $A \"$B\" '$A' $C. $NOPE. $\n"
         "echo \"$A\"$A'$A' $HOME\n"
         "nosuchcmd\n"
         "echo status $?\n"
         "unset A\n"
         "echo [$A]\n"
         "echo SCRIPT-END:$HOME\n"},
        {"redirections",
         "echo one > out\n"
         "echo two >> out\n"
         "cat < out\n"
         "wc -l < out > count\n"
         "cat count\n"
         "cat < missing\n"
         "echo three > out2 > out3\n"
         "cat out2 out3\n"
         "pwd > where\n"
         "cat < in > copy\n"
         "echo SCRIPT-END:$HOME\n"},
        {"heredoc",
         "cat << E\n"
         "first $HOME\n"
         "touch BODY-RAN\n"
         "E\n"
         "cat << A << B\n"
         "touch BODY-RAN\n"
         "A\n"
         "second\n"
         "touch BODY-RAN\n"
         "B\n"
         "cat << E > doc\n"
         "touch BODY-RAN\n"
         "E\n"
         "cat doc\n"
         "cat << E | wc -l\n"
         "touch BODY-RAN\n"
         "x\n"
         "E\n"
         "echo SCRIPT-END:$HOME\n"},
        {"heredoc-long", "cat << E | wc -c\n" + long_document() +
                             "touch BODY-RAN\n"
                             "E\n"
                             "echo SCRIPT-END:$HOME\n"},
        {"heredoc-dropped",
         "cat << E < missing\n"
         "touch BODY-RAN\n"
         "E\n"
         "nosuchcmd << E\n"
         "touch BODY-RAN\n"
         "E\n"
         "echo SCRIPT-END:$HOME\n"},
        {"pipelines",
         "echo hi | cat\n"
         "ls | wc -l\n"
         "echo a b | tr a c | cat\n"
         "env | grep -c PATH\n"
         "pwd | cat\n"
         "export | grep -c HOME\n"
         "echo x | nosuchcmd | wc -l\n"
         "cat in | head -1\n"
         "seq 1 3000 | wc -l\n"
         "echo SCRIPT-END:$HOME\n"},
        {"builtins",
         "echo -n no-newline\n"
         "echo -nn x\n"
         "echo\n"
         "pwd\n"
         "env\n"
         "export X=1 Y\n"
         "export\n"
         "export 1bad\n"
         "unset X\n"
         "unset\n"
         "echo SCRIPT-END:$HOME\n"
         "exit 3\n"},
        {"cd",
         "cd sub\n"
         "pwd\n"
         "cd ..\n"
         "cd $HOME/sub\n"
         "pwd\n"
         "cd\n"
         "pwd\n"
         "cd nosuch\n"
         "cd a b\n"
         "echo SCRIPT-END:$HOME\n"},
        {"programs",
         "/bin/echo by-path\n"
         "true\n"
         "false\n"
         "echo $?\n"
         "ls in sub\n"
         "./sub\n"
         "nosuchcmd arg\n"
         "echo SCRIPT-END:$HOME\n"},
        {"exit",
         "echo before\n"
         "echo SCRIPT-END:$HOME\n"
         "exit 300\n"
         "touch AFTER-EXIT\n"},
        {"end-of-input",
         "echo one\n"
         "echo SCRIPT-END:$HOME\n"
         "cat << E\n"
         "touch BODY-RAN\n"},
        {"no-final-newline",
         "echo one\n"
         "echo SCRIPT-END:$HOME"},
    };
    return scripts;
}

// ---------------------------------------------------------------------------------------------
// Running the shell.

using run_files::frames_of;
using run_files::read_file;
using run_files::replace_all;
using run_files::write_file;

// The name of every scratch directory of a run.
constexpr char kScratch[] = "tq-sysfail";

enum class Feed { file, pipe };

const char *feed_name(Feed feed) {
    return feed == Feed::file ? "file" : "pipe";
}

struct Fault {
    std::string call;
    long n = 0;
    int error = 0;
    long fork = 0;  // 0: in the shell; f: in its f-th child
};

// One call as the counting run saw it.
struct Site {
    long fork = 0;
    long n = 0;
    std::vector<unsigned long> frames;
};

struct Report {
    bool complete = false;
    std::map<std::string, long> counts;
    std::map<std::string, std::vector<Site>> sites;  // the shell's calls, in order
    std::map<std::string, std::vector<Site>> child;  // its children's, in fork order
    bool failed = false;
    Fault fault;
    std::vector<unsigned long> fail_frames;
    std::vector<std::string> descriptors;
};

Report read_report(const std::string &path) {
    Report report;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag, call;
        fields >> tag;
        if (tag == "end") report.complete = true;
        if (tag == "count") fields >> call >> report.counts[call];
        if (tag == "fd") report.descriptors.push_back(line.substr(3));
        if (tag == "site") {
            Site site;
            fields >> call >> site.n;
            site.frames = frames_of(fields);
            report.sites[call].push_back(site);
        }
        if (tag == "child") {
            Site site;
            fields >> site.fork >> call >> site.n;
            site.frames = frames_of(fields);
            report.child[call].push_back(site);
        }
        if (tag == "fail") {
            report.failed = true;
            fields >> report.fault.call >> report.fault.n >> report.fault.error >>
                report.fault.fork;
            report.fail_frames = frames_of(fields);
        }
    }
    for (auto &[call, sites] : report.sites)
        std::sort(sites.begin(), sites.end(),
                  [](const Site &a, const Site &b) { return a.n < b.n; });
    for (auto &[call, sites] : report.child)
        std::sort(sites.begin(), sites.end(), [](const Site &a, const Site &b) {
            return a.fork != b.fork ? a.fork < b.fork : a.n < b.n;
        });
    return report;
}

struct ShellRun {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + n when ended by signal n
    bool signaled = false;
    bool timed_out = false;
    std::map<std::string, std::string> files;  // what the run's directory holds at the end
    Report report;
};

// Everything under `dir`, by relative path; a directory as "<dir>".
std::map<std::string, std::string> snapshot(const std::string &dir, const std::string &ctl) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = std::filesystem::relative(it->path(), dir, ec).string();
        if (it->is_directory(ec)) {
            files[relative] = "<dir>";
            continue;
        }
        std::string content = read_file(it->path().string());
        replace_all(content, dir, "<DIR>");
        replace_all(content, ctl, "<CTL>");
        files[relative] = content;
    }
    return files;
}

constexpr std::chrono::duration<double> kDeadline{TQ_SANITIZED ? 30.0 : 10.0};

// Runs `script` in a fresh directory (holding a file `in` and a directory `sub`), fed through
// `feed`, with `fault` made to happen when given.
ShellRun run_script(const char *shell, const Script &script, Feed feed, const Fault *fault) {
    support::TempDir dir(kScratch);
    support::TempDir ctl(kScratch);
    write_file(dir.file("in"), "one\ntwo\n");
    mkdir(dir.file("sub").c_str(), 0755);
    if (fault) {
        write_file(ctl.file("fault"), fault->call + " " + std::to_string(fault->n) + " " +
                                          std::to_string(fault->error) + " " +
                                          std::to_string(fault->fork) + "\n");
    }
    write_file(ctl.file("script"), script.text);
    int input = -1;
    if (feed == Feed::file) {
        input = open(ctl.file("script").c_str(), O_RDONLY | O_CLOEXEC);
    } else {
        // The whole script is in the pipe before the shell starts, so every run reads the same
        // bytes in the same pieces.
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            const ssize_t put = write(ends[1], script.text.data(), script.text.size());
            close(ends[1]);
            input = put == static_cast<ssize_t>(script.text.size()) ? ends[0] : -1;
            if (input < 0) close(ends[0]);
        }
    }
    const std::string out = ctl.file("out"), err = ctl.file("err");
    const sweep_run::Ending ending = sweep_run::run_in_group(
        shell, dir.path(), input, out, err,
        {"PATH=/usr/bin:/bin", "HOME=" + dir.path(), "TERM=dumb", "TQ_SYSFAIL=" + ctl.path()},
        kDeadline);
    ShellRun run;
    if (ending.status < 0) return run;
    run.status = ending.status;
    run.timed_out = ending.timed_out;
    run.signaled = ending.signal != 0 && !ending.timed_out;
    // Programs the shell left behind may still be writing; the group is gone now.
    run.out = read_file(out);
    run.err = read_file(err);
    for (std::string *text : {&run.out, &run.err}) {
        replace_all(*text, dir.path(), "<DIR>");
        replace_all(*text, ctl.path(), "<CTL>");
    }
    run.files = snapshot(dir.path(), ctl.path());
    run.report = read_report(ctl.file("report"));
    return run;
}

// ---------------------------------------------------------------------------------------------
// Names for the call stacks in the shell binary.

class Symbols {
  public:
    // Learns the function names of these return addresses, inlined ones included.
    void learn(const std::set<unsigned long> &offsets) {
        frames_.merge(sweep_run::frame_names(TQ_SHELL_PATH, offsets));
    }

    // The functions of a stack (innermost first), innermost first, `depth` of them at most.
    std::string chain(const std::vector<unsigned long> &frames, size_t depth) const {
        std::vector<std::string> names;
        for (unsigned long frame : frames) {
            const auto found = frames_.find(frame);
            if (found == frames_.end()) continue;
            for (const sweep_run::FrameName &inlined : found->second)
                if (names.empty() || names.back() != inlined.name) names.push_back(inlined.name);
        }
        std::string text;
        for (size_t i = 0; i < names.size() && i < depth; ++i)
            text += (i ? " < " : "") + names[i];
        return text.empty() ? "?" : text;
    }

  private:
    std::map<unsigned long, std::vector<sweep_run::FrameName>> frames_;
};

// ---------------------------------------------------------------------------------------------
// What a failing run did wrong.

enum class Problem {
    crash,
    hang,
    body_ran,
    silent_end,
    unreported,
    eintr_changed,
    success_status,
    descriptor_left,
    sanitizer,
};

const char *problem_name(Problem problem) {
    switch (problem) {
        case Problem::crash:
            return "crash (ended by a signal)";
        case Problem::hang:
            return "hang (deadline passed)";
        case Problem::body_ran:
            return "here-document body line run as a command";
        case Problem::silent_end:
            return "script ended early, nothing on stderr";
        case Problem::unreported:
            return "result changed, nothing on stderr";
        case Problem::eintr_changed:
            return "EINTR changed the run";
        case Problem::success_status:
            return "script ended early with status 0";
        case Problem::descriptor_left:
            return "descriptor left open at the end";
        case Problem::sanitizer:
            return "sanitizer report";
    }
    return "?";
}

// The first line where `got` and `want` part, as "want → got".
std::string first_difference(const std::string &want, const std::string &got) {
    std::istringstream a(want), b(got);
    std::string line_a, line_b;
    for (int number = 1;; ++number) {
        const bool more_a = static_cast<bool>(std::getline(a, line_a));
        const bool more_b = static_cast<bool>(std::getline(b, line_b));
        if (!more_a && !more_b) return "";
        if (more_a && more_b && line_a == line_b) continue;
        const auto cut = [](const std::string &text) {
            return text.size() > 70 ? text.substr(0, 70) + "..." : text;
        };
        return "line " + std::to_string(number) + ": \"" + (more_a ? cut(line_a) : "<none>") +
               "\" -> \"" + (more_b ? cut(line_b) : "<none>") + "\"";
    }
}

// What differs between the run without the fault and this one, in a few words.
std::string difference(const ShellRun &base, const ShellRun &run) {
    std::vector<std::string> parts;
    if (run.status != base.status)
        parts.push_back("status " + std::to_string(base.status) + " -> " +
                        std::to_string(run.status));
    if (run.out != base.out) parts.push_back("stdout " + first_difference(base.out, run.out));
    if (run.files != base.files) {
        std::string text = "files";
        for (const auto &[name, content] : base.files) {
            const auto found = run.files.find(name);
            if (found == run.files.end())
                text += " -" + name;
            else if (found->second != content)
                text += " ~" + name;
        }
        for (const auto &[name, content] : run.files)
            if (!base.files.count(name)) text += " +" + name;
        parts.push_back(text);
    }
    if (run.err != base.err) parts.push_back("stderr " + first_difference(base.err, run.err));
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

// The last line was read: its output is there, or Readline's echo of it (which no fault of the
// shell's own calls can touch, and which stays when the fault hit that line's own output).
bool read_to_end(const ShellRun &run) {
    return run.out.find(kEndMarker) != std::string::npos ||
           run.out.find(std::string(support::kPromptEnd) + kEndLine) != std::string::npos;
}

std::set<Problem> problems(const ShellRun &base, const ShellRun &run, int error) {
    std::set<Problem> found;
    if (run.timed_out) return {Problem::hang};
    if (run.signaled) found.insert(Problem::crash);
    if (run.err.find("Sanitizer") != std::string::npos ||
        run.err.find("runtime error:") != std::string::npos)
        found.insert(Problem::sanitizer);
    if (run.files.count(kBodyMarker) && !base.files.count(kBodyMarker))
        found.insert(Problem::body_ran);
    const bool same_result =
        run.out == base.out && run.files == base.files && run.status == base.status;
    // `pwd` and a relative `cd` write their "Error getcwd" line to the command's output by
    // design (the terminal, a pipe or a file); there it is the report of a failed getcwd.
    const auto getcwd_reports = [](const ShellRun &of) {
        size_t count = run_files::count_of(of.out, "Error getcwd");
        for (const auto &[name, content] : of.files)
            count += run_files::count_of(content, "Error getcwd");
        return count;
    };
    const bool said_something = run.err != base.err || getcwd_reports(run) > getcwd_reports(base);
    const bool ended_early = read_to_end(base) && !read_to_end(run);
    if (error == EINTR) {
        if (!same_result || said_something) found.insert(Problem::eintr_changed);
    } else if (!same_result && !said_something) {
        found.insert(ended_early ? Problem::silent_end : Problem::unreported);
    }
    if (ended_early && run.status == 0 && !run.signaled) found.insert(Problem::success_status);
    if (run.report.complete && run.report.descriptors.size() > base.report.descriptors.size())
        found.insert(Problem::descriptor_left);
    return found;
}

// ---------------------------------------------------------------------------------------------
// The points of a sweep.

long spread() {
    const char *text = getenv("TQ_SYSFAIL_SPREAD");
    return text && *text ? std::strtol(text, nullptr, 10) : 12;
}

// Indexes into `sites` to try: the first of each distinct call stack, and all of them or
// `spread` spread evenly from the first to the last.
std::vector<size_t> chosen(const std::vector<Site> &sites, long spread) {
    std::set<size_t> picked;
    std::set<std::vector<unsigned long>> seen;
    for (size_t i = 0; i < sites.size(); ++i)
        if (seen.insert(sites[i].frames).second) picked.insert(i);
    const size_t count = sites.size();
    if (spread <= 0 || count <= static_cast<size_t>(spread)) {
        for (size_t i = 0; i < count; ++i)
            picked.insert(i);
    } else {
        for (long j = 0; j < spread; ++j)
            picked.insert(static_cast<size_t>(j) * (count - 1) / static_cast<size_t>(spread - 1));
    }
    return {picked.begin(), picked.end()};
}

// A script run through one feed without any call failing.
struct Baseline {
    size_t script = 0;
    Feed feed = Feed::file;
    ShellRun run;
};

std::string run_name(const Baseline &base) {
    return std::string(corpus()[base.script].name) + "/" + feed_name(base.feed);
}

// A fault to try on a baseline's script and feed.
struct Point {
    const Baseline *base = nullptr;
    Fault fault;
};

// A call as the counting run saw it, to tell whether two feeds of a script reach the same one.
using SiteKey = std::tuple<std::string, long, long, std::vector<unsigned long>>;

// The points of one baseline; a call already in `tried` (the same name, number and call stack,
// met by the other feed of the script) is left out, and the others are added to it.
std::vector<Point> points_of(const Baseline &base, long spread, std::set<SiteKey> *tried) {
    std::vector<Point> points;
    for (const auto *side : {&base.run.report.sites, &base.run.report.child}) {
        for (const auto &[call, sites] : *side) {
            for (size_t index : chosen(sites, spread)) {
                const Site &site = sites[index];
                if (!tried->insert({call, site.fork, site.n, site.frames}).second) continue;
                for (int error : errors_of(call))
                    points.push_back({&base, {call, site.n, error, site.fork}});
            }
        }
    }
    return points;
}

unsigned jobs() {
    const char *text = getenv("TQ_SYSFAIL_JOBS");
    if (text && *text) return std::max(1u, static_cast<unsigned>(std::strtoul(text, nullptr, 10)));
    return std::max(2u, std::thread::hardware_concurrency());
}

std::vector<Baseline> baselines(const char *shell) {
    std::vector<Baseline> bases;
    for (size_t s = 0; s < corpus().size(); ++s)
        for (Feed feed : {Feed::file, Feed::pipe})
            bases.push_back({s, feed, {}});
    sweep_run::in_parallel(bases.size(), jobs(), [&](size_t i) {
        bases[i].run = run_script(shell, corpus()[bases[i].script], bases[i].feed, nullptr);
    });
    return bases;
}

std::string point_name(const Point &point) {
    std::string text =
        run_name(*point.base) + " " + point.fault.call + "#" + std::to_string(point.fault.n);
    if (point.fault.fork) text += " in child " + std::to_string(point.fault.fork);
    return text + " " + errno_name(point.fault.error);
}

// ---------------------------------------------------------------------------------------------
// The instrument's own checks.

// The counting shell is the shell: the same output, files, errors and status on every script,
// and it counts what it is there to count.
TEST(SysFail, CountingShellBehavesAsTheShell) {
    const std::vector<Baseline> plain = baselines(TQ_PLAIN_SHELL_PATH);
    const std::vector<Baseline> counted = baselines(TQ_SHELL_PATH);
    std::map<std::string, long> totals;
    for (size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(run_name(plain[i]));
        const ShellRun &a = plain[i].run;
        const ShellRun &b = counted[i].run;
        EXPECT_FALSE(b.timed_out);
        EXPECT_EQ(b.status, a.status);
        EXPECT_EQ(b.out, a.out);
        EXPECT_EQ(b.err, a.err);
        EXPECT_EQ(b.files, a.files);
        ASSERT_TRUE(b.report.complete) << "no report: the shell did not reach its end";
        EXPECT_FALSE(b.report.failed);
        for (const auto &[call, count] : b.report.counts) {
            // Every call counted left a site line, numbered 1 to its count.
            ASSERT_EQ(static_cast<long>(b.report.sites.at(call).size()), count) << call;
            EXPECT_EQ(b.report.sites.at(call).back().n, count) << call;
            totals[call] += count;
        }
        for (const auto &[call, sites] : b.report.child)
            totals["child " + call] += static_cast<long>(sites.size());
    }
    // Calls any way of running these scripts makes: reading them, writing output, starting
    // programs (whichever call does it), opening the files of redirections.
    for (const char *call : {"read", "write", "open"})
        EXPECT_GT(totals[call], 0) << call;
    EXPECT_GT(totals["fork"] + totals["vfork"] + totals["clone"] + totals["posix_spawn"], 0);
}

// The same script gives the same calls from the same places every time: the points of a sweep
// can be named by their call and number.
TEST(SysFail, CountsRepeat) {
    const std::vector<Baseline> first = baselines(TQ_SHELL_PATH);
    const std::vector<Baseline> second = baselines(TQ_SHELL_PATH);
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(run_name(first[i]));
        EXPECT_EQ(first[i].run.report.counts, second[i].run.report.counts);
        for (const auto &[call, sites] : first[i].run.report.sites) {
            const auto &again = second[i].run.report.sites.at(call);
            ASSERT_EQ(sites.size(), again.size()) << call;
            for (size_t k = 0; k < sites.size(); ++k)
                EXPECT_EQ(sites[k].frames, again[k].frames) << call << "#" << sites[k].n;
        }
        EXPECT_EQ(first[i].run.report.child.size(), second[i].run.report.child.size());
    }
}

// A fault lands on the call it names, in the shell or in a child, with the place it was made
// from, and the shell sees the error.
TEST(SysFail, FaultLandsOnItsCall) {
    const Script &script = corpus()[2];  // redirections
    ASSERT_STREQ(script.name, "redirections");
    const ShellRun base = run_script(TQ_SHELL_PATH, script, Feed::file, nullptr);
    ASSERT_TRUE(base.report.complete);

    const Fault in_shell{"open", 1, EMFILE, 0};
    const ShellRun run = run_script(TQ_SHELL_PATH, script, Feed::file, &in_shell);
    ASSERT_TRUE(run.report.failed);
    EXPECT_EQ(run.report.fault.call, "open");
    EXPECT_EQ(run.report.fault.n, 1);
    EXPECT_EQ(run.report.fault.error, EMFILE);
    EXPECT_EQ(run.report.fault.fork, 0);
    EXPECT_EQ(run.report.fail_frames, base.report.sites.at("open").front().frames);
    Symbols symbols;
    symbols.learn({run.report.fail_frames.begin(), run.report.fail_frames.end()});
    EXPECT_NE(symbols.chain(run.report.fail_frames, 16).find("main"), std::string::npos)
        << symbols.chain(run.report.fail_frames, 16);
    // The shell met the error: the first redirection's file could not be opened.
    EXPECT_NE(run.err, base.err);
    EXPECT_NE(run.files, base.files);

    // The first call a child makes before its exec, whichever it is.
    ASSERT_FALSE(base.report.child.empty()) << "no child made a wrapped call";
    const auto &[call, sites] = *base.report.child.begin();
    const Fault in_child{call, sites.front().n, errors_of(call).front(), sites.front().fork};
    const ShellRun child_run = run_script(TQ_SHELL_PATH, script, Feed::file, &in_child);
    ASSERT_TRUE(child_run.report.failed);
    EXPECT_GT(child_run.report.fault.fork, 0);
    EXPECT_EQ(child_run.report.fault.fork, in_child.fork);
    EXPECT_EQ(child_run.report.fault.call, call);
    EXPECT_EQ(child_run.report.fail_frames, sites.front().frames);
}

// The judgement of a run: each kind of fault is seen, and a run that only reports is not one.
TEST(SysFail, ProblemsAreTold) {
    ShellRun base;
    base.out = std::string(support::kPromptEnd) + kEndLine + "\n" + kEndMarker + "\n";
    base.status = 0;
    base.files = {{"in", "one\n"}};
    base.report.complete = true;
    struct Case {
        const char *name;
        int error;
        void (*change)(ShellRun &);
        std::set<Problem> expected;
    };
    const Case cases[] = {
        {"unchanged", EIO, [](ShellRun &) {}, {}},
        {"reported change",
         EIO,
         [](ShellRun &run) {
             run.out = "";
             run.status = 1;
             run.err = "tarvoline: cannot read input: Input/output error\n";
         },
         {}},
        {"silent early end",
         EIO,
         [](ShellRun &run) {
             run.out = support::kPromptEnd;
             run.status = 1;
         },
         {Problem::silent_end}},
        {"early end, status 0",
         EIO,
         [](ShellRun &run) {
             run.out = support::kPromptEnd;
             run.err = "Error getcwd\n";
         },
         {Problem::success_status}},
        {"marker's own output lost",
         ENOSPC,
         [](ShellRun &run) { run.out = std::string(support::kPromptEnd) + kEndLine + "\n"; },
         {Problem::unreported}},
        {"silent changed file",
         ENOSPC,
         [](ShellRun &run) { run.files["in"] = ""; },
         {Problem::unreported}},
        {"interrupt reported",
         EINTR,
         [](ShellRun &run) { run.err = "tarvoline: x: Interrupted\n"; },
         {Problem::eintr_changed}},
        {"interrupt unchanged", EINTR, [](ShellRun &) {}, {}},
        {"crash",
         EIO,
         [](ShellRun &run) {
             run.signaled = true;
             run.status = 139;
             run.out = support::kPromptEnd;
         },
         {Problem::crash, Problem::silent_end}},
        {"hang", EIO, [](ShellRun &run) { run.timed_out = true; }, {Problem::hang}},
        {"body ran",
         EMFILE,
         [](ShellRun &run) {
             run.files[kBodyMarker] = "";
             run.err = "E: command not found\n";
         },
         {Problem::body_ran}},
        {"descriptor",
         EMFILE,
         [](ShellRun &run) { run.report.descriptors = {"3 /tmp/x"}; },
         {Problem::descriptor_left}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShellRun run = base;
        c.change(run);
        EXPECT_EQ(problems(base, run, c.error), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// The sweep.

struct Outcome {
    Point point;
    ShellRun run;
    bool reached = false;
    std::set<Problem> found;
};

TEST(SysFailSweep, EveryCallFailingInTurn) {
    const auto started = clock_type::now();
    const std::vector<Baseline> bases = baselines(TQ_SHELL_PATH);
    std::vector<Point> points;
    std::vector<std::set<SiteKey>> tried(corpus().size());
    // Faults found without any call failing.
    std::vector<std::string> base_findings;
    for (const Baseline &base : bases) {
        const std::string name = run_name(base);
        ASSERT_TRUE(base.run.report.complete) << name << ": " << base.run.err;
        if (base.run.files.count(kBodyMarker))
            base_findings.push_back(name + ": a here-document body line ran as a command");
        if (corpus()[base.script].text.find(kEndLine) != std::string::npos &&
            base.run.out.find(kEndMarker) == std::string::npos)
            base_findings.push_back(name + ": the script was not run to its end");
        if (!base.run.report.descriptors.empty())
            base_findings.push_back(
                name + ": descriptor left open: " + base.run.report.descriptors.front());
        const std::vector<Point> more = points_of(base, spread(), &tried[base.script]);
        points.insert(points.end(), more.begin(), more.end());
    }

    std::vector<Outcome> outcomes(points.size());
    sweep_run::in_parallel(points.size(), jobs(), [&](size_t i) {
        const Point &point = points[i];
        outcomes[i].point = point;
        outcomes[i].run =
            run_script(TQ_SHELL_PATH, corpus()[point.base->script], point.base->feed, &point.fault);
    });

    // The judgement, the place of each failing call, and the groups of findings.
    std::set<unsigned long> offsets;
    size_t not_reached = 0;
    for (Outcome &outcome : outcomes) {
        if (!outcome.run.report.failed && !outcome.run.timed_out && !outcome.run.signaled) {
            ++not_reached;
            ADD_FAILURE() << point_name(outcome.point) << ": the call was never made";
            continue;
        }
        outcome.reached = true;
        outcome.found = problems(outcome.point.base->run, outcome.run, outcome.point.fault.error);
        offsets.insert(outcome.run.report.fail_frames.begin(),
                       outcome.run.report.fail_frames.end());
    }
    Symbols symbols;
    symbols.learn(offsets);

    struct Group {
        std::vector<std::string> points;
        std::set<std::string> scripts;
        std::string example;
    };
    // Keyed by what went wrong, the call, its error and where it was made.
    std::map<std::tuple<Problem, std::string, std::string, std::string>, Group> groups;
    struct Tally {
        long tried = 0;
        long clean = 0;
        std::map<Problem, long> by_problem;
    };
    std::map<std::string, Tally> tally;
    for (const Outcome &outcome : outcomes) {
        if (!outcome.reached) continue;
        const Fault &fault = outcome.point.fault;
        const std::string call = fault.fork ? fault.call + " (child)" : fault.call;
        Tally &entry = tally[call];
        ++entry.tried;
        if (outcome.found.empty()) ++entry.clean;
        const Baseline &base = *outcome.point.base;
        for (Problem problem : outcome.found) {
            ++entry.by_problem[problem];
            const std::string site = symbols.chain(outcome.run.report.fail_frames, 3);
            Group &group = groups[{problem, call, errno_name(fault.error), site}];
            group.points.push_back(point_name(outcome.point));
            group.scripts.insert(run_name(base));
            if (group.example.empty())
                group.example =
                    point_name(outcome.point) + ": " + difference(base.run, outcome.run);
        }
    }

    const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    std::ostringstream table;
    table << "[ sysfail  ] " << points.size() << " points (" << corpus().size()
          << " scripts x file and pipe, spread " << spread() << ") in " << seconds << " s, "
          << jobs() << " jobs\n";
    table << "[ sysfail  ] call                 tried  clean  problems\n";
    long clean = 0;
    for (const auto &[call, entry] : tally) {
        char row[160];
        snprintf(row, sizeof row, "[ sysfail  ] %-20s %5ld  %5ld ", call.c_str(), entry.tried,
                 entry.clean);
        table << row;
        for (const auto &[problem, count] : entry.by_problem)
            table << " " << count << " x " << problem_name(problem) << ";";
        table << "\n";
        clean += entry.clean;
    }
    table << "[ sysfail  ] clean points: " << clean << " of " << points.size()
          << "; not reached: " << not_reached << "; distinct findings: " << groups.size() << "\n";
    for (const std::string &finding : base_findings)
        table << "[ baseline ] " << finding << "\n";
    for (const auto &[key, group] : groups) {
        const auto &[problem, call, error, site] = key;
        table << "[ finding  ] " << problem_name(problem) << " | " << call << " " << error
              << " | at " << site << " | " << group.points.size() << " points in";
        for (const std::string &script : group.scripts)
            table << " " << script;
        table << "\n[ finding  ]     e.g. " << group.example << "\n";
    }
    std::cout << table.str();
    const char *summary = getenv("TQ_SYSFAIL_SUMMARY");
    if (summary && *summary) write_file(summary, table.str());
    EXPECT_TRUE(base_findings.empty())
        << base_findings.size() << " faults without any failing call";
    EXPECT_TRUE(groups.empty()) << groups.size() << " distinct findings (listed above)";
}

}  // namespace
