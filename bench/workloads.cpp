// The inputs of the benchmark, made the same on every run so figures can be compared.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench.h"

namespace bench {
namespace {

constexpr const char *kShells[] = {"tarvoline", "bash -i", "bash", "dash"};

void write_file(const std::string &path, const std::string &content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) {
        fprintf(stderr, "bench: cannot write %s\n", path.c_str());
        exit(1);
    }
}

// The figures are only comparable if the inputs are exactly what the report says they are.
void require(bool holds, const char *what) {
    if (holds) return;
    fprintf(stderr, "bench: generated input is wrong: %s\n", what);
    exit(1);
}

std::string repeat(const std::string &line, size_t count) {
    std::string text;
    text.reserve(line.size() * count);
    for (size_t done = 0; done < count; ++done)
        text += line;
    return text;
}

// One line of exactly `bytes` bytes: three `echo` commands of quoted and unquoted words, $HOME
// references and `>` redirections (some glued to their word, for the formatter to split), then
// `echo line-ok`, the only output, joined by `|`.
std::string long_line(size_t bytes) {
    constexpr const char *kWords[] = {
        "alpha",         "'single | quoted > text'",
        "beta42",        "\"double $HOME quoted\"",
        "$HOME",         "gamma\"$HOME\"delta",
        "'$HOME stays'", "x$HOME/y",
        "\"a|b>c\"",     "word-7",
    };
    constexpr size_t kWordCount = sizeof kWords / sizeof *kWords;
    // Enough redirections to weigh in the line stages, few enough to stay far below any
    // descriptor limit while a shell opens them one after another.
    constexpr size_t kRedirectionEvery = 32;
    const std::string redirection = "out>/dev/null";
    const std::string stage_end = " >/dev/null";
    const std::string tail = "|echo line-ok";
    std::string line;
    line.reserve(bytes);
    size_t word = 0;
    for (size_t stage = 0; stage < 3; ++stage) {
        const size_t stage_goal = (bytes - tail.size()) * (stage + 1) / 3;
        line += stage ? "|echo" : "echo";
        for (;;) {
            ++word;
            const std::string next =
                word % kRedirectionEvery == 0 ? redirection : kWords[word % kWordCount];
            // Room is kept for the padding word and the end of the stage.
            if (line.size() + 1 + next.size() + stage_end.size() + 8 >= stage_goal) break;
            line += ' ';
            line += next;
        }
        const size_t pad = stage_goal - line.size() - stage_end.size() - 1;
        line += ' ';
        line.append(pad, 'z');
        line += stage_end;
    }
    line += tail;
    return line + "\n";
}

// One line: `echo x$HOME`, then `echo y` stages, then `echo pipe-ok`, the only output, `stages`
// commands in all joined by ` | `.
std::string pipeline_line(size_t stages) {
    return "echo x$HOME" + repeat(" | echo y", stages - 2) + " | echo pipe-ok\n";
}

// A 10 MiB here-document of 64-byte lines without `$`, so every shell feeds `wc -c` the same
// 10485760 bytes.
std::string here_document() {
    constexpr size_t kLines = 10 * 1024 * 1024 / 64;
    std::string text = "wc -c << EOF\n";
    text.reserve(kLines * 64 + 32);
    char line[80];
    for (size_t number = 0; number < kLines; ++number) {
        snprintf(line, sizeof line,
                 "%08zu here-document line of plain text, the same in each shell", number);
        std::string fixed(line);
        fixed.resize(63, '.');
        text += fixed;
        text += '\n';
    }
    return text + "EOF\n";
}

// A script of exactly `lines` lines, most of them built-ins (echo, export, unset, cd, pwd) with
// their output sent to /dev/null, every 100th line appending to the file `tally`, every 500th a
// program. It ends by printing the number of lines in `tally` and the last exported step, so a
// shell that skipped or repeated lines shows it. `expect` gets those two output lines.
std::string script(size_t lines, std::vector<std::string> &expect) {
    // The cycle every other line walks through; `cd sub` always runs from $HOME and `cd ..`
    // from $HOME/sub, whatever lines fall between.
    constexpr const char *kCycle[] = {
        "export BENCH_STEP=#",
        "echo line # of the script > /dev/null",
        "cd /",
        "pwd > /dev/null",
        "echo $BENCH_STEP $HOME and $PATH > /dev/null",
        "cd $HOME",
        "export BENCH_NAME=value# BENCH_TEMP=#",
        "echo 'quoted | text' \"with $BENCH_NAME\" > /dev/null",
        "cd sub",
        "pwd >> /dev/null",
        "unset BENCH_TEMP",
        "cd ..",
    };
    constexpr size_t kCycleLength = sizeof kCycle / sizeof *kCycle;
    constexpr const char *kEnd[] = {"cd $HOME", "wc -l < tally", "echo bench-ok $BENCH_STEP"};
    constexpr size_t kEndLines = sizeof kEnd / sizeof *kEnd;
    // A name runs up to a space, `$` or `"` in tarvoline, so `"$HOME"/tally`, not `$HOME/tally`.
    std::string text = "echo begin > \"$HOME\"/tally\n";
    size_t tally = 1;
    size_t last_step = 0;
    size_t cycle = 0;
    size_t programs = 0;
    for (size_t number = 1; number + kEndLines < lines; ++number) {
        if (number % 500 == 250) {
            text += programs++ % 2 ? "ls > /dev/null\n" : "/bin/true\n";
        } else if (number % 100 == 0) {
            text += "echo $BENCH_STEP >> \"$HOME\"/tally\n";
            ++tally;
        } else {
            std::string line = kCycle[cycle % kCycleLength];
            if (cycle % kCycleLength == 0) last_step = number;
            for (size_t mark; (mark = line.find('#')) != std::string::npos;)
                line.replace(mark, 1, std::to_string(number));
            text += line + '\n';
            ++cycle;
        }
    }
    for (const char *line : kEnd)
        text += std::string(line) + '\n';
    expect = {std::to_string(tally), "bench-ok " + std::to_string(last_step)};
    return text;
}

// `count` variables for the environment, in a scrambled but fixed order (an environment is not
// sorted), values of varying length. Short, so 40,000 of them stay well inside the kernel's limit
// on the size of argv and environment together (a quarter of the stack limit, 2 MiB).
std::vector<std::string> imported_variables(size_t count) {
    std::vector<std::string> variables;
    variables.reserve(count);
    // 7919 is prime and no factor of the counts used here, so this visits every index once.
    for (size_t index = 0; index < count; ++index) {
        const size_t scrambled = index * 7919 % count;
        char entry[64];
        snprintf(entry, sizeof entry, "BENCH_I%zu=/v/%zu%s", scrambled, scrambled * 31,
                 scrambled % 5 ? "" : "/with/a/tail");
        variables.emplace_back(entry);
    }
    return variables;
}

// One line `export` of `count` variables `BENCH_E<n>=value<n>` in a scrambled order, then an
// `echo` of the last one, so a shell that lost or mangled one shows it. `expect` gets that line.
std::string export_line(size_t count, std::vector<std::string> &expect) {
    std::string text = "export";
    size_t last = 0;
    for (size_t index = 0; index < count; ++index) {
        last = index * 7919 % count;
        text += " BENCH_E" + std::to_string(last) + "=value" + std::to_string(last);
    }
    text += "\necho bench-ok $BENCH_E" + std::to_string(last) + "\n";
    expect = {"bench-ok value" + std::to_string(last)};
    return text;
}

// `export PATH=` with `entries` directories, the last two /usr/bin and /bin; of the others every
// tenth is an empty directory (`pe/<n>`, made under `dir`, the contenders' working directory),
// the rest do not exist. Then 1,000 commands that are found nowhere and, every eleventh line,
// `cat /dev/null`, 1,100 lookups in all. The entries are short: every program started gets PATH
// in its environment, and the system refuses one string of it over 128 KiB.
std::string path_script(size_t entries, const std::string &dir) {
    auto make_dir = [](const std::string &path) {
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "bench: cannot make %s\n", path.c_str());
            exit(1);
        }
    };
    make_dir(dir + "/pe");
    std::string text = "export PATH=";
    for (size_t index = 0; index + 2 < entries; ++index) {
        const std::string entry = (index % 10 ? "/nx/" : "pe/") + std::to_string(index);
        if (index % 10 == 0) make_dir(dir + "/" + entry);
        text += entry + ":";
    }
    text += "/usr/bin:/bin\n";
    require(text.size() < 128 * 1024, "PATH within the system's limit on one string");
    for (size_t line = 0, missing = 0; line < 1100; ++line)
        text += line % 11 == 10 ? std::string("cat /dev/null\n")
                                : "bench-missing-" + std::to_string(missing++) + "\n";
    return text + "echo bench-ok\n";
}

