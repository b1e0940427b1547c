// Runs a corpus of lines through tarvoline_failalloc once to count the allocations the shell's own
// code makes and to learn where each is made, then once more for every one of them failing. Each
// failing run must end without crash, hang, sanitizer report, leaked block or descriptor, print
// the message that failure calls for, and go on or stop as that failure calls for.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/prompt.h"
#include "support/run_files.h"
#include "support/sweep_run.h"
#include "support/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr char kMallocFailed[] = "tarvoline: malloc failed";

// ---------------------------------------------------------------------------------------------
// Running the shell.

using run_files::count_of;
using run_files::frames_of;
using run_files::read_file;
using run_files::write_file;

// The name of every scratch directory of a run.
constexpr char kScratch[] = "tarvoline-fa";

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // exit status; 128 + n when ended by signal n
    int signal = 0;   // the signal that ended the shell itself, 0 when it exited
    bool timed_out = false;
    std::string inherited;  // descriptors the started programs found open beyond 0, 1 and 2
};

constexpr auto kDeadline = std::chrono::seconds(20);

// Runs `shell` in `dir` with the whole of `input` in a file on its standard input, so that a
// program reading the shell's input (a pipeline's reader whose writer was dropped) takes the rest
// of it and ends, as it would at a terminal after Ctrl-D.
Result run_shell(const char *shell, const std::string &dir, const std::string &input,
                 std::vector<std::string> env) {
    support::TempDir files(kScratch);
    Result result;
    write_file(files.file("in"), input);
    const std::string fd_report = files.file("inherited");
    env.push_back("LD_PRELOAD=" TQ_FDCHECK_PATH);
    env.push_back("TQ_FD_CHECK=" + fd_report + "|" + std::filesystem::canonical(shell).string());
    const std::string out = files.file("out"), err = files.file("err");
    const sweep_run::Ending ending = sweep_run::run_in_group(
        shell, dir, open(files.file("in").c_str(), O_RDONLY | O_CLOEXEC), out, err, env, kDeadline);
    result.status = ending.status;
    result.signal = ending.signal;
    result.timed_out = ending.timed_out;
    result.out = read_file(out);
    result.err = read_file(err);
    result.inherited = read_file(fd_report);
    return result;
}

// ---------------------------------------------------------------------------------------------
// The wrapper's report.

struct Report {
    bool complete = false;  // the shell reached its end and wrote the total
    long total = 0;
    long failed = 0;
    std::vector<unsigned long> fail_frames;
    std::map<long, std::vector<unsigned long>> traces;
    std::vector<std::string> leaks;
    std::vector<std::string> descriptors;
    bool child_heap = false;
};

Report read_report(const std::string &path) {
    Report report;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        long ordinal = 0;
        if (tag == "trace" || tag == "fail" || tag == "total") fields >> ordinal;
        if (tag == "trace") report.traces[ordinal] = frames_of(fields);
        if (tag == "fail") {
            report.failed = ordinal;
            report.fail_frames = frames_of(fields);
        }
        if (tag == "leak") report.leaks.push_back(line);
        if (tag == "fd") report.descriptors.push_back(line);
        if (tag == "child") report.child_heap = true;
        if (tag == "total") {
            report.total = ordinal;
            report.complete = true;
        }
    }
    return report;
}

// Function names for return addresses in the failalloc shell, inlined frames included, with the
// source line of each call.
class Symbols {
  public:
    explicit Symbols(const std::set<unsigned long> &offsets) {
        for (const auto &[offset, names] : sweep_run::frame_names(TQ_SHELL_PATH, offsets)) {
            std::vector<Frame> &frames = frames_[offset];
            for (const sweep_run::FrameName &name : names)
                frames.push_back({name.name, source_line(name.position)});
        }
    }

    // Function names for a stack of return addresses (innermost first), outermost first. Where a
    // call's source line does not name the function entered next, that function was entered by
    // a tail call, which leaves no frame: the functions the line calls stand in for it.
    std::vector<std::string> chain(const std::vector<unsigned long> &stack) const {
        std::vector<const Frame *> frames;
        for (auto at = stack.rbegin(); at != stack.rend(); ++at) {
            const auto found = frames_.find(*at);
            if (found == frames_.end()) continue;
            for (auto frame = found->second.rbegin(); frame != found->second.rend(); ++frame)
                frames.push_back(&*frame);
        }
        std::vector<std::string> names;
        for (size_t i = 0; i < frames.size(); ++i) {
            names.push_back(frames[i]->name);
            if (i + 1 == frames.size() || calls(frames[i]->call, frames[i + 1]->name)) continue;
            for (const std::string &callee : callees(frames[i]->call))
                names.push_back(callee);
        }
        return names;
    }

