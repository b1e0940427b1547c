#pragma once

// The benchmark runner: workloads fed on standard input to each contender in turn, as a regular
// file and through a pipe, timed with a monotonic clock, peak memory from wait4, results written
// as Markdown and plot data.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// How a workload reaches the contender's standard input.
enum class Feed { file, pipe };
constexpr Feed kFeeds[] = {Feed::file, Feed::pipe};
constexpr size_t kFeedCount = 2;
inline const char *feed_name(Feed feed) {
    return feed == Feed::file ? "file" : "pipe";
}
inline size_t feed_index(Feed feed) {
    return feed == Feed::file ? 0 : 1;
}

// One program under test, with the words that start it.
struct Contender {
    std::string name;  // column heading
    std::vector<std::string> argv;
    // Floors print nothing to check; they only have to end with status 0.
    bool is_floor = false;
    // bash -i writes its prompts and echo to standard error, so its standard error is not checked.
    bool chatty_stderr = false;
    // Another build of the shell, run wherever tarvoline runs (to try a change side by side).
    bool variant = false;
    bool available = true;
    std::string missing_note;
};

// One input and how it is judged.
struct Workload {
    std::string id;     // short key, used in file names
    std::string title;  // row heading
    std::string input;  // path of the regular file given (or piped) as standard input
    // In the contender's environment for this workload only.
    std::vector<std::string> extra_env;
    size_t columns = 1024;
    int rounds = 5;
    // Lines standard output must hold, each exactly (after any here-document prompts "> ");
    // empty for no output check.
    std::vector<std::string> expect;
    std::vector<std::string> contenders;  // names, in column order
    size_t line_bytes = 0;                // the long-line workloads: N, for the plot
    size_t units = 0;                     // lines or programs, for the per-unit costs
    // Stops the contender sooner than the run's default time limit when not 0: where a contender
    // has taken far longer than that, the bound is as telling and costs less of the run.
    double time_limit = 0;
    // Words after the contender's own (`-c true`), for every contender of the workload.
    std::vector<std::string> extra_args;
    // Standard error must hold exactly this many lines, each containing `stderr_each` (the
    // messages of commands that are not found); 0: it must be empty.
    size_t stderr_lines = 0;
    std::string stderr_each;
    // Only with standard input a regular file.
    bool file_only = false;
};

// Whether `workload` is run with its input fed as `feed`.
inline bool uses_feed(const Workload &workload, Feed feed) {
    return !workload.file_only || feed == Feed::file;
}

// One timed run.
struct Run {
    double seconds = 0;
    long max_rss_kib = 0;
    int status = -1;  // exit status, 128 + n when killed by signal n
    bool timed_out = false;
    double cpu_seconds = 0;  // user and system time, children included
    bool fed = true;         // through a pipe: the feeder wrote the whole input
};

// Where each contender stands on one workload once the runs are done.
struct Cell {
    bool ran = false;  // was in the workload's list and available
    // A run went past the time limit; the contender is not run again on this workload and
    // input, and the figures are bounds: every run took at least `least_seconds`, and the peak
    // memory was at least `most_rss_kib`.
    bool stopped = false;
    double least_seconds = 0;
    long most_rss_kib = 0;
    bool failed = false;  // wrong output or status; the reason is in `note`
    std::string note;
    Run check;              // the first run, judged and not counted
    std::vector<Run> runs;  // the timed rounds
    double median_seconds() const;
    double median_cpu_seconds() const;
    long median_rss_kib() const;
    bool usable() const { return ran && !stopped && !failed && !runs.empty(); }
};

struct Options {
    std::string shell;
    std::string readline_floor;
    std::string fork_floor;
    std::string readline_fork_floor;
    std::string launcher;  // tarvoline_bench_launch
    std::string work_dir;  // scratch: inputs, captured outputs, the contenders' working directory
    std::string out_dir;
    double time_limit = 30;         // seconds for one run
    bool time_limit_given = false;  // --time-limit: then it holds for every workload
    int rounds_scale = 1;           // divides the round counts (a quick trial run)
    std::vector<std::string> only;  // workload ids to run; all when empty
    std::vector<Feed> feeds = {Feed::file, Feed::pipe};
    std::vector<std::pair<std::string, std::string>> variants;  // name, path
};

// Writes the inputs into `dir` and describes the workloads, in report order.
std::vector<Workload> make_workloads(const std::string &dir);

// The environment every contender gets, with the workload's additions and its COLUMNS.
std::vector<std::string> contender_env(const Options &options, const Workload &workload);

// The time limit of one run of `workload`: the workload's own, unless --time-limit was given.
double limit_of(const Options &options, const Workload &workload);

// Runs `contender` once on `workload` through the launcher, its input fed as `feed` says;
// standard output and error go to the given files ("/dev/null" to discard). Status -1 when the
// launcher could not report.
Run run_once(const Contender &contender, const Workload &workload, Feed feed,
             const Options &options, const std::string &out_path, const std::string &err_path);

// Empty when the captured output of a first run is right, else what is wrong with it.
std::string check_output(const Contender &contender, const Workload &workload, const Run &run,
                         const std::string &out_path, const std::string &err_path);

// cells[workload][feed_index(feed)][contender]
using Grid = std::vector<std::vector<std::vector<Cell>>>;

// results.md, samples.csv and the plot's data and script in `options.out_dir`.
void write_report(const Options &options, const std::vector<Contender> &contenders,
                  const std::vector<Workload> &workloads, const Grid &cells);

}  // namespace bench
