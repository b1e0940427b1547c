// The figures of one run as Markdown tables, every sample as CSV, and the line-length plot's data
// and gnuplot script.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "bench.h"

namespace bench {
namespace {

template <typename T>
T median_of(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    if (values.size() % 2) return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

// A measured value, or a lower bound of it when the run was stopped at the time limit.
struct Figure {
    double value = 0;
    bool known = false;
    bool at_least = false;
};

// A ratio, possibly only bounded on one side.
struct Ratio {
    double value = 0;
    bool known = false;
    bool below = false;  // the true ratio is below `value`
    bool above = false;  // the true ratio is above `value`
};

Ratio divide(const Figure &top, const Figure &bottom) {
    Ratio ratio;
    if (!top.known || !bottom.known || (top.at_least && bottom.at_least) || bottom.value <= 0)
        return ratio;
    ratio.known = true;
    ratio.value = top.value / bottom.value;
    ratio.below = bottom.at_least;
    ratio.above = top.at_least;
    return ratio;
}

std::string fixed(double value, int decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string seconds_text(double seconds) {
    if (seconds >= 1) return fixed(seconds, 2) + " s";
    if (seconds >= 0.01) return fixed(seconds * 1e3, 1) + " ms";
    return fixed(seconds * 1e3, 2) + " ms";
}

std::string micros_text(double seconds) {
    return fixed(seconds * 1e6, seconds * 1e6 >= 100 ? 0 : 1) + " µs";
}

std::string ratio_text(const Ratio &ratio) {
    if (!ratio.known) return "—";
    const std::string number = fixed(ratio.value, ratio.value >= 10 ? 1 : 2);
    return (ratio.below ? "< " : ratio.above ? "> " : "") + number;
}

class Table {
  public:
    Table(const Options &options, const std::vector<Contender> &contenders,
          const std::vector<Workload> &workloads, const std::vector<std::vector<Cell>> &cells)
        : options_(options), contenders_(contenders), workloads_(workloads), cells_(cells) {}

    int workload_index(const std::string &id) const {
        for (size_t index = 0; index < workloads_.size(); ++index)
            if (workloads_[index].id == id) return static_cast<int>(index);
        return -1;
    }
    int contender_index(const std::string &name) const {
        for (size_t index = 0; index < contenders_.size(); ++index)
            if (contenders_[index].name == name) return static_cast<int>(index);
        return -1;
    }
    const Cell *cell(const std::string &workload, const std::string &contender) const {
        const int row = workload_index(workload);
        const int column = contender_index(contender);
        if (row < 0 || column < 0) return nullptr;
        return &cells_[row][column];
    }

    Figure time(const std::string &workload, const std::string &contender) const {
        Figure figure;
        const Cell *found = cell(workload, contender);
        if (!found || !found->ran || found->failed) return figure;
        if (found->stopped) {
            figure.known = figure.at_least = true;
            figure.value = options_.time_limit;
        } else if (!found->runs.empty()) {
            figure.known = true;
            figure.value = found->median_seconds();
        }
        return figure;
    }

    Figure memory(const std::string &workload, const std::string &contender) const {
        Figure figure;
        const Cell *found = cell(workload, contender);
        if (!found || !found->usable()) return figure;
        figure.known = true;
        figure.value = static_cast<double>(found->median_rss_kib());
        return figure;
    }

    // Cost of one line or program: the workload's time less the start-up, over the count.
    Figure per_unit(const std::string &workload, const std::string &contender) const {
        Figure total = time(workload, contender);
        const Figure start = time("empty", contender);
        const int row = workload_index(workload);
        if (!total.known || !start.known || start.at_least || row < 0) return {};
        total.value = (total.value - start.value) / static_cast<double>(workloads_[row].units);
        return total;
    }

    std::string time_cell(size_t row, size_t column) const {
        const Cell &found = cells_[row][column];
        if (!contenders_[column].available &&
            std::count(workloads_[row].contenders.begin(), workloads_[row].contenders.end(),
                       contenders_[column].name))
            return "not installed";
        if (!found.ran) return "—";
        if (found.stopped) return "> " + fixed(options_.time_limit, 0) + " s (stopped)";
        if (found.failed) return "failed";
        return seconds_text(found.median_seconds());
    }

    const Options &options_;
    const std::vector<Contender> &contenders_;
    const std::vector<Workload> &workloads_;
    const std::vector<std::vector<Cell>> &cells_;
};

void heading_row(std::ostream &out, const std::string &first,
                 const std::vector<Contender> &contenders) {
    out << "| " << first << " |";
    for (const Contender &contender : contenders)
        out << ' ' << contender.name << " |";
    out << "\n|---|";
    for (size_t column = 0; column < contenders.size(); ++column)
        out << "---:|";
    out << '\n';
}

void write_times(std::ostream &out, const Table &table) {
    out << "## Wall time, median\n\n";
    heading_row(out, "workload (runs)", table.contenders_);
    for (size_t row = 0; row < table.workloads_.size(); ++row) {
        const Workload &workload = table.workloads_[row];
        out << "| " << workload.title << " (" << workload.rounds << ") |";
        for (size_t column = 0; column < table.contenders_.size(); ++column)
            out << ' ' << table.time_cell(row, column) << " |";
        out << '\n';
    }
    out << '\n';
}

// Less disturbed than wall time by other work on the machine, so a second view of the same runs.
void write_cpu(std::ostream &out, const Table &table) {
    out << "## Processor time (user + system, children included), median\n\n";
    heading_row(out, "workload", table.contenders_);
    for (size_t row = 0; row < table.workloads_.size(); ++row) {
        out << "| " << table.workloads_[row].title << " |";
        for (size_t column = 0; column < table.contenders_.size(); ++column) {
            const Cell &found = table.cells_[row][column];
            out << ' '
                << (found.usable() ? seconds_text(found.median_cpu_seconds())
                                   : table.time_cell(row, column))
                << " |";
        }
        out << '\n';
    }
    out << '\n';
}

void write_ratios(std::ostream &out, const Table &table) {
    out << "## tarvoline's time ÷ each contender's time\n\n";
    out << "Below 1: tarvoline is faster.\n\n";
    heading_row(out, "workload", table.contenders_);
    for (const Workload &workload : table.workloads_) {
        out << "| " << workload.title << " |";
        const Figure mine = table.time(workload.id, "tarvoline");
        for (const Contender &contender : table.contenders_)
            out << ' ' << ratio_text(divide(mine, table.time(workload.id, contender.name))) << " |";
        out << '\n';
    }
    out << '\n';
}

// One table row: each contender's figure as `show` writes it, and tarvoline ÷ it in brackets.
void figure_row(std::ostream &out, const Table &table, const std::string &label,
                const std::function<Figure(const std::string &)> &figure_of,
                const std::function<std::string(double)> &show) {
    out << "| " << label << " |";
    const Figure mine = figure_of("tarvoline");
    for (const Contender &contender : table.contenders_) {
        const Figure theirs = figure_of(contender.name);
        if (!theirs.known) {
            out << " — |";
            continue;
        }
        out << ' ' << show(theirs.value);
        if (contender.name != "tarvoline") out << " (" << ratio_text(divide(mine, theirs)) << ')';
        out << " |";
    }
    out << '\n';
}

void write_per_unit(std::ostream &out, const Table &table) {
    out << "## Per line and per program, start-up subtracted\n\n";
    out << "(workload median − empty-input median) ÷ count, then tarvoline ÷ contender.\n\n";
    heading_row(out, "cost", table.contenders_);
    const std::pair<const char *, const char *> rows[] = {
        {"builtin", "one `echo hi > /dev/null` line"},
        {"program", "one `/bin/true` started"},
    };
    for (const auto &[id, label] : rows)
        figure_row(
            out, table, label,
            [&table, id = std::string(id)](const std::string &name) {
                return table.per_unit(id, name);
            },
            micros_text);
    out << '\n';
}

void write_scaling(std::ostream &out, const Table &table) {
    out << "## Line length: time(1 MiB line) ÷ time(256 KiB line)\n\n";
    out << "4 means linear; 16 means quadratic.\n\n";
    heading_row(out, "", table.contenders_);
    out << "| ratio |";
    for (const Contender &contender : table.contenders_)
        out << ' '
            << ratio_text(divide(table.time("line-1024k", contender.name),
                                 table.time("line-256k", contender.name)))
            << " |";
    out << "\n\n";
}

void write_memory(std::ostream &out, const Table &table) {
    out << "## Peak resident memory, median of wait4's ru_maxrss\n\n";
    out << "In MiB; in brackets tarvoline ÷ contender.\n\n";
    heading_row(out, "workload", table.contenders_);
    for (const Workload &workload : table.workloads_)
        figure_row(
            out, table, workload.title,
            [&table, &workload](const std::string &name) {
                return table.memory(workload.id, name);
            },
            [](double kib) { return fixed(kib / 1024, 1); });
    out << '\n';
}

struct Goal {
    std::string text;
    Ratio ratio;
    double limit;
    bool strict;  // must be below the limit, not merely at it
};

std::string verdict(const Goal &goal) {
    if (!goal.ratio.known) return "not measured";
    if (goal.ratio.above) return "missed";
    const bool met = goal.strict ? goal.ratio.value < goal.limit : goal.ratio.value <= goal.limit;
    if (met) return "met";
    if (goal.ratio.below) return "not decided";
    const double over = (goal.ratio.value / goal.limit - 1) * 100;
    return "missed by " + fixed(over, over >= 10 ? 0 : 1) + " %";
}

void write_goals(std::ostream &out, const Table &table) {
    const std::string me = "tarvoline";
    std::vector<Goal> goals = {
        {"1 MiB line ÷ 256 KiB line ≤ 5",
         divide(table.time("line-1024k", me), table.time("line-256k", me)), 5, false},
        {"1 MiB line ≤ 1.2 × Readline floor",
         divide(table.time("line-1024k", me), table.time("line-1024k", "Readline floor")), 1.2,
         false},
        {"1 MiB line faster than bash -i",
         divide(table.time("line-1024k", me), table.time("line-1024k", "bash -i")), 1, true},
        {"per built-in line ≤ 1.2 × Readline floor",
         divide(table.per_unit("builtin", me), table.per_unit("builtin", "Readline floor")), 1.2,
         false},
        {"per built-in line ≤ bash -i",
         divide(table.per_unit("builtin", me), table.per_unit("builtin", "bash -i")), 1, false},
        {"per program started ≤ 1.2 × fork floor",
         divide(table.per_unit("program", me), table.per_unit("program", "fork floor")), 1.2,
         false},
        {"per program started ≤ bash -i",
         divide(table.per_unit("program", me), table.per_unit("program", "bash -i")), 1, false},
        {"10 MiB here-document ≤ bash -i",
         divide(table.time("heredoc", me), table.time("heredoc", "bash -i")), 1, false},
        {"10 MiB `echo` into `wc -c` ≤ bash -i",
         divide(table.time("big-echo", me), table.time("big-echo", "bash -i")), 1, false},
        {"start-up and end ≤ bash -i",
         divide(table.time("empty", me), table.time("empty", "bash -i")), 1, false},
    };
    for (const Workload &workload : table.workloads_)
        goals.push_back(
            {"peak memory ≤ bash -i: " + workload.title,
             divide(table.memory(workload.id, me), table.memory(workload.id, "bash -i")), 1,
             false});
    out << "## Goals\n\n| goal | tarvoline ÷ reference | verdict |\n|---|---:|---|\n";
    for (const Goal &goal : goals)
        out << "| " << goal.text << " | " << ratio_text(goal.ratio) << " | " << verdict(goal)
            << " |\n";
    out << '\n';
}

void write_notes(std::ostream &out, const Table &table) {
    bool any = false;
    for (const Contender &contender : table.contenders_)
        if (!contender.available) {
            if (!any) out << "## Notes\n\n";
            any = true;
            out << "- " << contender.name << ": " << contender.missing_note << '\n';
        }
    for (size_t row = 0; row < table.workloads_.size(); ++row)
        for (size_t column = 0; column < table.contenders_.size(); ++column) {
            const Cell &found = table.cells_[row][column];
            if (found.note.empty()) continue;
            if (!any) out << "## Notes\n\n";
            any = true;
            out << "- " << table.contenders_[column].name << ", " << table.workloads_[row].title
                << ": " << found.note << '\n';
        }
    if (any) out << '\n';
}

void write_method(std::ostream &out, const Table &table) {
    out << "## Method\n\n"
           "- Every input is a regular file opened as the contender's standard input; standard "
           "output and standard error go to /dev/null. Each contender's first run on a workload "
           "has them captured and checked (exit status 0, the expected output line, nothing on "
           "standard error except from `bash -i`, which writes its prompts there) and is not "
           "counted; a contender that fails the check is left out of that workload.\n"
           "- Rounds alternate the contenders (A B C D … A B C D …); each cell is the median "
           "of its rounds. Wall time is CLOCK_MONOTONIC from just before posix_spawn to the end "
           "of wait4; memory is wait4's ru_maxrss.\n"
           "- A run longer than "
        << fixed(table.options_.time_limit, 0)
        << " s is stopped with SIGKILL and that contender is not run again on that workload.\n"
           "- Environment: PATH, HOME (the scratch directory, also the working directory), "
           "TERM=dumb, LC_ALL=C, INPUTRC=/dev/null, HISTFILE=/dev/null, 32 filler variables of "
           "about 55 bytes, and COLUMNS just wider than the workload's longest line plus the "
           "prompt (at least 1024), for every contender.\n"
           "- Floors: the Readline floor shows the same prompt and reads each line with "
           "`readline` and `add_history`, nothing more; the fork floor reads lines with `getline`, "
           "forks, execs and waits; the Readline+fork floor does both, which is the least a shell "
           "that reads through Readline and forks for each program can do.\n\n";
}

void write_samples(const Options &options, const Table &table) {
    std::ofstream csv(options.out_dir + "/samples.csv");
    csv << "workload,contender,round,seconds,max_rss_kib,cpu_seconds\n";
    for (size_t row = 0; row < table.workloads_.size(); ++row)
        for (size_t column = 0; column < table.contenders_.size(); ++column) {
            const Cell &found = table.cells_[row][column];
            for (size_t round = 0; round < found.runs.size(); ++round)
                csv << table.workloads_[row].id << ",\"" << table.contenders_[column].name << "\","
                    << round << ',' << fixed(found.runs[round].seconds, 6) << ','
                    << found.runs[round].max_rss_kib << ','
                    << fixed(found.runs[round].cpu_seconds, 6) << '\n';
        }
}

void write_plot(const Options &options, const Table &table) {
    std::vector<const Contender *> plotted;
    for (const Contender &contender : table.contenders_)
        for (const Workload &workload : table.workloads_)
            if (workload.line_bytes && table.time(workload.id, contender.name).known) {
                plotted.push_back(&contender);
                break;
            }
    std::ofstream data(options.out_dir + "/line_length.dat");
    data << "KiB";
    for (const Contender *contender : plotted)
        data << " \"" << contender->name << '"';
    data << '\n';
    for (const Workload &workload : table.workloads_) {
        if (!workload.line_bytes) continue;
        data << workload.line_bytes / 1024;
        for (const Contender *contender : plotted) {
            const Figure figure = table.time(workload.id, contender->name);
            data << ' ' << (figure.known && !figure.at_least ? fixed(figure.value, 6) : "NaN");
        }
        data << '\n';
    }
    std::ofstream script(options.out_dir + "/line_length.gp");
    script << "set output 'line_length.png'\n"
              "set title 'one echo line of N bytes, median wall time'\n"
              "set logscale xy\n"
              "set xlabel 'line length (KiB)'\n"
              "set ylabel 'seconds'\n"
              "set xtics (64, 256, 1024)\n"
              "set xrange [45:1450]\n"
              "set key left top\n"
              "set grid\n"
              "plot for [column=2:"
           << plotted.size() + 1
           << "] 'line_length.dat' using 1:column with linespoints title columnheader(column)\n";
}

}  // namespace

double Cell::median_seconds() const {
    std::vector<double> values;
    for (const Run &run : runs)
        values.push_back(run.seconds);
    return values.empty() ? 0 : median_of(values);
}

double Cell::median_cpu_seconds() const {
    std::vector<double> values;
    for (const Run &run : runs)
        values.push_back(run.cpu_seconds);
    return values.empty() ? 0 : median_of(values);
}

long Cell::median_rss_kib() const {
    std::vector<long> values;
    for (const Run &run : runs)
        values.push_back(run.max_rss_kib);
    return values.empty() ? 0 : median_of(values);
}

void write_report(const Options &options, const std::vector<Contender> &contenders,
                  const std::vector<Workload> &workloads,
                  const std::vector<std::vector<Cell>> &cells) {
    const Table table(options, contenders, workloads, cells);
    std::ofstream out(options.out_dir + "/results.md");
    write_times(out, table);
    write_ratios(out, table);
    write_cpu(out, table);
    write_per_unit(out, table);
    write_scaling(out, table);
    write_memory(out, table);
    write_goals(out, table);
    write_notes(out, table);
    write_method(out, table);
    write_samples(options, table);
    write_plot(options, table);
}

}  // namespace bench