    bool empty() const { return frames_.empty(); }

  private:
    struct Frame {
        std::string name;
        std::string call;  // the source line of the call made in this function
    };

    static bool calls(const std::string &text, const std::string &name) {
        const std::string simple =
            name.substr(name.rfind(':') == std::string::npos ? 0 : name.rfind(':') + 1);
        return text.find(simple + "(") != std::string::npos;
    }

    // Names followed by an opening parenthesis in a line of code, keywords left out.
    static std::vector<std::string> callees(const std::string &text) {
        static const std::set<std::string> keywords = {"if",     "while",  "for",
                                                       "switch", "return", "sizeof"};
        std::vector<std::string> names;
        for (size_t at = 0; at < text.size();) {
            if (!(std::isalpha(static_cast<unsigned char>(text[at])) || text[at] == '_')) {
                ++at;
                continue;
            }
            size_t end = at;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            const std::string word = text.substr(at, end - at);
            if (end < text.size() && text[end] == '(' && !keywords.count(word))
                names.push_back(word);
            at = end;
        }
        return names;
    }

    // The text of "file:line" (addr2line's form, maybe followed by a discriminator).
    std::string source_line(const std::string &position) {
        const size_t colon = position.rfind(':');
        if (colon == std::string::npos) return "";
        const std::string file = position.substr(0, colon);
        const long number = std::strtol(position.c_str() + colon + 1, nullptr, 10);
        auto cached = sources_.find(file);
        if (cached == sources_.end()) {
            std::vector<std::string> text;
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);)
                text.push_back(line);
            cached = sources_.emplace(file, std::move(text)).first;
        }
        if (number < 1 || static_cast<size_t>(number) > cached->second.size()) return "";
        return cached->second[static_cast<size_t>(number) - 1];
    }

    std::map<unsigned long, std::vector<Frame>> frames_;
    std::map<std::string, std::vector<std::string>> sources_;
};

Symbols symbols_of(const Report &report) {
    std::set<unsigned long> offsets;
    for (const auto &[ordinal, frames] : report.traces)
        offsets.insert(frames.begin(), frames.end());
    return Symbols(offsets);
}

// ---------------------------------------------------------------------------------------------
// Allocation sites and what their failure must do.

enum class Outcome {
    kStartupSilent,             // ends at once with status 1, printing nothing
    kStartupText,               // the message without newline on standard output; start-up goes on
    kReported,                  // the message on standard error; the shell goes on
    kSilent,                    // nothing printed; the shell goes on
    kStopSilent,                // nothing printed; the shell ends after that line
    kStopReportedOut,           // the message without newline on standard output; the shell ends
    kStopReportedErr,           // the message on standard error; the shell ends as at end of input
    kStopAtPromptReportedErr,   // the message on standard error after the prompt; the shell ends
                                // with status 1
    kStopAfterLineReportedErr,  // the message on standard error; the shell ends after that
                                // line, with status 1
    kRefusedLine,               // the message on standard error; the line shows as an empty one
                                // and runs nothing, and the shell goes on with the next
};

const char *outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::kRefusedLine:
            return "refuses the line, message on stderr, goes on";
        case Outcome::kStartupSilent:
            return "ends at start-up, silent";
        case Outcome::kStartupText:
            return "goes on, message on stdout";
        case Outcome::kReported:
            return "goes on, message on stderr";
        case Outcome::kSilent:
            return "goes on, silent";
        case Outcome::kStopSilent:
            return "stops, silent";
        case Outcome::kStopReportedOut:
            return "stops, message on stdout";
        case Outcome::kStopReportedErr:
            return "stops, message on stderr";
        case Outcome::kStopAtPromptReportedErr:
            return "stops at the prompt, message on stderr";
        case Outcome::kStopAfterLineReportedErr:
            return "stops after the line, message on stderr";
    }
    return "?";
}

