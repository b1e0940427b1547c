// Runs every workload on every contender in alternating rounds and writes the report.
//
// usage: tarvoline_bench --shell PATH --readline-floor PATH --fork-floor PATH
//            --readline-fork-floor PATH --launcher PATH --work DIR --out DIR [--time-limit SECONDS]
//            [--quick] [--only ID,...] [--feed file|pipe|both] [--variant NAME=PATH]...
//
// --quick divides the round counts by 5; --only runs just the named workloads (builtin,
// builtin-1m, program, pipeline, line-64k, line-256k, line-1024k, line-16m, pipe-25k, pipe-100k,
// heredoc, heredoc-line, big-echo, script-25k, script-100k, env-10k, env-40k, export-25k,
// export-100k, path-2500, path-10k, empty, c-true); --feed gives standard
// input only as a regular file or only through a pipe (both by default); --variant adds another
// build of the shell, run wherever tarvoline runs.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench.h"

namespace {

using bench::Cell;
using bench::Contender;
using bench::Options;
using bench::Workload;

// Exits with status 2, the same status main gives for an unknown workload ID. It never returns, so
// parse_options can call it in place of a value without any code after it having to cope with
// half-parsed options.
[[noreturn]] void usage() {
    fprintf(stderr,
            "usage: tarvoline_bench --shell PATH --readline-floor PATH --fork-floor PATH "
            "--readline-fork-floor PATH "
            "--launcher PATH --work DIR --out DIR [--time-limit SECONDS] [--quick] [--only ID,...] "
            "[--feed file|pipe|both] [--variant NAME=PATH]...\n");
    exit(2);
}

// Each flag except --quick takes the next argument as its value, whatever that looks like. A
// repeated path flag or --feed replaces the earlier one, while --variant and --only add to their
// lists.
Options parse_options(int argc, char **argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string flag = argv[index];
        if (flag == "--quick") {
            options.rounds_scale = 5;
            continue;
        }
        // A flag in last position has no value to read; stopping here keeps argv[++index] from
        // reaching the null pointer that ends argv.
        if (index + 1 >= argc) usage();
        const std::string value = argv[++index];
        if (flag == "--shell")
            options.shell = value;
        else if (flag == "--readline-floor")
            options.readline_floor = value;
        else if (flag == "--fork-floor")
            options.fork_floor = value;
        else if (flag == "--readline-fork-floor")
            options.readline_fork_floor = value;
        else if (flag == "--launcher")
            options.launcher = value;
        else if (flag == "--work")
            options.work_dir = value;
        else if (flag == "--out")
            options.out_dir = value;
        else if (flag == "--time-limit") {
            // atof gives 0 for text that is no number, and the check after the loop turns 0 and
            // negative limits into a usage error.
            options.time_limit = atof(value.c_str());
            options.time_limit_given = true;
        } else if (flag == "--variant" && value.find('=') != std::string::npos)
            options.variants.emplace_back(value.substr(0, value.find('=')),
                                          value.substr(value.find('=') + 1));
        else if (flag == "--feed") {
            // Whatever feeds the options held before must go first, or naming one feed would only
            // add to them. A value that matches no feed name leaves the list empty, which is the
            // test for a bad value.
            options.feeds.clear();
            for (const bench::Feed feed : bench::kFeeds)
                if (value == "both" || value == bench::feed_name(feed))
                    options.feeds.push_back(feed);
            if (options.feeds.empty()) usage();
        } else if (flag == "--only")
            for (size_t start = 0; start <= value.size();) {
                // For "a,b" the first pass takes 0 to 1 and the second 2 to 3; start is then 4,
                // past the size of 3, and the loop ends. A trailing comma gives one more pass with
                // an empty ID, which main looks up like the others.
                size_t end = value.find(',', start);
                if (end == std::string::npos) end = value.size();
                options.only.push_back(value.substr(start, end - start));
                start = end + 1;
            }
        else
            usage();
    }
    if (options.shell.empty() || options.readline_floor.empty() || options.fork_floor.empty() ||
        options.readline_fork_floor.empty() || options.launcher.empty() ||
        options.work_dir.empty() || options.out_dir.empty() || options.time_limit <= 0)
        usage();
    return options;
}

// Absolute path of `name` through PATH, empty when it is not there.
std::string find_program(const char *name) {
    // A null result means PATH is unset, which must be caught before the string is built.
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) the first directory ends at 8 and the second starts at
    // 9 and ends at 13; start then becomes 14 and the loop stops. The first match wins, as in a
    // shell's own lookup.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// A program that is not installed still gives a contender, marked unavailable. It keeps its
