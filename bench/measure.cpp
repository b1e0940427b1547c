// One timed run through the launcher, and the judgement of a run's captured output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "bench.h"

namespace bench {
namespace {

// Three decimals are as fine as the launcher's use of the limit, which multiplies it by 1000 for a
// poll in milliseconds: 2.5 becomes "2.500" and then 2500.
std::string fixed_limit(double seconds) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// The entries point into the buffers of `words`, so that vector must stay alive and unchanged
// until the spawn is done. The null entry ends the table, as posix_spawn needs for both arguments
// and environment.
std::vector<char *> pointers(std::vector<std::string> &words) {
    std::vector<char *> table;
    for (std::string &word : words)
        table.push_back(word.data());
    table.push_back(nullptr);
    return table;
}

// A file that cannot be opened reads as empty text.
std::string slurp(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A here-document prompt may stand before what the command printed on the same line.
std::string_view without_prompts(std::string_view line) {
    // Prompts can pile up when several here-document lines print nothing, so "> > done" becomes
    // "done".
    while (line.substr(0, 2) == "> ")
        line.remove_prefix(2);
    return line;
}

bool has_line(const std::string &text, const std::string &wanted) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line counts even without a newline at its end.
        if (end == std::string::npos) end = text.size();
        if (without_prompts(std::string_view(text).substr(start, end - start)) == wanted)
            return true;
        start = end + 1;
    }
    return false;
}

// The problem goes into a one-line note of the report.
std::string one_line(std::string text) {
    // The ends are dropped first so that they leave no trailing slashes: "a\nb\n" becomes "a/b" in
    // quotes.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (char &byte : text)
        if (byte == '\n') byte = '/';
    return "\"" + text + "\"";
}

// Empty when `errors` is exactly the workload's expected lines of messages.
std::string check_messages(const std::string &errors, const Workload &workload) {
    size_t lines = 0;
    size_t start = 0;
    while (start < errors.size()) {
        size_t end = errors.find('\n', start);
        if (end == std::string::npos) end = errors.size();
        const std::string line = errors.substr(start, end - start);
        if (line.find(workload.stderr_each) == std::string::npos)
            return "standard error: " + one_line(line.substr(0, 200));
        ++lines;
        start = end + 1;
    }
    // Reached only when each line held the wanted text, so a wrong message is reported before a
    // wrong count.
    if (lines != workload.stderr_lines)
        return std::to_string(lines) + " lines on standard error, not " +
               std::to_string(workload.stderr_lines);
    return "";
}

}  // namespace

double limit_of(const Options &options, const Workload &workload) {
    // A workload can only shorten the default: with 30 s as the default, its own 10 gives 10,
    // while 40 still gives 30.
    if (!options.time_limit_given && workload.time_limit > 0 &&
        workload.time_limit < options.time_limit)
        return workload.time_limit;
    return options.time_limit;
}

Run run_once(const Contender &contender, const Workload &workload, Feed feed,
             const Options &options, const std::string &out_path, const std::string &err_path) {
    // The order is the launcher's fixed one: limit, feed, input, output, errors, directory. The
    // contender's program must come right after them.
    std::vector<std::string> argv = {options.launcher, fixed_limit(limit_of(options, workload)),
                                     feed_name(feed),  workload.input,
                                     out_path,         err_path,
                                     options.work_dir};
    argv.insert(argv.end(), contender.argv.begin(), contender.argv.end());
    argv.insert(argv.end(), workload.extra_args.begin(), workload.extra_args.end());
    std::vector<std::string> env = contender_env(options, workload);
    // Taken after the last insertion, because a growing vector moves its strings and would leave
    // the pointers dangling.
    std::vector<char *> argv_table = pointers(argv);
    std::vector<char *> env_table = pointers(env);

    Run run;
    int report[2];
    // An untouched `Run` has status -1, which check_output rejects like any other status but 0.
    if (pipe2(report, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], 1);
    pid_t pid;
    const int spawned =
        posix_spawn(&pid, argv_table[0], &actions, nullptr, argv_table.data(), env_table.data());
    posix_spawn_file_actions_destroy(&actions);
    // The read loop below ends only when no write end is left open, so this process must give up
    // its own first.
    close(report[1]);
    if (spawned != 0) {
        fprintf(stderr, "bench: cannot start %s: %s\n", argv[0].c_str(), strerror(spawned));
        close(report[0]);
        return run;
    }
    std::string line;
    char buffer[256];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) line.append(buffer, static_cast<size_t>(got));
    close(report[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int timed_out = 0;
    int fed = 0;
    // All six fields must be there. A launcher that gave up prints no report, and a partly read
    // line may already have filled some fields, so the status is set back to -1.
    if (sscanf(line.c_str(), "%lf %ld %d %d %lf %d", &run.seconds, &run.max_rss_kib, &run.status,
               &timed_out, &run.cpu_seconds, &fed) != 6) {
        run.status = -1;
        return run;
    }
    run.timed_out = timed_out != 0;
    run.fed = fed != 0;
    return run;
}

std::string check_output(const Contender &contender, const Workload &workload, const Run &run,
                         const std::string &out_path, const std::string &err_path) {
    // Tested before the status, since a run killed with SIGKILL has status 137 (128 + 9) and would
    // otherwise be reported as a plain exit status.
    if (run.timed_out) return "stopped at the time limit";
    if (run.status != 0) return "exit status " + std::to_string(run.status);
    if (!run.fed) return "ended before reading all of its input";
    if (!contender.chatty_stderr) {
        const std::string errors = slurp(err_path);
        if (workload.stderr_lines) {
            const std::string problem = check_messages(errors, workload);
            if (!problem.empty()) return problem;
        } else if (!errors.empty()) {
            return "standard error: " + one_line(errors.substr(0, 200));
        }
    }
    if (contender.is_floor || workload.expect.empty()) return "";
    const std::string output = slurp(out_path);
    // Each wanted line is searched for from the start of the output, so neither their order nor
    // extra lines matter.
    for (const std::string &wanted : workload.expect)
        if (!has_line(output, wanted)) return "no output line \"" + wanted + "\"";
    return "";
}

}  // namespace bench