// How a site's functions must stand in the call chain of an allocation, outermost first.
enum class Match {
    kInOrder,  // in this order, others may stand between (tail calls leave frames out)
    kRun,      // one right after the other
    kWhole,    // the whole chain
};

// An allocation site. The first site that matches a chain is its site.
struct Site {
    std::vector<std::string> path;
    Outcome outcome;
    const char *what;
    Match match = Match::kInOrder;
    bool starts_line = false;   // the first allocation for each prompt
    bool starts_piece = false;  // the first allocation for each piece of a line
    bool drops_line = false;    // the line runs nothing
    bool fails_piece = false;   // the piece keeps its place as a failed command, never started
    bool never_runs = false;    // the piece's command stays, but is never started
    bool takes_rest = false;    // the document runs on to the end of the input
    // On a line with a here-document the shell stops after the line, with the message, since the
    // documents could not be found.
    bool stops_on_document = false;
    // On a line with a here-document the shell stops at the line's prompt instead, with the
    // message and status 1.
    bool document_stops_at_prompt = false;
    const char *then = nullptr;  // how the line after the message on standard error ends
};

const std::vector<Site> kSites = {
    // Start-up.
    {.path = {"main", "tq_data_init", "tq_gen_exit_code"},
     .outcome = Outcome::kStartupText,
     .what = "first exit-code text",
     .match = Match::kRun},
    {.path = {"main", "tq_data_init"},
     .outcome = Outcome::kStartupSilent,
     .what = "command list cell",
     .match = Match::kWhole},
    {.path = {"main", "tq_data_init", "init_env"},
     .outcome = Outcome::kStartupSilent,
     .what = "environment import"},
    // The prompt.
    {.path = {"tq_get_user_input", "tq_prompt_pwd"},
     .outcome = Outcome::kStopReportedErr,
     .what = "prompt directory buffer",
     .starts_line = true},
    {.path = {"tq_get_user_input", "tq_strmerger"},
     .outcome = Outcome::kStopReportedErr,
     .what = "prompt text"},
    // The line's bytes are read but cannot be held: none of them may be taken for the next line.
    // The line is passed over to its newline and refused; one holding a here-document stops the
    // shell, since its documents could not be found.
    {.path = {"tq_get_user_input", "tq_input_readline", "tq_input::read_text"},
     .outcome = Outcome::kRefusedLine,
     .what = "command line text",
     .document_stops_at_prompt = true},
    // The display without a terminal: the rest of the line shows as its bytes.
    {.path = {"tq_get_user_input", "tq_input_readline", "tq_input::draw_line_start"},
     .outcome = Outcome::kReported,
     .what = "prompt's display"},
    // Checking and cutting a line.
    {.path = {"tq_tarvoline", "tq_formater"},
     .outcome = Outcome::kSilent,
     .what = "formatted line",
     .drops_line = true,
     .stops_on_document = true},
    // One piece.
    // A piece that cannot be held in the list drops its whole line, so its neighbours are never
    // joined past it.
    {.path = {"build_piece", "tq_calloc"},
     .outcome = Outcome::kReported,
     .what = "command record",
     .match = Match::kRun,
     .starts_piece = true,
     .drops_line = true},
    // The rest of a document must not be taken for commands: the shell stops after the line.
    {.path = {"tq_cmd_parser", "tq_documents_find"},
     .outcome = Outcome::kStopAfterLineReportedErr,
     .what = "the piece's here-document delimiters"},
    {.path = {"tq_documents_drain", "tq_input_line"},
     .outcome = Outcome::kStopAfterLineReportedErr,
     .what = "here-document line thrown away"},
    {.path = {"tq_documents_read", "tq_input_line"},
     .outcome = Outcome::kStopAfterLineReportedErr,
     .what = "here-document line"},
    {.path = {"tq_documents_read", "tq_env_filler"},
     .outcome = Outcome::kReported,
     .what = "here-document line expansion"},
    {.path = {"tq_infile_with_documents", "tq_delimiter_word"},
     .outcome = Outcome::kReported,
     .what = "here-document delimiter",
     .fails_piece = true},
    {.path = {"tq_infile_with_documents", "tq_grow_redirections"},
     .outcome = Outcome::kReported,
     .what = "list of input redirections",
     .fails_piece = true},
    {.path = {"tq_infile_with_documents", "tq_file_name"},
     .outcome = Outcome::kReported,
     .what = "input file name expansion",
     .fails_piece = true},
    {.path = {"tq_outfile", "tq_grow_redirections"},
     .outcome = Outcome::kReported,
     .what = "list of output redirections",
     .fails_piece = true},
    {.path = {"tq_outfile", "tq_file_name"},
     .outcome = Outcome::kReported,
     .what = "output file name expansion",
     .fails_piece = true},
    {.path = {"tq_args_parse", "tq_env_filler"},
     .outcome = Outcome::kReported,
     .what = "argument expansion",
     .fails_piece = true},
    {.path = {"tq_args_parse", "tq_split_quoted"},
     .outcome = Outcome::kSilent,
     .what = "argument words",
     .fails_piece = true},
    // A failed lookup keeps the command, which is then passed over.
    {.path = {"tq_executable_parse", "tq_get_executable_with_path"},
     .outcome = Outcome::kReported,
     .what = "program path copy",
     .never_runs = true},
    // The search builds its candidates on the stack; only the path it found is copied.
    {.path = {"tq_executable_parse", "tq_get_executable_without_path", "tq_strdup"},
     .outcome = Outcome::kReported,
     .what = "path found through PATH",
     .never_runs = true,
     .then = ": command not found"},
    {.path = {"build_piece", "tq_lstnew"},
     .outcome = Outcome::kReported,
     .what = "command list node",
     .match = Match::kRun,
     .drops_line = true},
    // Running the line.
    {.path = {"tq_cmd_executor", "tq_gen_exit_code"},
     .outcome = Outcome::kStopReportedOut,
     .what = "exit-code text after a command"},
    {.path = {"tq_cmd_executor", "env_to_strs"},
     .outcome = Outcome::kStopSilent,
     .what = "environment strings for a program"},
    {.path = {"tq_cmd_executor", "tq_export"}, .outcome = Outcome::kReported, .what = "export"},
    {.path = {"tq_cmd_executor", "make_move"},
     .outcome = Outcome::kReported,
     .what = "cd to a relative path"},
};

