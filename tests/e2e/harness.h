#pragma once

// Drives the built shell as a user would: through pipes, or on a pseudo-terminal, in a fresh
// directory with a controlled environment, with a deadline that kills a hung shell.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_files.h"
#include "support/temp_dir.h"

namespace e2e {

namespace detail {
struct RunSupport;
}

// Path of the shell under test.
const char *shell_path();
// The shell runs under Valgrind (TQ_E2E_VALGRIND set), some fifty times slower.
bool under_valgrind();

// The directory of a run or of a case's files: the scratch directory every suite uses, named so
// that one left behind is known. Its path is absolute and symlink-free, what getcwd reports in it.
class TempDir : public support::TempDir {
  public:
    TempDir() : support::TempDir("tarvoline-e2e") {}
};

struct Options {
    // Working directory of the shell; a fresh temporary directory when empty.
    std::string cwd;
    // Extra KEY=VALUE strings added to (or replacing entries of) the base environment.
    std::vector<std::string> env;
    // Replace the base environment (PATH, HOME, TERM, COLUMNS) entirely with `env`.
    bool bare_env = false;
    int timeout_ms = 20000;
    // Write the input one line at a time, each once the shell waits for input again, as a person
    // at a terminal would. Without it everything is written at once and may be read ahead.
    bool paced = false;
    // Send standard error into the same pipe as standard output, to see their interleaving.
    bool merge_stderr = false;
    // Limit on open descriptors (RLIMIT_NOFILE) for the shell; 0 leaves it alone.
    int max_fds = 0;
    // Limit on the size of the files the shell writes (RLIMIT_FSIZE, `ulimit -f`), in bytes;
    // negative leaves it alone.
    long file_size_limit = -1;
    // Check that the shell holds only its standard descriptors once it waits for input again
    // after the last line.
    bool check_fds = true;
    // What standard input is: a pipe the input is written into, a regular file holding the
    // input, or the file at `input_path` (the input is then not used).
    enum class Stdin { pipe, file, path };
    Stdin stdin_kind = Stdin::pipe;
    std::string input_path;
    // Words after the shell's name on its command line.
    std::vector<std::string> args;
    // Close the input pipe as soon as the input is written, rather than once the shell waits for
    // more: for a shell that leaves its input to the programs it starts.
    bool close_input_when_written = false;
};

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // exit status; 128 + n when ended by signal n
    bool timed_out = false;
    // The shell ended but something it started still held its standard output or error 1.5 s
    // later, when the run gave up waiting for it.
    bool outlived = false;
    // Descriptors the shell held while waiting at its last prompt, as "n -> target" lines; empty
    // when the shell ended before that point.
    std::vector<std::string> fds_at_prompt;
    // The prompt the shell shows in its starting directory.
    std::string prompt;
};

// The two ways a script reaches the shell's standard input that the suites run it through.
inline constexpr Options::Stdin kScriptFeeds[] = {Options::Stdin::pipe, Options::Stdin::file};
// "through a pipe" or "from a file": the name of a row run with that feed.
const char *feed_name(Options::Stdin kind);

// Runs the shell with `input` on standard input through a pipe, closed at the end.
Result run(const std::string &input, const Options &options = {});

// The prompt for a directory.
std::string prompt_for(const std::string &dir);

// The standard output a pipe run of `lines` gives when Readline echoes each line after the prompt
// and `outputs[i]` is what line i prints itself; the final prompt is included.
std::string transcript(const std::string &prompt, const std::vector<std::string> &lines,
                       const std::vector<std::string> &outputs);

// Every Readline echo of an input line (prompt, line, newline) and the final prompt removed from a
// pipe run's output, leaving what the commands printed.
std::string command_output(const Result &result, const std::string &input);

// `text` with every '@' replaced by `dir`, for expectations that name the test's directory.
using run_files::with_dir;

// Checks that a run of `input` with `options` did not time out, then that its command output is
// `out`, its whole standard error `err` and its exit status `status`.
void check_run(const std::string &input, const Options &options, const std::string &out,
               const std::string &err, int status);

// A pipe run of a few lines and what it must give.
struct LineCase {
    const char *name;
    const char *input;
    const char *out;  // what the commands print (see command_output); '@' is options.cwd
    const char *err;
    int status;
};

// A row is shown by its name where the test runner lists or reports it.
void PrintTo(const LineCase &c, std::ostream *out);

// check_run() of the case, '@' in its output standing for options.cwd. The caller names the case
// (SCOPED_TRACE) and sets up its directory.
void check_line_case(const LineCase &c, const Options &options);

