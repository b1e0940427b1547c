#pragma once

// Drives the built shell as a user would: through pipes, or on a pseudo-terminal, in a fresh
// directory with a controlled environment, with a deadline that kills a hung shell.

#include <string>
#include <vector>

namespace e2e {

namespace detail {
struct RunSupport;
}

// Path of the shell under test.
const char *shell_path();
// The shell runs under Valgrind (TQ_E2E_VALGRIND set), some fifty times slower.
bool under_valgrind();

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Absolute, symlink-free path (what getcwd reports inside it).
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &content, int mode = 0644) const;
    // Whole content of a file; empty when it does not exist (see exists()).
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    int mode(const std::string &name) const;

  private:
    std::string path_;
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
    // Check that the shell holds only its standard descriptors once it waits for input again
    // after the last line.
    bool check_fds = true;
    // What standard input is: a pipe the input is written into, a regular file holding the
    // input, or the file at `input_path` (the input is then not used).
    enum class Stdin { pipe, file, path };
    Stdin stdin_kind = Stdin::pipe;
    std::string input_path;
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
std::string with_dir(const char *text, const std::string &dir);

// A pipe run of a few lines and what it must give.
struct LineCase {
    const char *name;
    const char *input;
    const char *out;  // what the commands print (see command_output); '@' is options.cwd
    const char *err;
    int status;
};

// Runs `c.input` with `options` and checks that the run did not time out, then its command
// output, its whole standard error and its exit status. The caller names the case (SCOPED_TRACE)
// and sets up its directory.
void check_line_case(const LineCase &c, const Options &options);

// A shell on a pseudo-terminal.
class PtySession {
  public:
    explicit PtySession(const Options &options = {});
    ~PtySession();
    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;

    void send(const std::string &bytes);
    // Waits until `needle` appears in the output after everything matched so far; true when it
    // did before the deadline. What precedes it is then consumed.
    bool expect(const std::string &needle, int timeout_ms = 5000);
    // Output not yet consumed by expect(), after waiting `quiet_ms` for more to arrive.
    std::string pending(int quiet_ms = 200);
    // Waits for the shell to end; its status (128 + n for signal n), or -1 on timeout.
    int wait_exit(int timeout_ms = 5000);
    const std::string &all_output() const { return output_; }
    const std::string &prompt() const { return prompt_; }
    int pid() const { return pid_; }

  private:
    bool pump(int timeout_ms);

    std::string dir_holder_;
    TempDir *owned_dir_ = nullptr;
    detail::RunSupport *support_ = nullptr;
    int master_ = -1;
    int pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string output_;
    size_t consumed_ = 0;
    std::string prompt_;
};

}  // namespace e2e