// Matches `path` as a subsequence of `chain`, both outermost first.
bool follows(const std::vector<std::string> &chain, const std::vector<std::string> &path) {
    size_t at = 0;
    for (const std::string &name : chain)
        if (at < path.size() && name == path[at]) ++at;
    return at == path.size();
}

bool matches(const std::vector<std::string> &chain, const Site &site) {
    switch (site.match) {
        case Match::kInOrder:
            return follows(chain, site.path);
        case Match::kRun:
            return std::search(chain.begin(), chain.end(), site.path.begin(), site.path.end()) !=
                   chain.end();
        case Match::kWhole:
            return chain == site.path;
    }
    return false;
}

const Site *site_of(const std::vector<std::string> &chain) {
    for (const Site &site : kSites)
        if (matches(chain, site)) return &site;
    return nullptr;
}

std::string joined(const std::vector<std::string> &chain) {
    std::string text;
    for (const std::string &name : chain)
        text += (text.empty() ? "" : " > ") + name;
    return text;
}

// ---------------------------------------------------------------------------------------------
// The corpus.

struct CorpusLine {
    std::string text;
    bool document = false;  // a here-document line, taken by the line reader, not by Readline
};

// A document whose body and delimiter lines make 42 bytes, the block an older line reader took
// at a time: the lines after it must still be the shell's next commands.
constexpr char kBody[] = "hello $HOME 'q'";
constexpr char kDelimiter[] = "EOF_PADDED_TO_FILL_A_READ";
// Each line's terminator stands for its newline.
static_assert(sizeof kBody + sizeof kDelimiter == 42);