std::vector<std::string> with_floors(std::initializer_list<const char *> floors) {
    std::vector<std::string> names(std::begin(kShells), std::end(kShells));
    for (const char *floor : floors)
        names.emplace_back(floor);
    return names;
}

// A workload whose input file `dir`/`id`.in holds `content`.
Workload workload_of(const std::string &dir, const std::string &id, const std::string &title,
                     const std::string &content, std::vector<std::string> expect, int rounds,
                     std::vector<std::string> contenders) {
    Workload workload;
    workload.id = id;
    workload.title = title;
    workload.input = dir + "/" + id + ".in";
    write_file(workload.input, content);
    workload.expect = std::move(expect);
    workload.rounds = rounds;
    workload.contenders = std::move(contenders);
    return workload;
}

}  // namespace

std::vector<Workload> make_workloads(const std::string &dir) {
    std::vector<Workload> workloads;
    const size_t prompt = dir.size() + 2;
    // Wide enough that Readline never scrolls the line, and no wider: Readline's buffers, and so
    // the cost of every fork, grow with the width.
    auto columns_for = [prompt](size_t longest) {
        return std::max<size_t>(1024, (longest + prompt + 64 + 1023) / 1024 * 1024);
    };

    workloads.push_back(workload_of(dir, "builtin", "10,000 × `echo hi > /dev/null`",
                                    repeat("echo hi > /dev/null\n", 10000) + "echo bench-ok\n",
                                    {"bench-ok"}, 7, with_floors({"Readline floor"})));
    workloads.back().units = 10000;

    // The same line a hundred times as often: the peak memory must not grow with the count of
    // lines read (a shell that keeps every line has needed about 100 bytes for each).
    workloads.push_back(workload_of(dir, "builtin-1m", "1,000,000 × `echo hi > /dev/null`",
                                    repeat("echo hi > /dev/null\n", 1000000) + "echo bench-ok\n",
                                    {"bench-ok"}, 3, {"tarvoline", "bash -i", "dash"}));
    workloads.back().units = 1000000;
    // bash -i takes 35 to 70 µs a line, half a minute or more in all; its peak memory by the
    // limit is as telling.
    workloads.back().time_limit = 15;

    workloads.push_back(workload_of(
        dir, "program", "1,000 × `/bin/true`", repeat("/bin/true\n", 1000) + "echo bench-ok\n",
        {"bench-ok"}, 7, with_floors({"Readline floor", "fork floor", "Readline+fork floor"})));
    workloads.back().units = 1000;

    workloads.push_back(
        workload_of(dir, "pipeline", "300 × `/bin/true \\| /bin/true \\| /bin/true`",
                    repeat("/bin/true | /bin/true | /bin/true\n", 300) + "echo bench-ok\n",
                    {"bench-ok"}, 7, with_floors({})));
    workloads.back().units = 300;

    for (const size_t kib : {64, 256, 1024}) {
        const size_t bytes = kib * 1024;
        const std::string text = long_line(bytes);
        require(text.size() == bytes + 1 && text.find('\n') == bytes, "long line length");
        workloads.push_back(workload_of(
            dir, "line-" + std::to_string(kib) + "k", "one line of " + std::to_string(kib) + " KiB",
            text, {"line-ok"}, kib >= 256 ? 5 : 7, with_floors({"Readline floor"})));
        workloads.back().line_bytes = bytes;
        workloads.back().columns = columns_for(bytes);
    }

    // A line of 16 MiB: its peak memory against the line's size, set beside dash's and bash's.
    // From a file only: the row is about what one line costs to hold.
    {
        constexpr size_t kBytes = 16 * 1024 * 1024;
        const std::string head = "echo ";
        const std::string tail = " | wc -c";
        const size_t letters = kBytes - head.size() - tail.size();
        const std::string text = head + std::string(letters, 'a') + tail + "\n";
        require(text.size() == kBytes + 1, "16 MiB line length");
        workloads.push_back(
            workload_of(dir, "line-16m", "one line of 16 MiB, `echo aaa… \\| wc -c`", text,
                        {std::to_string(letters + 1)}, 3, {"tarvoline", "bash", "dash"}));
        // Not a per-unit workload: the line's size, which its peak memory is held to.
        workloads.back().units = kBytes;
        // The screen stays at the benchmark's 1024 columns: a script's line is not shown on a
        // screen as wide as itself, and a shell must hold it all the same.
        workloads.back().file_only = true;
    }

    // One pipeline of built-in stages: what grows is the shell's building, running and clearing
    // of its list of commands; tarvoline runs a built-in stage inside the shell. Stages that start
    // programs would measure process starts instead. tarvoline alone: the peers fork a process
    // for every stage, all alive until the pipeline ends, which takes most or all of the
    // machine's process ids (32,768 by default; dash's 100,000-stage run ran out of them, and the
    // next spawns on the machine failed with EAGAIN), and bash refuses such a pipeline as a
    // syntax error.
    for (const auto &[stages, rounds] : {std::pair<size_t, int>{25000, 5}, {100000, 3}}) {
        const std::string text = pipeline_line(stages);
        require(static_cast<size_t>(std::count(text.begin(), text.end(), '|')) == stages - 1 &&
                    text.find('\n') == text.size() - 1,
                "pipeline stages");
        const std::string thousands = std::to_string(stages / 1000);
        workloads.push_back(workload_of(dir, "pipe-" + thousands + "k",
                                        "one pipeline of " + thousands + ",000 built-in stages",
                                        text, {"pipe-ok"}, rounds, {"tarvoline"}));
        workloads.back().units = stages;
        workloads.back().columns = columns_for(text.size());
    }

    const std::string document = here_document();
    require(document.size() == 13 + 10 * 1024 * 1024 + 4 &&
                document.find('$') == std::string::npos &&
                document.find("\nEOF\n") == document.size() - 5,
            "here-document size");
    workloads.push_back(workload_of(dir, "heredoc", "10 MiB here-document into `wc -c`", document,
                                    {"10485760"}, 5, with_floors({})));
    // bash -i has needed minutes for it: a shorter bound is as telling and costs less.
    workloads.back().time_limit = 10;

    // Not in the list of goals: it shows whether the here-document reader stays linear in the
    // length of one line, which its 42-byte reads make easy to get wrong.
    workloads.push_back(
        workload_of(dir, "heredoc-line", "here-document of one 1 MiB line into `wc -c`",
                    "wc -c << EOF\n" + std::string(1024 * 1024 - 1, 'y') + "\nEOF\n",
                    {std::to_string(1024 * 1024)}, 3, with_floors({})));

    std::string echo_line = "echo";
    for (int reference = 0; reference < 100; ++reference)
        echo_line += " $BENCH_BIG";
    // 100 copies, 99 spaces between them and the newline.
    workloads.push_back(workload_of(
        dir, "big-echo", "`echo` of 100 × a 100 KiB variable into `wc -c`",
        echo_line + " | wc -c\n", {std::to_string(100 * 100 * 1024 + 100)}, 7, with_floors({})));
    std::string value;
    value.reserve(100 * 1024);
    while (value.size() < 100 * 1024)
        value += "abcdefghijklmnopqrstuvwxyz0123456789";
    value.resize(100 * 1024);
    workloads.back().extra_env.push_back("BENCH_BIG=" + value);

    // `cd sub` of the scripts needs it.
    if (mkdir((dir + "/sub").c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "bench: cannot make %s/sub\n", dir.c_str());
        exit(1);
    }
    for (const auto &[lines, rounds] : {std::pair<size_t, int>{25000, 5}, {100000, 3}}) {
        std::vector<std::string> expect;
        const std::string text = script(lines, expect);
        require(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) == lines,
                "script length");
        const std::string thousands = std::to_string(lines / 1000);
        workloads.push_back(workload_of(dir, "script-" + thousands + "k",
                                        "script of " + thousands + ",000 lines", text,
                                        std::move(expect), rounds, with_floors({})));
        workloads.back().units = lines;
    }

    for (const auto &[count, rounds] : {std::pair<size_t, int>{10000, 7}, {40000, 3}}) {
        const std::string thousands = std::to_string(count / 1000);
        workloads.push_back(workload_of(
            dir, "env-" + thousands + "k",
            "start-up and end with " + thousands + ",000 imported variables", "", {}, rounds,
            with_floors({"Readline floor", "fork floor", "Readline+fork floor"})));
        workloads.back().extra_env = imported_variables(count);
        workloads.back().units = count;
        // A start-up quadratic in the count has taken tarvoline 14 to over 30 s on 40,000.
        if (count == 40000) workloads.back().time_limit = 10;
    }

    // The store's cost as it grows: one `export` line of 25,000 and of 100,000 variables.
    for (const auto &[count, rounds] : {std::pair<size_t, int>{25000, 5}, {100000, 3}}) {
        std::vector<std::string> expect;
        const std::string text = export_line(count, expect);
        const std::string thousands = std::to_string(count / 1000);
        workloads.push_back(workload_of(dir, "export-" + thousands + "k",
                                        "one `export` of " + thousands + ",000 variables", text,
                                        std::move(expect), rounds, {"tarvoline", "bash", "dash"}));
        workloads.back().units = count;
        workloads.back().columns = columns_for(text.size());
        // bash has taken about a minute on 100,000: a bound is as telling.
        workloads.back().time_limit = 10;
    }

    // Program lookup as PATH grows: 1,100 lookups with 2,500 and with 10,000 entries.
    for (const auto &[entries, rounds] : {std::pair<size_t, int>{2500, 5}, {10000, 3}}) {
        const std::string text = path_script(entries, dir);
        const std::string label =
            entries % 1000 ? std::to_string(entries) : std::to_string(entries / 1000) + "k";
        const std::string count = std::to_string(entries / 1000) + "," +
                                  std::string(3 - std::to_string(entries % 1000).size(), '0') +
                                  std::to_string(entries % 1000);
        workloads.push_back(
            workload_of(dir, "path-" + label,
                        "1,000 missing commands and 100 `cat` with a PATH of " + count + " entries",
                        text, {"bench-ok"}, rounds, {"tarvoline", "bash", "dash"}));
        workloads.back().units = 1100;
        workloads.back().columns = columns_for(text.find('\n'));
        workloads.back().stderr_lines = 1000;
        workloads.back().stderr_each = "not found";
    }

    workloads.push_back(
        workload_of(dir, "empty", "start-up and end (empty input)", "", {}, 200,
                    with_floors({"Readline floor", "fork floor", "Readline+fork floor"})));
    // What every caller that starts the shell for one command pays: start-up and end of
    // `SHELL -c true`, standard input empty.
    workloads.push_back(workload_of(dir, "c-true", "`-c true`: start-up and end", "", {}, 200,
                                    {"tarvoline", "bash", "dash"}));
    workloads.back().extra_args = {"-c", "true"};
    return workloads;
}

std::vector<std::string> contender_env(const Options &options, const Workload &workload) {
    std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + options.work_dir,
        "TERM=dumb",
        "COLUMNS=" + std::to_string(workload.columns),
        "LC_ALL=C",
        // No start-up file for Readline, no history file for bash: the shell keeps neither.
        "INPUTRC=/dev/null",
        "HISTFILE=/dev/null",
    };
    // About the size of a login session's environment, which every started program receives.
    for (int filler = 0; filler < 32; ++filler) {
        char entry[80];
        snprintf(entry, sizeof entry,
                 "BENCH_FILLER_%02d=/usr/share/filler/value/of/forty/bytes%02d", filler, filler);
        env.emplace_back(entry);
    }
    env.insert(env.end(), workload.extra_env.begin(), workload.extra_env.end());
    return env;
}

}  // namespace bench