// column, so results stay lined up with the contender list, and run_workload passes over it.
Contender peer(const char *name, const char *program, std::vector<std::string> flags) {
    Contender contender;
    contender.name = name;
    const std::string path = find_program(program);
    if (path.empty()) {
        contender.available = false;
        contender.missing_note = std::string("`") + program + "` not found in PATH; skipped";
    }
    contender.argv.push_back(path.empty() ? program : path);
    contender.argv.insert(contender.argv.end(), flags.begin(), flags.end());
    return contender;
}

// The position of a contender here is its column in each row of cells, and write_report gets the
// same vector. The names matter too: listed() compares them with the names a workload carries.
std::vector<Contender> make_contenders(const Options &options) {
    std::vector<Contender> contenders;
    Contender shell;
    shell.name = "tarvoline";
    shell.argv = {options.shell};
    contenders.push_back(shell);
    for (const auto &[name, path] : options.variants) {
        Contender variant = shell;
        variant.name = name;
        variant.argv = {path};
        variant.variant = true;
        contenders.push_back(variant);
    }
    Contender interactive = peer("bash -i", "bash", {"--norc", "--noprofile", "-i"});
    // An interactive bash writes its prompts to standard error even when its input is no terminal,
    // so this contender is marked as the one whose error output is not expected to be quiet.
    interactive.chatty_stderr = true;
    contenders.push_back(interactive);
    contenders.push_back(peer("bash", "bash", {"--norc", "--noprofile"}));
    contenders.push_back(peer("dash", "dash", {}));
    Contender readline_floor;
    readline_floor.name = "Readline floor";
    readline_floor.argv = {options.readline_floor};
    readline_floor.is_floor = true;
    contenders.push_back(readline_floor);
    Contender fork_floor;
    fork_floor.name = "fork floor";
    fork_floor.argv = {options.fork_floor};
    fork_floor.is_floor = true;
    contenders.push_back(fork_floor);
    // Copied from the fork floor to keep is_floor set; the name and the program are then replaced.
    Contender both_floors = fork_floor;
    both_floors.name = "Readline+fork floor";
    both_floors.argv = {options.readline_fork_floor};
    contenders.push_back(both_floors);
    return contenders;
}

// Workloads cannot know names given on the command line, so a variant also matches through
// "tarvoline". With --variant old=PATH, "old" runs on a workload that lists "tarvoline" but not on
// one that lists only "bash".
bool listed(const Workload &workload, const Contender &contender) {
    for (const std::string &name : workload.contenders)
        if (name == contender.name || (contender.variant && name == "tarvoline")) return true;
    return false;
}

// What went wrong with a timed run, empty when nothing did.
std::string timed_run_problem(const bench::Run &run) {
    if (run.status != 0 && !run.timed_out) return "ended with status " + std::to_string(run.status);
    if (!run.fed) return "ended before reading all of its input";
    return "";
}

// "10 s", "0.5 s".
std::string seconds(double value) {
    char text[32];
    snprintf(text, sizeof text, "%g s", value);
    return text;
}

// Marks `cell` stopped by `run`, which went past `limit`, with the bounds its runs give.
void stop(Cell &cell, const bench::Run &run, double limit) {
    cell.stopped = true;
    cell.least_seconds = limit;
    cell.most_rss_kib = run.max_rss_kib;
    // Works on a copy, so that adding the check run below does not put it among the timed runs.
    std::vector<bench::Run> done = cell.runs;
    // Compared by address: when the check run is the one that was stopped, it is already covered
    // by the limit and its own memory peak. Otherwise the check run finished and counts as one
    // more observation.
    if (&run != &cell.check) done.push_back(cell.check);
    for (const bench::Run &other : done) {
        // With a limit of 10 s, a check of 8.2 s and one timed run of 7.9 s, the result is 7.9.
        // With no finished run it stays at the limit.
        cell.least_seconds = std::min(cell.least_seconds, other.seconds);
        cell.most_rss_kib = std::max(cell.most_rss_kib, other.max_rss_kib);
    }
}