// Lines touching every stage: the checks, the formatter, pipes between built-ins and programs,
// expansion with $?, every built-in, program lookup through PATH and by path, the four
// redirections with a here-document, failing redirections, and a sentinel before `exit`.
// The pipelines whose second command reads its standard input check that a failed first piece
// does not hand it the rest of the shell's input.
std::vector<CorpusLine> corpus(const std::string &dir) {
    return {
        {"echo start $? \"$HOME\" '$HOME' $NOPE-x"},
        {"|"},
        {"false"},
        {"echo $? | cat"},
        {"echo $?"},
        {"export A=1 B C+=x 1D"},
        {"export A+=2 A | cat"},
        {"export | grep -c declare"},
        {"env | grep -c PATH"},
        {"unset A B C 1D"},
        {"cd sub"},
        {"pwd | cat"},
        {"cd " + dir},
        {"cat < in > out"},
        {"cat out >> out2"},
        {"cat < out < \"$HOME\"/in > a >> b"},
        // More redirections of one direction than the walk holds without the heap.
        {"cat <in <in <in <in <out >c1 >c2 >c3 >>c4 >c5"},
        {"cat<\"$HOME\"/in|wc -l"},
        {"cat < missing"},
        {"cat < missing << DROPPED"},
        {"touch body-of-a-dropped-piece", true},
        {"DROPPED", true},
        {"echo x > /nonexistent/f"},
        {std::string("cat << ") + kDelimiter},
        {kBody, true},
        {kDelimiter, true},
        {"./nothing"},
        {"/bin/echo by path"},
        {"nosuchcmd | wc -l"},
        {"echo END"},
        {"cat in | exit 3"},
    };
}

constexpr int kExitStatus = 3;

std::string input_of(const std::vector<CorpusLine> &lines) {
    std::string input;
    for (const CorpusLine &line : lines)
        input += line.text + "\n";
    return input;
}

// Index in the corpus of each line Readline reads.
std::vector<size_t> prompt_lines(const std::vector<CorpusLine> &lines) {
    std::vector<size_t> indexes;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].document) indexes.push_back(i);
    return indexes;
}

// ---------------------------------------------------------------------------------------------
// One run of the corpus.

struct ShellRun {
    Result result;
    Report report;
    std::string dir;
};

std::string padded(long k) {
    char text[24];
    snprintf(text, sizeof text, "%06ld", k);
    return text;
}

// Runs the corpus in a fresh directory with its fixtures; `fail_at` 0 only counts.
ShellRun run_corpus(long fail_at, long keep = -1, const char *shell = TQ_SHELL_PATH) {
    support::TempDir dir(kScratch);
    support::TempDir private_dir(kScratch);
    write_file(dir.file("in"), "one\ntwo\n");
    mkdir(dir.file("sub").c_str(), 0755);
    const std::string report = private_dir.file("report");
    // Fixed widths: every run hands the shell an environment of the same shape.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + dir.path(),
                                    "TERM=dumb",
                                    "TQ_FAIL_ALLOC=" + padded(fail_at),
                                    "TQ_FAIL_ALLOC_REPORT=" + report,
                                    "TQ_FAIL_ALLOC_KEEP=" + padded(keep)};
    ShellRun run;
    run.dir = dir.path();
    run.result = run_shell(shell, dir.path(), input_of(corpus(dir.path())), env);
    run.report = read_report(report);
    return run;
}

// Number of the corpus's Readline lines the shell read (each shows as the prompt's "$ ", the
// line and a newline), checked to be the first ones: a line read after one that was not would
// mean input went astray.
int lines_read(const ShellRun &run, bool *in_order) {
    const std::vector<CorpusLine> lines = corpus(run.dir);
    int read = 0;
    int position = 0;
    *in_order = true;
    for (size_t index : prompt_lines(lines)) {
        if (run.result.out.find(support::kPromptEnd + lines[index].text + "\n") !=
            std::string::npos) {
            if (read != position) *in_order = false;
            ++read;
        }
        ++position;
    }
    return read;
}

// What Readline line `line` printed on standard output: from its echo to the prompt after it.
std::string line_output(const ShellRun &run, int line) {
    const std::vector<CorpusLine> lines = corpus(run.dir);
    const std::vector<size_t> prompts = prompt_lines(lines);
    const std::string &out = run.result.out;
    const std::string echo =
        support::kPromptEnd + lines[prompts[static_cast<size_t>(line)]].text + "\n";
    size_t start = out.find(echo);
    if (start == std::string::npos) return "";
    start += echo.size();
    size_t end = out.size();
    if (static_cast<size_t>(line) + 1 < prompts.size()) {
        const std::string next =
            support::kPromptEnd + lines[prompts[static_cast<size_t>(line) + 1]].text + "\n";
        end = std::min(end, out.find(next, start));
    }
    std::string text = out.substr(start, end - start);
    // The prompt at its end: the working directory, under the run's own.
    const size_t prompt = text.rfind(run.dir);
    if (prompt != std::string::npos) text.erase(prompt);
    return text;
}

