// The figures of one run as Markdown tables, the goals with their verdicts (also on standard
// error), every sample as CSV, and the line-length plot's data and gnuplot script.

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

// Sorts its own copy, so the caller's rounds keep their order. `values` must not be empty. An even
// count gives the mean of the middle two: 1, 2, 4, 9 gives 3. With whole numbers that mean is cut
// off, so 1001 and 1002 give 1001.
template <typename T>
T median_of(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    if (values.size() % 2) return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

// A measured value, or a lower bound of it when the run was stopped at the time limit.
struct Figure {
    // Seconds or KiB, depending on which Table method filled it; it means nothing while `known` is
    // false.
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

// Keeps track of which side a bound falls on. A stopped contender below the line makes the
// quotient an upper bound: 3 s ÷ at least 30 s is at most 0.1. A stopped one above the line makes
// it a lower bound. With both stopped nothing can be said, so the ratio stays unknown. So does a
// divisor of zero or less, which per_unit can yield when a workload took no longer than the empty
// one.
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

// From 100 µs up the decimal is dropped: 12.34 µs reads "12.3 µs", 123.4 µs reads "123 µs".
std::string micros_text(double seconds) {
    return fixed(seconds * 1e6, seconds * 1e6 >= 100 ? 0 : 1) + " µs";
}

// Takes KiB, the unit of ru_maxrss, and leaves the unit out of the text; 3584 gives "3.5".
std::string mebibytes_text(double kib) {
    return fixed(kib / 1024, 1);
}

// A limit as it is written in a goal: 1.5, 3, 1.05.
std::string limit_text(double limit) {
    char text[32];
    snprintf(text, sizeof text, "%g", limit);
    return text;
}

// An unknown ratio is a dash, never a number. The sign in front shows the side a bound leaves
// open, so "≤ 0.07" may in truth be smaller still.
std::string ratio_text(const Ratio &ratio) {
    if (!ratio.known) return "—";
    const std::string number = fixed(ratio.value, ratio.value >= 10 ? 1 : 2);
    return (ratio.below ? "≤ " : ratio.above ? "≥ " : "") + number;
}

// The figures of the run, looked up by workload id, feed and contender name.
class Table {
  public:
    // Holds references and copies nothing, so the four arguments must outlive the table. In
    // write_report they are its own parameters, and the table ends with the call.
    Table(const Options &options, const std::vector<Contender> &contenders,
          const std::vector<Workload> &workloads, const Grid &cells)
        : options_(options), contenders_(contenders), workloads_(workloads), cells_(cells) {}

    // Returns -1 for a workload that is not in this run, and the writers use that to leave its
    // rows and goals out.
    int workload_index(const std::string &id) const {
        for (size_t index = 0; index < workloads_.size(); ++index)
            if (workloads_[index].id == id) return static_cast<int>(index);
        return -1;
    }
    // The match is on the exact name, so the names written out in this file ("tarvoline", "dash",
    // "bash -i" and the floors) must equal the contenders' names. A misspelt one gives -1 and
    // shows up as an unknown figure, not as an error.
    int contender_index(const std::string &name) const {
        for (size_t index = 0; index < contenders_.size(); ++index)
            if (contenders_[index].name == name) return static_cast<int>(index);
        return -1;
    }
    // Row and column come from the positions in the two lists, so the grid must have been filled
    // in the same order, with both feeds present for each workload. The pointer leads into that
    // grid.
    const Cell *cell(const std::string &workload, Feed feed, const std::string &contender) const {
        const int row = workload_index(workload);
        const int column = contender_index(contender);
        if (row < 0 || column < 0) return nullptr;
        return &cells_[row][feed_index(feed)][column];
    }
    bool has_feed(Feed feed) const {
        return std::find(options_.feeds.begin(), options_.feeds.end(), feed) !=
               options_.feeds.end();
    }

    // The single place where a cell becomes a time. A cell that did not run, failed its check or
    // has no timed rounds is unknown. A stopped cell gives its lower bound even when earlier
    // rounds had finished, because a median of only those rounds would hide the run that went past
    // the limit.
    Figure time(const std::string &workload, Feed feed, const std::string &contender) const {
        Figure figure;
        const Cell *found = cell(workload, feed, contender);
        if (!found || !found->ran || found->failed) return figure;
        if (found->stopped) {
            figure.known = figure.at_least = true;
            figure.value = found->least_seconds;
        } else if (!found->runs.empty()) {
            figure.known = true;
            figure.value = found->median_seconds();
        }
        return figure;
    }

    // A contender stopped at the limit had reached at least the highest peak of its runs.
    Figure memory(const std::string &workload, Feed feed, const std::string &contender) const {
        Figure figure;
        const Cell *found = cell(workload, feed, contender);
        if (!found || !found->ran || found->failed) return figure;
        if (found->stopped) {
            // A stopped cell without a recorded peak is unknown, since "at least 0" would say
            // nothing.
            figure.known = figure.at_least = found->most_rss_kib > 0;
            figure.value = static_cast<double>(found->most_rss_kib);
        } else if (!found->runs.empty()) {
            figure.known = true;
            figure.value = static_cast<double>(found->median_rss_kib());
        }
        return figure;
    }

    // Cost of one line or program: the workload's time less the start-up, over the count.
    Figure per_unit(const std::string &workload, Feed feed, const std::string &contender) const {
        // With 10,000 lines in 0.052 s and an empty run of 0.002 s, one line costs 0.05 / 10,000
        // s, or 5 µs. `total` keeps its `at_least` mark, so a stopped workload still gives a lower
        // bound here. A start-up that is itself only a lower bound is refused: subtracting it
        // would turn the result into an upper bound, which a Figure cannot express. The workload's
        // `units` must not be zero.
        Figure total = time(workload, feed, contender);
        const Figure start = time("empty", feed, contender);
        const int row = workload_index(workload);
        if (!total.known || !start.known || start.at_least || row < 0) return {};
        total.value = (total.value - start.value) / static_cast<double>(workloads_[row].units);
        return total;
    }

    // The order of the tests matters. A contender that is not available has not run either, so it
    // must be caught first to read "not installed" and not as a dash. The dash is left for
    // contenders the workload does not list.
    std::string time_cell(size_t row, Feed feed, size_t column) const {
        const Cell &found = cells_[row][feed_index(feed)][column];
        if (!contenders_[column].available &&
            std::count(workloads_[row].contenders.begin(), workloads_[row].contenders.end(),
                       contenders_[column].name))
            return "not installed";
        if (!found.ran) return "—";
        if (found.stopped) return "≥ " + seconds_text(found.least_seconds) + " (stopped)";
        if (found.failed) return "failed";
        return seconds_text(found.median_seconds());
    }

    const Options &options_;
    const std::vector<Contender> &contenders_;
    const std::vector<Workload> &workloads_;
    const Grid &cells_;
};

// Writes the two leading columns and then one right-aligned column per contender. Whoever writes
// rows under it must give one cell for each contender in this same order, dashes included, or the
// table shifts.
void heading_row(std::ostream &out, const std::string &first,
                 const std::vector<Contender> &contenders) {
    out << "| " << first << " | stdin |";
    for (const Contender &contender : contenders)
        out << ' ' << contender.name << " |";
    out << "\n|---|---|";
    for (size_t column = 0; column < contenders.size(); ++column)
        out << "---:|";
    out << '\n';
}

// One row per workload and feed, the feeds of a workload next to each other.
void each_row(const Table &table, const std::function<void(size_t, Feed)> &write_row) {
    // A file-only workload gets no pipe row at all, where it would otherwise show a row of dashes.
    for (size_t row = 0; row < table.workloads_.size(); ++row)
        for (const Feed feed : table.options_.feeds)
            if (uses_feed(table.workloads_[row], feed)) write_row(row, feed);
}

void write_times(std::ostream &out, const Table &table) {
    out << "## Wall time, median\n\n";
    heading_row(out, "workload (runs)", table.contenders_);
    each_row(table, [&](size_t row, Feed feed) {
        const Workload &workload = table.workloads_[row];
        // The number in brackets is the workload's count of rounds. A contender stopped at the
        // limit may have finished fewer.
        out << "| " << workload.title << " (" << workload.rounds << ") | " << feed_name(feed)
            << " |";
        for (size_t column = 0; column < table.contenders_.size(); ++column)
            out << ' ' << table.time_cell(row, feed, column) << " |";
        out << '\n';
    });
    out << '\n';
}

// Less disturbed than wall time by other work on the machine, so a second view of the same runs.
void write_cpu(std::ostream &out, const Table &table) {
    out << "## Processor time (user + system, children included), median\n\n";
    heading_row(out, "workload", table.contenders_);
    each_row(table, [&](size_t row, Feed feed) {
        out << "| " << table.workloads_[row].title << " | " << feed_name(feed) << " |";
        for (size_t column = 0; column < table.contenders_.size(); ++column) {
            const Cell &found = table.cells_[row][feed_index(feed)][column];
            // A cell without a usable median falls back on time_cell, so "stopped", "failed" and
            // "not installed" read the same in both tables. For a stopped cell the bound shown
            // here is therefore wall time.
            out << ' '
                << (found.usable() ? seconds_text(found.median_cpu_seconds())
                                   : table.time_cell(row, feed, column))
                << " |";
        }
        out << '\n';
    });
    out << '\n';
}

// Start-up is not subtracted here. tarvoline's own column is divided by itself and reads 1.00, and
// when tarvoline has no figure for a row, that whole row turns into dashes.
void write_ratios(std::ostream &out, const Table &table) {
    out << "## tarvoline's time ÷ each contender's time\n\n";
    out << "Below 1: tarvoline is faster. Each ratio compares runs with the same standard "
           "input.\n\n";
    heading_row(out, "workload", table.contenders_);
    each_row(table, [&](size_t row, Feed feed) {
        const Workload &workload = table.workloads_[row];
        out << "| " << workload.title << " | " << feed_name(feed) << " |";
        const Figure mine = table.time(workload.id, feed, "tarvoline");
        for (const Contender &contender : table.contenders_)
            out << ' ' << ratio_text(divide(mine, table.time(workload.id, feed, contender.name)))
                << " |";
        out << '\n';
    });
    out << '\n';
}

// One table row: each contender's figure as `show` writes it, and tarvoline ÷ it in brackets.
void figure_row(std::ostream &out, const Table &table, const std::string &label, Feed feed,
                const std::function<Figure(const std::string &)> &figure_of,
                const std::function<std::string(double)> &show) {
    out << "| " << label << " | " << feed_name(feed) << " |";
    // Looked up once for the row; `figure_of` decides whether the row is about time per unit or
    // memory, and `show` must expect the unit it returns.
    const Figure mine = figure_of("tarvoline");
    for (const Contender &contender : table.contenders_) {
        const Figure theirs = figure_of(contender.name);
        if (!theirs.known) {
            out << " — |";
            continue;
        }
        out << ' ' << (theirs.at_least ? "≥ " : "") << show(theirs.value);
        // If tarvoline's figure is unknown, the contender keeps its own value and only the
        // brackets hold a dash.
        if (contender.name != "tarvoline") out << " (" << ratio_text(divide(mine, theirs)) << ')';
        out << " |";
    }
    out << '\n';
}

void write_per_unit(std::ostream &out, const Table &table) {
    out << "## Per line and per program, start-up subtracted\n\n";
    out << "(workload median − empty-input median) ÷ count, then tarvoline ÷ contender.\n\n";
    heading_row(out, "cost", table.contenders_);
    // Each id listed here needs a `units` count to divide by. The rows also depend on the "empty"
    // workload: when a run leaves it out, there is no start-up to subtract and they show only
    // dashes.
    const std::pair<const char *, const char *> rows[] = {
        {"builtin", "one `echo hi > /dev/null` line"},
        {"builtin-1m", "one `echo hi > /dev/null` line of 1,000,000"},
        {"program", "one `/bin/true` started"},
        {"pipeline", "one pipeline of three `/bin/true`"},
        {"script-25k", "one line of the 25,000-line script"},
        {"script-100k", "one line of the 100,000-line script"},
        {"pipe-25k", "one stage of the 25,000-stage pipeline"},
        {"pipe-100k", "one stage of the 100,000-stage pipeline"},
        {"export-25k", "one variable of the `export` of 25,000"},
        {"export-100k", "one variable of the `export` of 100,000"},
        {"path-2500", "one command with a 2,500-entry PATH"},
        {"path-10k", "one command with a 10,000-entry PATH"},
    };
    for (const auto &[id, label] : rows) {
        if (table.workload_index(id) < 0) continue;
        for (const Feed feed : table.options_.feeds)
            figure_row(
                out, table, label, feed,
                [&table, feed, id = std::string(id)](const std::string &name) {
                    // The capture turned the id into a string once, so it is not converted again
                    // for each contender.
                    return table.per_unit(id, feed, name);
                },
                micros_text);
    }
    out << '\n';
}

// The pairs of workloads whose times show how a cost grows with the size of the input.
struct Scaling {
    // Both are workload ids. The large input must be four times the small one, because the text of
    // write_scaling and the limits in issue_goals count on that factor.
    const char *large;
    const char *small;
    const char *label;
};
// issue_goals picks these entries by position, from 0 to 5. Putting a new pair anywhere but at the
// end, or changing the order, would judge the goals on the wrong pair without any error.
constexpr Scaling kScalings[] = {
    {"line-1024k", "line-256k", "t(1 MiB line) ÷ t(256 KiB line)"},
    {"script-100k", "script-25k", "t(100,000 lines) ÷ t(25,000 lines)"},
    {"env-40k", "env-10k", "t(40,000 variables) ÷ t(10,000 variables)"},
    {"pipe-100k", "pipe-25k", "t(100,000 stages) ÷ t(25,000 stages)"},
    {"export-100k", "export-25k", "t(`export` of 100,000) ÷ t(`export` of 25,000)"},
    {"path-10k", "path-2500", "t(10,000 PATH entries) ÷ t(2,500 PATH entries)"},
};

// Whole times are divided, start-up included. With 2 ms of start-up and a linear cost, 2 + 8 = 10
// ms grows to 2 + 32 = 34 ms, which reads 3.40 and not 4. The longer the work compared with the
// start-up, the closer a linear cost comes to 4.
void write_scaling(std::ostream &out, const Table &table) {
    out << "## Growth: time of the large input ÷ time of the small one\n\n";
    out << "Each pair is four times the input: 4 means linear, 16 quadratic (start-up keeps the "
           "variables' ratio below 4 for a cost that is linear).\n\n";
    heading_row(out, "ratio", table.contenders_);
    for (const Scaling &scaling : kScalings) {
        // One of the two sizes alone gives no ratio, so with `--only` both must be chosen for the
        // row to appear.
        if (table.workload_index(scaling.large) < 0 || table.workload_index(scaling.small) < 0)
            continue;
        for (const Feed feed : table.options_.feeds) {
            out << "| " << scaling.label << " | " << feed_name(feed) << " |";
            for (const Contender &contender : table.contenders_)
                out << ' '
                    << ratio_text(divide(table.time(scaling.large, feed, contender.name),
                                         table.time(scaling.small, feed, contender.name)))
                    << " |";
            out << '\n';
        }
    }
    out << '\n';
}

void write_memory(std::ostream &out, const Table &table) {
    out << "## Peak resident memory, median of wait4's ru_maxrss\n\n";
    out << "In MiB; in brackets tarvoline ÷ contender. ≥: stopped at the time limit, the peak it "
           "had reached by then.\n\n";
    heading_row(out, "workload", table.contenders_);
    each_row(table, [&](size_t row, Feed feed) {
        const Workload &workload = table.workloads_[row];
        // The figures are in KiB here; mebibytes_text converts them as they are written, while the
        // ratio in brackets is taken from the unrounded values.
        figure_row(
            out, table, workload.title, feed,
            [&table, &workload, feed](const std::string &name) {
                return table.memory(workload.id, feed, name);
            },
            mebibytes_text);
    });
    out << '\n';
}

struct Goal {
    // Left empty for the earlier goals, which belong to no issue.
    std::string issue;
    std::string text;  // what must hold
    Feed feed;
    std::string measured;  // the figure, as it reads
    // What verdict compares with `limit`. It need not be a quotient: the memory growth goals put a
    // difference in MiB here, with `limit` in MiB too.
    Ratio ratio;
    double limit;
    bool strict;  // must be below the limit, not merely at it
};

// With a limit of 1.5: an exact 1.4 is "met" and 1.8 is "missed by 20 %". A lower bound can only
// prove a miss, so "≥ 1.6" is "missed" but "≥ 1.2" is "not decided". An upper bound can only prove
// success, so "≤ 1.4" is "met" but "≤ 1.8" is "not decided".
std::string verdict(const Goal &goal) {
    if (!goal.ratio.known) return "not measured";
    const bool met = goal.strict ? goal.ratio.value < goal.limit : goal.ratio.value <= goal.limit;
    // A bound decides only on its own side of the limit.
    if (goal.ratio.above) return met ? "not decided" : "missed";
    if (met) return "met";
    if (goal.ratio.below) return "not decided";
    // Relative to the limit, not in points of the ratio: 1.56 against 1.5 is 4.0 %. A strict goal
    // that lands exactly on its limit comes here too and reads "missed by 0.0 %".
    const double over = (goal.ratio.value / goal.limit - 1) * 100;
    return "missed by " + fixed(over, over >= 10 ? 0 : 1) + " %";
}

// The goals of the shell's performance issues: whole-workload wall-time medians of one run. Each
// goal is listed once per feed, the feeds next to each other; goals on workloads left out of this
// run (--only) are not listed.
std::vector<Goal> issue_goals(const Table &table) {
    const std::string me = "tarvoline";
    std::vector<Goal> goals;
    // Adds a goal on tarvoline's time ÷ dash's for one workload. If dash was not available or
    // failed, the goal is still listed, as "not measured", so a gap in the run stays visible.
    auto to_dash = [&](const char *issue, const char *id, const std::string &what, double limit) {
        const int row = table.workload_index(id);
        if (row < 0) return;
        for (const Feed feed : table.options_.feeds) {
            // Without this a file-only workload would list a pipe goal that could not be measured.
            if (!uses_feed(table.workloads_[row], feed)) continue;
            const Ratio ratio = divide(table.time(id, feed, me), table.time(id, feed, "dash"));
            goals.push_back({issue, what + " ≤ " + limit_text(limit) + " × dash", feed,
                             ratio_text(ratio) + " × dash", ratio, limit, false});
        }
    };
    // Compares tarvoline only with itself, so it needs no other contender. For four times the
    // input a limit of 4.6 leaves a linear cost 15 % of room, while a quadratic one, near 16, is
    // far over.
    auto growth = [&](const char *issue, const Scaling &scaling, double limit) {
        if (table.workload_index(scaling.large) < 0 || table.workload_index(scaling.small) < 0)
            return;
        for (const Feed feed : table.options_.feeds) {
            const Ratio ratio =
                divide(table.time(scaling.large, feed, me), table.time(scaling.small, feed, me));
            goals.push_back({issue, std::string(scaling.label) + " ≤ " + limit_text(limit), feed,
                             ratio_text(ratio), ratio, limit, false});
        }
    };
    // The same workload may stand under several issues with different limits, and each is judged
    // on its own. At 1.05 × dash the built-in lines meet 1.5 and 1.1 but miss the limit of 1
    // further down by 5.0 %.
    to_dash("11", "builtin", "10,000 built-in lines", 1.5);
    to_dash("11", "line-1024k", "one 1 MiB line", 3);
    growth("11", kScalings[0], 5);
    to_dash("11", "heredoc", "10 MiB here-document", 1);
    to_dash("14", "builtin", "10,000 built-in lines", 1.1);
    to_dash("14", "program", "1,000 programs", 1.05);
    to_dash("14", "pipeline", "300 three-stage pipelines", 0.9);
    to_dash("14", "line-1024k", "one 1 MiB line", 2.5);
    to_dash("14", "heredoc", "10 MiB here-document", 0.8);
    to_dash("14", "big-echo", "10 MiB of built-in output", 0.5);
    to_dash("14", "script-100k", "100,000-line script", 1.3);
    growth("14", kScalings[1], 4.6);
    to_dash("14", "env-40k", "40,000 imported variables", 1);
    growth("14", kScalings[2], 4.6);
    growth("23", kScalings[3], 4.6);
    to_dash("22", "builtin", "10,000 built-in lines", 1);
    to_dash("22", "line-1024k", "one 1 MiB line", 1);
    to_dash("28", "c-true", "start-up and end of `-c true`", 1);
    to_dash("30", "export-100k", "`export` of 100,000 variables on one line", 1);
    growth("30", kScalings[4], 4.6);
    to_dash("30", "path-10k", "1,100 commands with a 10,000-entry PATH", 1);
    growth("30", kScalings[5], 4.6);
    // Peak memory held to the size of the line read: the workload's `units` is that size.
    auto memory_per_byte = [&](const char *id, const std::string &what, double limit) {
        const int row = table.workload_index(id);
        if (row < 0) return;
        const Workload &workload = table.workloads_[row];
        for (const Feed feed : table.options_.feeds) {
            if (!uses_feed(workload, feed)) continue;
            const Figure peak = table.memory(id, feed, me);
            Ratio ratio;
            std::string measured = "—";
            if (peak.known) {
                ratio.known = true;
                // The peak is in KiB and `units` in bytes, hence the factor 1024. A peak of 49,152
                // KiB for a line of 16,777,216 bytes gives 3.00, within a limit of 3.3.
                ratio.value = peak.value * 1024 / static_cast<double>(workload.units);
                // A peak seen before a stop could still have risen, so it may show that the goal
                // was missed but never that it was met.
                ratio.above = peak.at_least;
                measured = (peak.at_least ? "≥ " : "") + mebibytes_text(peak.value) +
                           " MiB for a line of " +
                           mebibytes_text(static_cast<double>(workload.units) / 1024) +
                           " MiB: " + ratio_text(ratio) + " ×";
            }
            goals.push_back({"30", what + " ≤ " + limit_text(limit) + " × the line's size", feed,
                             measured, ratio, limit, false});
        }
    };
    memory_per_byte("line-16m", "peak memory of one 16 MiB line", 3.3);
    // Peak memory that does not grow with the number of lines read: the larger run may hold at
    // most `limit` MiB more than the smaller.
    auto memory_growth = [&](const char *large, const char *small, const std::string &what,
                             double limit) {
        // A growth goal needs both workloads, the larger one and its base, so it is left out when
        // either is not in this run.
        if (table.workload_index(large) < 0 || table.workload_index(small) < 0) return;
        for (const Feed feed : table.options_.feeds) {
            const Figure big = table.memory(large, feed, me);
            const Figure base = table.memory(small, feed, me);
            Ratio more;
            std::string measured = "—";
            // The base must be an exact figure: subtracting a mere lower bound would give a
            // difference that may be too large, and the goal could then seem missed when it is
            // not. The larger run may be a bound, since the difference is then a lower bound too.
            if (big.known && base.known && !base.at_least) {
                more.known = true;
                // In MiB, to match the limit: 5120 KiB against 4096 KiB is 1.0 MiB more. It is
                // negative when the larger run peaked lower, which meets the goal. The percentage
                // of a miss is then a share of the allowed growth, so 5 MiB against a limit of 4
                // is "missed by 25 %".
                more.value = (big.value - base.value) / 1024;
                more.above = big.at_least;
                measured = (big.at_least ? "≥ " : "") + mebibytes_text(big.value) +
                           " MiB against " + mebibytes_text(base.value) +
                           " MiB: " + (big.at_least ? "≥ " : "") + fixed(more.value, 1) +
                           " MiB more";
            }
            goals.push_back({"22", what + " ≤ " + limit_text(limit) + " MiB", feed, measured, more,
                             limit, false});
        }
    };
    memory_growth("builtin-1m", "builtin",
                  "peak memory of 1,000,000 built-in lines − that of 10,000", 4);
    for (const Workload &workload : table.workloads_) {
        // A workload bash -i is not run on has nothing to compare.
        if (std::find(workload.contenders.begin(), workload.contenders.end(), "bash -i") ==
            workload.contenders.end())
            continue;
        for (const Feed feed : table.options_.feeds) {
            const Figure mine = table.memory(workload.id, feed, me);
            const Figure theirs = table.memory(workload.id, feed, "bash -i");
            // If both were stopped, the text still shows the two lower bounds, but their ratio is
            // unknown and the verdict is "not measured".
            const Ratio ratio = divide(mine, theirs);
            std::string measured = "—";
            if (mine.known && theirs.known)
                measured = (mine.at_least ? "≥ " : "") + mebibytes_text(mine.value) +
                           " MiB against " + (theirs.at_least ? "≥ " : "") +
                           mebibytes_text(theirs.value) + " MiB: " + ratio_text(ratio) +
                           " × bash -i";
            // Not strict, so a peak equal to that of bash -i meets the goal.
            goals.push_back({"14", "peak memory ≤ bash -i: " + workload.title, feed, measured,
                             ratio, 1, false});
        }
    }
    return goals;
}

// Goals the benchmark had before: tarvoline ÷ a floor or bash -i, on a workload's time or on its
// cost per line or program.
struct EarlierGoal {
    const char *text;
    // Also the test for leaving the goal out: a workload not in this run drops it from the list.
    const char *id;
    bool per_unit;  // Table::per_unit rather than Table::time
    const char *reference;
    double limit;
    bool strict;
};
// The limit and the strict mark go together with the wording of each text. "faster than" is
// strict, so an equal time misses, while "≤" lets an equal figure pass. Since the text is not
// built from the limit, a change to one needs the same change in the other.
constexpr EarlierGoal kEarlierGoals[] = {
    {"1 MiB line ≤ 1.2 × Readline floor", "line-1024k", false, "Readline floor", 1.2, false},
    {"1 MiB line faster than bash -i", "line-1024k", false, "bash -i", 1, true},
    {"per built-in line ≤ 1.2 × Readline floor", "builtin", true, "Readline floor", 1.2, false},
    {"per built-in line ≤ bash -i", "builtin", true, "bash -i", 1, false},
    {"per program started ≤ 1.2 × fork floor", "program", true, "fork floor", 1.2, false},
    {"per program started ≤ bash -i", "program", true, "bash -i", 1, false},
    {"10 MiB here-document ≤ bash -i", "heredoc", false, "bash -i", 1, false},
    {"10 MiB `echo` into `wc -c` ≤ bash -i", "big-echo", false, "bash -i", 1, false},
    {"start-up and end ≤ bash -i", "empty", false, "bash -i", 1, false},
};

std::vector<Goal> earlier_goals(const Table &table) {
    std::vector<Goal> goals;
    for (const EarlierGoal &goal : kEarlierGoals) {
        if (table.workload_index(goal.id) < 0) continue;
        for (const Feed feed : table.options_.feeds) {
            // Both sides of the ratio go through this one choice, so start-up is subtracted either
            // from both contenders or from neither. The per-unit goals also need the "empty"
            // workload and are "not measured" without it.
            auto figure = [&](const char *contender) {
                return goal.per_unit ? table.per_unit(goal.id, feed, contender)
                                     : table.time(goal.id, feed, contender);
            };
            const Ratio ratio = divide(figure("tarvoline"), figure(goal.reference));
            goals.push_back(
                {"", goal.text, feed, ratio_text(ratio), ratio, goal.limit, goal.strict});
        }
    }
    return goals;
}

void write_goals(std::ostream &out, const Table &table) {
    // Built once and used twice, for the Markdown table here and for standard error at the end, so
    // both show the same figures and verdicts.
    const std::vector<Goal> goals = issue_goals(table);
    out << "## Goals of issues 11, 14, 22, 23, 28 and 30\n\n"
           "Ratios of whole-workload wall-time medians of this run, tarvoline ÷ dash with the "
           "same standard input; growth ratios are tarvoline's own, and so are the difference of "
           "peak memory between 1,000,000 and 10,000 lines and the peak memory of the 16 MiB "
           "line ÷ the line's size.\n\n"
           "| issue | goal | stdin | measured | verdict |\n|---|---|---|---:|---|\n";
    for (const Goal &goal : goals)
        out << "| " << goal.issue << " | " << goal.text << " | " << feed_name(goal.feed) << " | "
            << goal.measured << " | " << verdict(goal) << " |\n";
    out << '\n';
    out << "## Earlier goals\n\n"
           "| goal | stdin | tarvoline ÷ reference | verdict |\n|---|---|---:|---|\n";
    for (const Goal &goal : earlier_goals(table))
        out << "| " << goal.text << " | " << feed_name(goal.feed) << " | " << goal.measured << " | "
            << verdict(goal) << " |\n";
    out << '\n';
    // The same lines where the person who ran the benchmark sees them.
    fprintf(stderr, "bench: goals\n");
    // Only the issue goals are repeated here; the earlier goals are written to the report alone.
    for (const Goal &goal : goals)
        fprintf(stderr, "  %s%s%sstdin a %s: %s: %s: %s\n", goal.issue.empty() ? "" : "issue ",
                goal.issue.c_str(), goal.issue.empty() ? "" : ", ", feed_name(goal.feed),
                goal.text.c_str(), goal.measured.c_str(), verdict(goal).c_str());
}

void write_notes(std::ostream &out, const Table &table) {
    // Set by the first note of either kind. The heading waits for it, so a run with nothing to
    // remark on gets no empty section.
    bool any = false;
    for (const Contender &contender : table.contenders_)
        if (!contender.available) {
            if (!any) out << "## Notes\n\n";
            any = true;
            out << "- " << contender.name << ": " << contender.missing_note << '\n';
        }
    // These notes belong to one cell, unlike the ones above, which hold for a contender on all
    // workloads. They therefore name the workload and the feed as well.
    each_row(table, [&](size_t row, Feed feed) {
        for (size_t column = 0; column < table.contenders_.size(); ++column) {
            const Cell &found = table.cells_[row][feed_index(feed)][column];
            if (found.note.empty()) continue;
            if (!any) out << "## Notes\n\n";
            any = true;
            out << "- " << table.contenders_[column].name << ", " << table.workloads_[row].title
                << ", stdin a " << feed_name(feed) << ": " << found.note << '\n';
        }
    });
    if (any) out << '\n';
}

// Apart from the time limits this is fixed text about what the launcher, the environment, the
// checks and the floors do. None of it is derived from them, so a change there must be made here
// by hand too.
void write_method(std::ostream &out, const Table &table) {
    out << "## Method\n\n"
           "- Every workload is run twice over: its input file opened as the contender's "
           "standard input (stdin \"file\"), and the same bytes written into a pipe that is the "
           "contender's standard input by a feeder process of the launcher (stdin \"pipe\"; the "
           "feeder is not the contender's child, so its time and memory are not counted). "
           "Standard output and standard error go to /dev/null. Each contender's first run on a "
           "workload with each input has them captured and checked (exit status 0, the expected "
           "output lines, nothing on standard error except from `bash -i`, which writes its "
           "prompts there, and through a pipe the whole input read) and is not counted; a "
           "contender that fails the check is left out of that workload with that input.\n"
           "- Rounds alternate the contenders and the inputs (A B C … with a file, A B C … "
           "through a pipe, again); each cell is the median of its rounds. Wall time is "
           "CLOCK_MONOTONIC from just before posix_spawn to the end of wait4; memory is wait4's "
           "ru_maxrss.\n"
           "- A run longer than "
        << fixed(table.options_.time_limit, 0) << " s";
    // Also records whether the bracket has been opened: it starts as " (" and becomes "; " after
    // the first entry. Two workloads with limits below 30 give "30 s (10 s for A; 5 s for B)".
    const char *separator = " (";
    for (const Workload &workload : table.workloads_)
        if (limit_of(table.options_, workload) < table.options_.time_limit) {
            out << separator << fixed(limit_of(table.options_, workload), 0) << " s for "
                << workload.title;
            separator = "; ";
        }
    // Only an opened bracket is closed; with no shorter limits the sentence simply goes on.
    if (*separator == ';') out << ')';
    out << " is stopped with SIGKILL and that contender is not run again on that workload with "
           "that input.\n"
           "- Environment: PATH, HOME (the scratch directory, also the working directory), "
           "TERM=dumb, LC_ALL=C, INPUTRC=/dev/null, HISTFILE=/dev/null, 32 filler variables of "
           "about 55 bytes, and COLUMNS just wider than the workload's longest line plus the "
           "prompt (at least 1024), for every contender; the imported-variable workloads add "
           "their variables, and the PATH workloads set PATH with their first line.\n"
           "- `-c true` is started with those two words after the contender's own; the PATH "
           "workloads must print exactly 1,000 lines on standard error, each saying `not found`; "
           "the 16 MiB line is read from a file only.\n"
           "- Floors: the Readline floor shows the same prompt and reads each line with "
           "`readline` and `add_history`, nothing more; the fork floor reads lines with `getline`, "
           "forks, execs and waits; the Readline+fork floor does both, which is the least a shell "
           "that reads through Readline and forks for each program can do.\n\n";
}

// Writes the timed rounds of each cell, also those a contender finished before it was stopped,
// which the tables do not show as a median. Rounds count from 0. The first, checked run is kept
// apart from `runs` and so does not appear.
void write_samples(const Options &options, const Table &table) {
    std::ofstream csv(options.out_dir + "/samples.csv");
    csv << "workload,stdin,contender,round,seconds,max_rss_kib,cpu_seconds\n";
    each_row(table, [&](size_t row, Feed feed) {
        for (size_t column = 0; column < table.contenders_.size(); ++column) {
            const Cell &found = table.cells_[row][feed_index(feed)][column];
            for (size_t round = 0; round < found.runs.size(); ++round)
                csv << table.workloads_[row].id << ',' << feed_name(feed) << ",\""
                    << table.contenders_[column].name << "\"," << round << ','
                    << fixed(found.runs[round].seconds, 6) << ',' << found.runs[round].max_rss_kib
                    << ',' << fixed(found.runs[round].cpu_seconds, 6) << '\n';
        }
    });
}

void write_plot(const Options &options, const Table &table) {
    // One entry per future data column. The pointers lead into the caller's list of contenders,
    // which stays unchanged while the report is written.
    std::vector<std::pair<const Contender *, Feed>> plotted;
    for (const Contender &contender : table.contenders_)
        for (const Feed feed : options.feeds)
            for (const Workload &workload : table.workloads_)
                if (workload.line_bytes && table.time(workload.id, feed, contender.name).known) {
                    // One known time on one of the long-line workloads is enough for a column,
                    // hence the break; without it the same column would be added once per
                    // workload. A pair without any such time gets no column, so the plot has no
                    // empty legend entry for it.
                    plotted.emplace_back(&contender, feed);
                    break;
                }
    const std::string data_path = options.out_dir + "/line_length.dat";
    const std::string script_path = options.out_dir + "/line_length.gp";
    // No script when there is nothing to draw, so no plot of an earlier run is redrawn.
    std::remove(data_path.c_str());
    std::remove(script_path.c_str());
    if (plotted.empty()) return;
    std::ofstream data(data_path);
    // The first line names the columns, and the script's columnheader turns these names into the
    // legend. The names hold spaces and are therefore quoted, so that gnuplot takes each as one
    // column.
    data << "KiB";
    for (const auto &[contender, feed] : plotted)
        data << " \"" << contender->name << ", " << feed_name(feed) << '"';
    data << '\n';
    for (const Workload &workload : table.workloads_) {
        if (!workload.line_bytes) continue;
        // The x value in KiB, from a whole-number division: 262,144 bytes gives 256.
        data << workload.line_bytes / 1024;
        for (const auto &[contender, feed] : plotted) {
            const Figure figure = table.time(workload.id, feed, contender->name);
            // A gap must still fill its place, or the later columns would move to the wrong
            // contender; gnuplot draws no point for NaN. Times of stopped contenders become NaN as
            // well, since a lower bound would look like a measured point.
            data << ' ' << (figure.known && !figure.at_least ? fixed(figure.value, 6) : "NaN");
        }
        data << '\n';
    }
    std::ofstream script(script_path);
    // The file names are relative, so gnuplot has to run in the output directory. Column 1 holds
    // the lengths and the curves start at column 2: with three curves the loop runs from 2 to 4.
    // The tick marks and the range are fixed for lines of 64 to 1024 KiB and must be widened if
    // longer or shorter ones are added.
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

// The test for no rounds is needed because median_of must not get an empty list. The 0 it returns
// then is no measurement, so callers have to look at `runs` or usable() to tell the two apart.
double Cell::median_seconds() const {
    std::vector<double> values;
    for (const Run &run : runs)
        values.push_back(run.seconds);
    return values.empty() ? 0 : median_of(values);
}

// Taken on its own, so it may come from a different round than the median wall time of the same
// cell.
double Cell::median_cpu_seconds() const {
    std::vector<double> values;
    for (const Run &run : runs)
        values.push_back(run.cpu_seconds);
    return values.empty() ? 0 : median_of(values);
}

// In whole KiB; the mean of two middle values loses its half.
long Cell::median_rss_kib() const {
    std::vector<long> values;
    for (const Run &run : runs)
        values.push_back(run.max_rss_kib);
    return values.empty() ? 0 : median_of(values);
}

void write_report(const Options &options, const std::vector<Contender> &contenders,
                  const std::vector<Workload> &workloads, const Grid &cells) {
    // Shared by all the writers below, so each section reads the same cells by the same rules for
    // stopped and failed runs.
    const Table table(options, contenders, workloads, cells);
    // The output directory must exist already. An earlier results.md there is overwritten.
    std::ofstream out(options.out_dir + "/results.md");
    // The order of these calls is the order of the sections in results.md, with the goals first.
    // The last two calls write files of their own and could stand anywhere.
    write_goals(out, table);
    write_times(out, table);
    write_ratios(out, table);
    write_cpu(out, table);
    write_per_unit(out, table);
    write_scaling(out, table);
    write_memory(out, table);
    write_notes(out, table);
    write_method(out, table);
    write_samples(options, table);
    write_plot(options, table);
}

}  // namespace bench