// Each contender on `workload` with its input fed every way asked for: first the check runs,
// then rounds that alternate the contenders and, within a round, the feeds, so both feeds of all
// contenders see the same state of the machine.
std::vector<std::vector<Cell>> run_workload(const Options &options,
                                            const std::vector<Contender> &contenders,
                                            const Workload &workload) {
    // Rows exist for all feeds, even those not asked for, so that feed_index can be used directly
    // as the row number.
    std::vector<std::vector<Cell>> cells(bench::kFeedCount, std::vector<Cell>(contenders.size()));
    const std::string out_path = options.work_dir + "/check.out";
    const std::string err_path = options.work_dir + "/check.err";
    const double limit = bench::limit_of(options, workload);
    // The check run: output captured and judged once; it also warms the page cache.
    for (const bench::Feed feed : options.feeds)
        for (size_t column = 0; column < contenders.size(); ++column) {
            const Contender &contender = contenders[column];
            Cell &cell = cells[bench::feed_index(feed)][column];
            // Skipping leaves `ran` unset, which also keeps the cell out of the timed rounds.
            if (!contender.available || !listed(workload, contender) ||
                !bench::uses_feed(workload, feed))
                continue;
            cell.ran = true;
            // The result goes to cell.check and not to cell.runs. Every check writes to the same
            // two files, so its output has to be judged before the next contender runs.
            cell.check = bench::run_once(contender, workload, feed, options, out_path, err_path);
            const std::string problem =
                bench::check_output(contender, workload, cell.check, out_path, err_path);
            // Tested before the problem text, because a run cut short may well have incomplete
            // output; it counts as too slow, not as wrong.
            if (cell.check.timed_out) {
                stop(cell, cell.check, limit);
                cell.note = "stopped after " + seconds(limit) + " on its first run; not run again";
            } else if (!problem.empty()) {
                cell.failed = true;
                cell.note = "check failed (" + problem + "); left out";
            }
            fprintf(stderr, "  %-19s %s check %s\n", contender.name.c_str(), bench::feed_name(feed),
                    problem.empty() ? "ok" : problem.c_str());
        }
    for (int round = 0; round < workload.rounds; ++round)
        for (const bench::Feed feed : options.feeds)
            for (size_t column = 0; column < contenders.size(); ++column) {
                Cell &cell = cells[bench::feed_index(feed)][column];
                // The first stop or failure takes a cell out of all later rounds, so a slow
                // contender costs at most one run up to the limit per feed and workload.
                if (!cell.ran || cell.stopped || cell.failed) continue;
                // Output is thrown away here, so the only faults a timed run can show are its exit
                // status and unread input.
                const bench::Run run = bench::run_once(contenders[column], workload, feed, options,
                                                       "/dev/null", "/dev/null");
                // Handled before the run could be stored, so cell.runs holds only runs that
                // finished; those from earlier rounds stay there.
                if (run.timed_out) {
                    stop(cell, run, limit);
                    cell.note = "a timed run was stopped after " + seconds(limit) +
                                "; not run again (its time is the least of its runs)";
                    continue;
                }
                // One bad run marks the whole cell as failed, even after good rounds.
                const std::string problem = timed_run_problem(run);
                if (!problem.empty()) {
                    cell.failed = true;
                    cell.note = "a timed run " + problem + "; left out";
                    continue;
                }
                cell.runs.push_back(run);
            }
    for (const bench::Feed feed : options.feeds)
        for (size_t column = 0; column < contenders.size(); ++column)
            if (cells[bench::feed_index(feed)][column].usable())
                fprintf(stderr, "  %-19s %s median %.4f s\n", contenders[column].name.c_str(),
                        bench::feed_name(feed),
                        cells[bench::feed_index(feed)][column].median_seconds());
    return cells;
}

}  // namespace

int main(int argc, char **argv) {
    const Options options = parse_options(argc, argv);
    // The result is not looked at, since the directory may exist from an earlier run. Only the
    // last path component is created.
    mkdir(options.out_dir.c_str(), 0755);
    const std::vector<Contender> contenders = make_contenders(options);
    for (const Contender &contender : contenders)
        if (!contender.available) fprintf(stderr, "bench: %s\n", contender.missing_note.c_str());
    std::vector<Workload> workloads = bench::make_workloads(options.work_dir);
    // Checked before anything is timed, so a mistyped ID costs no benchmark time.
    for (const std::string &id : options.only)
        if (std::none_of(workloads.begin(), workloads.end(),
                         [&id](const Workload &workload) { return workload.id == id; })) {
            fprintf(stderr, "bench: no workload %s\n", id.c_str());
            return 2;
        }
    // Without this test an empty list would erase every workload. Erasing keeps the original
    // order, so the order of IDs in --only has no effect and a repeated ID does not run twice.
    if (!options.only.empty())
        std::erase_if(workloads, [&options](const Workload &workload) {
            return std::find(options.only.begin(), options.only.end(), workload.id) ==
                   options.only.end();
        });
    // Gets one entry per workload in the same order, so the two can be read by a common index.
    bench::Grid cells;
    for (Workload &workload : workloads) {
        // Integer division could reach 0: at a scale of 5, 12 rounds become 2, but 3 would become
        // 0 and is raised to 1. The result is stored back so the report receives the count that
        // was used.
        workload.rounds = std::max(1, workload.rounds / options.rounds_scale);
        fprintf(stderr, "bench: %s, %d rounds\n", workload.title.c_str(), workload.rounds);
        cells.push_back(run_workload(options, contenders, workload));
    }
    // Written once, after the last workload. Failed or stopped cells do not change the exit
    // status.
    bench::write_report(options, contenders, workloads, cells);
    return 0;
}