// What the counting run tells about one allocation.
struct Expectation {
    const Site *site = nullptr;
    std::vector<std::string> chain;
    int line = -1;   // among the Readline lines; for a prompt site, the line it was for
    int piece = -1;  // among the pieces of that line
};

std::vector<Expectation> expectations(const Report &counted, const Symbols &symbols) {
    std::vector<Expectation> expected(static_cast<size_t>(counted.total) + 1);
    int line = -1;
    int piece = -1;
    for (long k = 1; k <= counted.total; ++k) {
        Expectation &e = expected[static_cast<size_t>(k)];
        const auto trace = counted.traces.find(k);
        if (trace != counted.traces.end()) e.chain = symbols.chain(trace->second);
        e.site = site_of(e.chain);
        if (e.site && e.site->starts_line) {
            ++line;
            piece = -1;
        }
        if (e.site && e.site->starts_piece) ++piece;
        e.line = line;
        e.piece = piece;
    }
    return expected;
}

// Checks one failing run against what its site calls for.
void check_run(long k, const ShellRun &run, const Expectation &expected,
               const std::vector<unsigned long> &counted_frames) {
    const Result &result = run.result;
    const Report &report = run.report;
    ASSERT_FALSE(result.timed_out);
    // A status above 128 may be the shell's report of a program a signal ended.
    ASSERT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("runtime error:"), std::string::npos) << result.err;
    ASSERT_TRUE(report.complete) << "no report: the shell did not reach its end";
    ASSERT_EQ(report.failed, k) << "the allocation made to fail was not reached";
    // The run up to the failure repeats the counting run, so the same site failed.
    EXPECT_EQ(report.fail_frames, counted_frames);
    for (const std::string &leak : report.leaks)
        ADD_FAILURE() << "block still held: " << leak;
    for (const std::string &fd : report.descriptors)
        ADD_FAILURE() << "still open: " << fd;
    EXPECT_FALSE(report.child_heap) << "a started program used the heap before its exec";
    EXPECT_EQ(result.inherited, "");

    const std::vector<CorpusLine> lines = corpus(run.dir);
    const std::vector<size_t> prompts = prompt_lines(lines);
    const int all = static_cast<int>(prompts.size());
    const size_t on_out = count_of(result.out, kMallocFailed);
    const size_t on_err = count_of(result.err, kMallocFailed);
    bool in_order = true;
    const int read = lines_read(run, &in_order);
    const Site &site = *expected.site;
    // Start-up comes before the first line: no line failed then.
    static const CorpusLine kNoLine{};
    const CorpusLine &failed_line =
        expected.line >= 0 ? lines[prompts[static_cast<size_t>(expected.line)]] : kNoLine;
    const bool document = failed_line.text.find("<<") != std::string::npos;
    Outcome outcome = site.outcome;
    if (document && site.stops_on_document) outcome = Outcome::kStopAfterLineReportedErr;
    if (document && site.document_stops_at_prompt) outcome = Outcome::kStopAtPromptReportedErr;
    // A refused line is not echoed with its text, so the lines after it are read "out of order".
    if (outcome != Outcome::kRefusedLine) {
        EXPECT_TRUE(in_order) << result.out;
    }
    // No line of a here-document is ever read as a command, whatever failed.
    for (const CorpusLine &line : lines) {
        if (line.document) {
            EXPECT_EQ(result.out.find(support::kPromptEnd + line.text + "\n"), std::string::npos)
                << result.out;
        }
    }

    const bool reported_out =
        outcome == Outcome::kStartupText || outcome == Outcome::kStopReportedOut;
    const bool reported_err =
        outcome == Outcome::kReported || outcome == Outcome::kStopReportedErr ||
        outcome == Outcome::kStopAtPromptReportedErr ||
        outcome == Outcome::kStopAfterLineReportedErr || outcome == Outcome::kRefusedLine;
    EXPECT_EQ(on_out, reported_out ? 1u : 0u) << result.out;
    EXPECT_EQ(on_err, reported_err ? 1u : 0u) << result.err;
    if (site.then && on_err == 1) {
        const size_t next = result.err.find(kMallocFailed) + sizeof kMallocFailed;
        const std::string line = result.err.substr(next, result.err.find('\n', next) - next);
        EXPECT_TRUE(line.ends_with(site.then)) << result.err;
    }

    switch (outcome) {
        case Outcome::kStartupSilent:
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "");
            return;
        case Outcome::kStopSilent:
        case Outcome::kStopReportedOut:
            // The line of the failure was read, nothing after it, and no prompt came again.
            EXPECT_EQ(read, expected.line + 1) << result.out;
            EXPECT_FALSE(result.out.ends_with(support::kPromptEnd)) << result.out;
            return;
        case Outcome::kStopAfterLineReportedErr:
            // The line of the failure was read, nothing after it ran, and no prompt came again.
            EXPECT_EQ(read, expected.line + 1) << result.out;
            EXPECT_FALSE(result.out.ends_with(support::kPromptEnd)) << result.out;
            EXPECT_EQ(result.status, 1);
            return;
        case Outcome::kStopReportedErr:
            // The prompt for that line could not be built, so the line was never read.
            EXPECT_EQ(read, expected.line) << result.out;
            EXPECT_FALSE(result.out.ends_with(support::kPromptEnd)) << result.out;
            return;
        case Outcome::kStopAtPromptReportedErr:
            // The prompt came, its line could not be held and did not run, and nothing after it.
            EXPECT_EQ(read, expected.line) << result.out;
            EXPECT_TRUE(result.out.ends_with(support::kPromptEnd)) << result.out;
            EXPECT_EQ(result.status, 1);
            return;
        case Outcome::kStartupText:
            EXPECT_EQ(
                result.out.rfind(std::string(kMallocFailed) + support::prompt_for(run.dir), 0), 0u)
                << result.out;
            break;
        case Outcome::kRefusedLine:
            // Shown as an empty line after its prompt; every other line is read and runs.
            EXPECT_NE(result.out.find(std::string(support::kPromptEnd) + "\n"), std::string::npos)
                << result.out;
            EXPECT_EQ(read, all - 1) << result.out;
            // A refused `exit` leaves the shell to the end of its input, the slot at 2.
            EXPECT_EQ(result.status, expected.line == all - 1 ? 2 : kExitStatus) << result.out;
            return;
        case Outcome::kReported:
        case Outcome::kSilent:
            break;
    }

    // The shell went on, without what failed. A line that loses its here-document operator hands
    // the document to Readline, which runs it as more lines.
    const bool one_piece = failed_line.text.find('|') == std::string::npos;
    if (!document && (site.drops_line || (one_piece && (site.fails_piece || site.never_runs)))) {
        EXPECT_EQ(line_output(run, expected.line), "") << result.out;
    }
    // A failed piece never hands its reader the shell's own input: only a document that lost its
    // delimiter line takes the rest.
    if (site.takes_rest) {
        // The document took the rest of the input as its own; the shell then met the end of its
        // input.
        EXPECT_EQ(read, expected.line + 1) << result.out;
        EXPECT_TRUE(result.out.ends_with(support::kPromptEnd)) << result.out;
        EXPECT_EQ(result.status, 0);
    } else if (expected.line == all - 1) {
        // The failure may have dropped `exit` itself; the shell then met the end of its input.
        EXPECT_EQ(read, all) << result.out;
        EXPECT_TRUE(result.status == kExitStatus ||
                    result.out.ends_with(support::prompt_for(run.dir)))
            << result.out;
    } else {
        EXPECT_EQ(read, all) << result.out;
        EXPECT_TRUE(result.out.ends_with(support::kPromptEnd + lines.back().text + "\n"))
            << result.out;
        EXPECT_EQ(result.status, kExitStatus);
    }
}