// A table row's name as a test's name: its words capitalised and joined, every character that
// is not a letter or a digit dropped ("exit with a status" gives ExitWithAStatus), so each row of
// a parameterised table can be run alone (`--gtest_filter=*/ExitWithAStatus`).
std::string case_name(const char *name);
inline std::string case_name(const std::string &name) {
    return case_name(name.c_str());
}

// The name generator of a parameterised table whose rows have a `name`:
// `INSTANTIATE_TEST_SUITE_P(Rows, Suite, ::testing::ValuesIn(kCases), e2e::RowName())`.
struct RowName {
    template <typename Info>
    std::string operator()(const Info &info) const {
        return case_name(info.param.name);
    }
};

// `bytes` with every byte that is not printable ASCII (and the backslash) written as \xNN, for
// messages and for comparing texts that hold control bytes.
std::string visible(const std::string &bytes);

// `text` `count` times over.
std::string repeated(const std::string &text, size_t count);

// What the shell writes when Ctrl-\ comes: a space between two pairs of NUL bytes.
inline const std::string kQuitBytes("\0\0 \0\0", 5);

// Texts that mark a report of the sanitizers in what the shell wrote.
inline constexpr const char *kSanitizerMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                                  "runtime error:"};

// ---------------------------------------------------------------------------------------------
// For tests that start the shell themselves, on descriptors or in places run() does not give it.

// x86-64 numbers of the system calls the shell sleeps in: the line and here-document readers,
// Readline's wait for a key (pselect6, or select/poll), the wait for a program.
inline constexpr long kRead = 0, kPoll = 7, kSelect = 23, kWait4 = 61, kPselect6 = 270,
                      kPpoll = 271;
// The system call `pid` sleeps in; -1 while it runs.
long sleeping_in(int pid);

// `timeout_ms` stretched for a shell under Valgrind.
int scaled_timeout(int timeout_ms);
// True once `pid` sleeps in system call `number`, false when it does not within 5 s (stretched
// under Valgrind).
bool wait_until_in(int pid, long number);
// The first child of `pid` once it runs `program` (its argv[0]); -1 when none does within 5 s
// (stretched under Valgrind).
int child_running(int pid, const std::string &program);

// The environment every run starts from, HOME being `home`.
std::vector<std::string> base_env(const std::string &home);
// Entries that make every program the shell at `shell` starts append the descriptors it inherited
// beyond 0, 1 and 2 to the file `report`.
std::vector<std::string> fd_check_env(const std::string &report, const std::string &shell);
// Pointers to the strings, then a null one, as execve takes them; valid while `strings` is.
std::vector<char *> as_argv(std::vector<std::string> &strings);

// Starts the shell (under Valgrind when under_valgrind(), its report on standard error) in `dir`,
// alone in its process group, with `in` as its standard input, its standard output and error in
// the files `out` and `err` of `dir`, and the base environment, HOME being `dir`. The caller keeps
// and closes `in`. The pid, or -1 after reporting why not.
int start_shell_on(int in, const std::string &dir);
// Waits for `pid` to end within `timeout_ms` (stretched under Valgrind); its status (128 + n for
// signal n), or -1 after killing its process group when it did not end.
int wait_for_end(int pid, int timeout_ms);

// Appends what is readable on the non-blocking `fd` to `sink`; false once it reached end of file.
bool drain(int fd, std::string &sink);
// Whole content of a file; empty when it cannot be read.
std::string read_file(const std::string &path);
// A wait status as the harness reports it: the exit status, or 128 + n for signal n.
int status_of(int wstatus);

// A shell on a pseudo-terminal.
class PtySession {
  public:
    explicit PtySession(const Options &options = {});
    ~PtySession();
    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;

    // Writes `bytes` to the terminal, reading what the shell writes meanwhile; false, reported,
    // when the shell stopped taking them (nothing taken for 5 s, stretched under Valgrind).
    bool send(const std::string &bytes);
    // Waits until `needle` appears in the output after everything matched so far; true when it
    // did before the deadline. What precedes it is then consumed.
    bool expect(const std::string &needle, int timeout_ms = 5000);
    // Output not yet consumed by expect(), after waiting `quiet_ms` for more to arrive.
    std::string pending(int quiet_ms = 200);
    // Waits for the shell to end; its status (128 + n for signal n), or -1 on timeout.
    int wait_exit(int timeout_ms = 5000);
    const std::string &all_output() const { return output_; }
    // Where the output matched by expect() so far ends.
    size_t matched() const { return consumed_; }
    const std::string &prompt() const { return prompt_; }
    int pid() const { return pid_; }

  private:
    bool pump(int timeout_ms);

    std::string dir_holder_;
    std::unique_ptr<TempDir> owned_dir_;
    std::unique_ptr<detail::RunSupport> support_;
    int master_ = -1;
    int pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string output_;
    size_t consumed_ = 0;
    std::string prompt_;
};

}  // namespace e2e