// The counting shell is the shell: the same output, errors and status on the corpus.
TEST(FailAlloc, CountingShellBehavesAsTheShell) {
    const ShellRun plain = run_corpus(0, -1, TQ_PLAIN_SHELL_PATH);
    const ShellRun counted = run_corpus(0);
    EXPECT_EQ(counted.result.status, kExitStatus);
    EXPECT_EQ(counted.result.status, plain.result.status);
    EXPECT_EQ(counted.result.err, plain.result.err);
    // Each run has its own directory, which the prompts and `pwd` show.
    std::string expected_out = plain.result.out;
    run_files::replace_all(expected_out, plain.dir, counted.dir);
    EXPECT_EQ(counted.result.out, expected_out);
    EXPECT_NE(counted.result.out.find("\nEND\n"), std::string::npos) << counted.result.out;
    // The document reached the command whole and nothing more was read for it.
    EXPECT_NE(counted.result.out.find("> > hello " + counted.dir + " 'q'\n" +
                                      support::prompt_for(counted.dir)),
              std::string::npos)
        << counted.result.out;

    ASSERT_TRUE(counted.report.complete);
    EXPECT_EQ(counted.report.failed, 0);
    EXPECT_TRUE(counted.report.leaks.empty());
    EXPECT_TRUE(counted.report.descriptors.empty());
    EXPECT_FALSE(counted.report.child_heap);
    EXPECT_EQ(counted.result.inherited, "");
    EXPECT_GT(counted.report.total, 0);
    EXPECT_EQ(static_cast<long>(counted.report.traces.size()), counted.report.total);
}

// The leak checks see a block that is never released: the wrapper's own list, and in a sanitizer
// build LeakSanitizer too.
TEST(FailAlloc, LeakChecksSeeAPlantedLeak) {
    const ShellRun counted = run_corpus(0);
    ASSERT_TRUE(counted.report.complete);
    const Symbols symbols = symbols_of(counted.report);
    // A block the shell releases early: the first formatted line.
    long planted = 0;
    for (const auto &[ordinal, frames] : counted.report.traces) {
        if (follows(symbols.chain(frames), {"tq_tarvoline", "tq_formater"})) {
            planted = ordinal;
            break;
        }
    }
    ASSERT_GT(planted, 0);
    const ShellRun run = run_corpus(0, planted);
    ASSERT_TRUE(run.report.complete);
    ASSERT_EQ(run.report.leaks.size(), 1u);
    EXPECT_EQ(run.report.leaks[0].rfind("leak " + std::to_string(planted) + " ", 0), 0u)
        << run.report.leaks[0];
    if (TQ_SANITIZED) {
        EXPECT_NE(run.result.err.find("ERROR: LeakSanitizer"), std::string::npos) << run.result.err;
    }
}

TEST(FailAlloc, EveryAllocationFailingInTurn) {
    const auto started = clock_type::now();
    const ShellRun counted = run_corpus(0);
    ASSERT_TRUE(counted.report.complete);
    ASSERT_EQ(counted.result.status, kExitStatus) << counted.result.err;
    const long total = counted.report.total;
    ASSERT_EQ(static_cast<long>(counted.report.traces.size()), total);
    const Symbols symbols = symbols_of(counted.report);
    ASSERT_FALSE(symbols.empty()) << "addr2line gave nothing";

    const std::vector<Expectation> expected = expectations(counted.report, symbols);
    bool all_known = true;
    for (long k = 1; k <= total; ++k) {
        if (expected[static_cast<size_t>(k)].site) continue;
        all_known = false;
        ADD_FAILURE() << "allocation " << k
                      << " is at no known site: " << joined(expected[static_cast<size_t>(k)].chain);
    }
    ASSERT_TRUE(all_known);

    std::vector<ShellRun> runs(static_cast<size_t>(total) + 1);
    sweep_run::in_parallel(static_cast<size_t>(total),
                           std::max(2u, std::thread::hardware_concurrency()),
                           [&](size_t i) { runs[i + 1] = run_corpus(static_cast<long>(i) + 1); });

    std::map<std::string, std::pair<const Site *, int>> tally;
    for (long k = 1; k <= total; ++k) {
        const Expectation &e = expected[static_cast<size_t>(k)];
        SCOPED_TRACE("allocation " + std::to_string(k) + " failing, line " +
                     std::to_string(e.line) + " piece " + std::to_string(e.piece) + ", " +
                     e.site->what + ": " + joined(e.chain));
        check_run(k, runs[static_cast<size_t>(k)], e, counted.report.traces.at(k));
        auto &entry = tally[e.site->what];
        entry.first = e.site;
        ++entry.second;
    }

    // Every site is still reached: the corpus exercises every stage.
    for (const Site &site : kSites)
        EXPECT_TRUE(tally.count(site.what)) << "no allocation at " << site.what;

    const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    std::cout << "[ sweep    ] " << total << " allocations, each made to fail in turn, in "
              << seconds << " s\n";
    for (const auto &[what, entry] : tally)
        std::cout << "[ sweep    ]   " << entry.second << " x " << what << ": "
                  << outcome_name(entry.first->outcome) << "\n";
}

}  // namespace
