// The command table built from every line the syntax checks accept, once formatted, without
// running anything. It works in a scratch directory of its own (lines holding `/` are passed over
// and no stored value holds one, so every file name stays inside it) with /dev/null as standard
// input, so each here-document ends at once. Checked: no more commands than pieces, and the
// commands are, in order, those of the pieces that did not fail, where a piece without
// redirections never fails; each argument vector is a valid table equal to the piece's words,
// redirections removed and expanded literally; the descriptor slots follow their convention,
// hold open, distinct, close-on-exec descriptors open for reading or writing as their side says,
// and are the only descriptors the parse left open; classification matches the command word; and
// clearing the list closes everything again.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cmd/cmd.h"
#include "data/data.h"
#include "env/env.h"
#include "format/format.h"
#include "fuzz_support.h"
#include "libtqx/libtq/libtq.h"
#include "oracle/literal_expansion.h"
#include "oracle/literal_lines.h"
#include "oracle/literal_redirection.h"
#include "parse/parse.h"
#include "support/temp_dir.h"
#include "syntax/syntax.h"
#include "utils/heap_str.h"

namespace {

// PATH names a folder of the scratch directory that holds one program; no value holds a `/`.
const char *const kVariables[] = {
    "PATH=bin", "A=x", "Q=it's", "E=", "S=a b", "HOME=home", "OP=>", nullptr,
};
constexpr const char kProgramDir[] = "bin";
constexpr const char kProgram[] = "prog";
constexpr const char *kBuiltins[] = {"env", "export", "echo", "unset", "exit", "pwd", "cd"};

std::string scratch;
int scratch_fd = -1;
int home_fd = -1;
t_data shell{};

void remove_tree(const std::string &path) {
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") remove_tree(path + "/" + name);
        }
        closedir(dir);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Removes what the redirections of one line created, keeping the program folder.
void empty_scratch() {
    DIR *dir = opendir(scratch.c_str());
    if (!dir) fuzz::fail("the scratch directory is gone", "");
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != kProgramDir) remove_tree(scratch + "/" + name);
    }
    closedir(dir);
}

void make_scratch() {
    // Removed at exit, as every static object is destroyed.
    static const support::TempDir dir("tarvoline-fuzz-cmds");
    scratch = dir.path();
    const std::string program = scratch + "/" + kProgramDir + "/" + kProgram;
    const int fd = mkdir((scratch + "/" + kProgramDir).c_str(), 0755) == 0
                       ? open(program.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755)
                       : -1;
    if (fd < 0) fuzz::fail("cannot make the program of the scratch directory", "");
    close(fd);
    scratch_fd = open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scratch_fd < 0 || home_fd < 0) fuzz::fail("cannot hold the directories", "");
}

// The descriptors open in this process.
std::set<int> open_descriptors() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) fuzz::fail("cannot list the open descriptors", "");
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != dirfd(dir)) fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

std::vector<std::string> words_of(const std::string &text) {
    return literal::split_quoted(text.c_str(), ' ');
}

// What a piece must become when it does not fail: its words after the input and then the output
// redirections are removed, each expanded, and whether it has each kind of redirection.
struct Expected {
    std::vector<std::string> args;
    bool reads_file;
    bool writes_file;
};

Expected expected_command(const std::string &piece) {
    Expected expected{{}, false, false};
    for (const std::string &word : words_of(piece)) {
        expected.reads_file |= word[0] == '<';
        expected.writes_file |= word[0] == '>';
    }
    const std::string left =
        oracle::literal_remove_redirections(oracle::literal_remove_redirections(piece, '<'), '>');
    for (const std::string &word : words_of(left)) {
        heap_str value{literal::env_filler(&shell, word.c_str()), &std::free};
        if (!value) fuzz::fail("the literal expansion failed", piece);
        expected.args.emplace_back(value.get());
    }
    return expected;
}

std::vector<t_cmd *> commands() {
    std::vector<t_cmd *> list;
    for (t_list *node = *shell.cmds; node; node = node->next)
        list.push_back(static_cast<t_cmd *>(node->content));
    return list;
}

Expected actual_command(const t_cmd *cmd, const std::string &line) {
    Expected actual{{}, cmd->fd_in[0] > 2, cmd->fd_out[0] > 2};
    if (cmd->failed) {
        // A failed piece holds nothing: no words, no files, nothing to start.
        fuzz::check(!cmd->args && !cmd->executable && !cmd->own_cmd,
                    "a failed command holds words or a program", line);
        fuzz::check(!actual.reads_file && !actual.writes_file, "a failed command holds a file",
                    line);
        return actual;
    }
    fuzz::check(cmd->args != nullptr, "a command without an argument table", line);
    for (size_t i = 0; cmd->args[i]; ++i)
        actual.args.emplace_back(cmd->args[i]);
    return actual;
}

bool same(const Expected &a, const Expected &b) {
    return a.args == b.args && a.reads_file == b.reads_file && a.writes_file == b.writes_file;
}

// Whether each command is its piece, or a failed command where the piece may fail.
bool commands_follow_pieces(const std::vector<Expected> &pieces, const std::vector<bool> &may_fail,
                            const std::vector<t_cmd *> &list, const std::vector<Expected> &cmds) {
    if (cmds.size() != pieces.size()) return false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (list[i]->failed ? !may_fail[i] : !same(pieces[i], cmds[i])) return false;
    }
    return true;
}

// A pair holds its redirection (or nothing) in slot 0 and only the default the line's end gives
// it may be added: into slot 0 when it was empty, else into slot 1.
void check_pair(const int *pair, bool gets_default, int default_fd, const std::string &line) {
    const bool redirected = pair[0] > 2;
    fuzz::check(redirected || pair[0] == (gets_default ? default_fd : -1),
                "slot 0 holds neither a redirection nor its default", line);
    fuzz::check(pair[1] == (gets_default && redirected ? default_fd : -1),
                "slot 1 holds something besides the displaced default", line);
}

// Here-documents are memory files, open for reading and writing.
void check_descriptor(int fd, bool input, std::set<int> &seen, const std::string &line) {
    if (fd <= 2) return;
    fuzz::check(seen.insert(fd).second, "two slots hold the same descriptor", line);
    const int flags = fcntl(fd, F_GETFD);
    fuzz::check(flags >= 0, "a slot holds a closed descriptor", line);
    fuzz::check(flags & FD_CLOEXEC, "a slot descriptor is not close-on-exec", line);
    const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
    fuzz::check(mode == O_RDWR || mode == (input ? O_RDONLY : O_WRONLY),
                "a slot descriptor is open the wrong way", line);
}

bool is_builtin(const char *word) {
    for (const char *name : kBuiltins)
        if (std::strcmp(word, name) == 0) return true;
    return false;
}

void check_classification(const t_cmd *cmd, const std::string &line) {
    if (cmd->failed) return;
    const char *word = cmd->args[0];
    if (!word) {
        fuzz::check(!cmd->own_cmd && !cmd->executable, "a command without words is classified",
                    line);
        return;
    }
    fuzz::check(cmd->own_cmd == is_builtin(word), "a built-in name misclassified", line);
    if (cmd->own_cmd) {
        fuzz::check(cmd->executable == word, "a built-in's executable is not its word", line);
        return;
    }
    // A word beginning with `.` or `/` is a path; any other is looked for in PATH.
    const bool is_path = word[0] == '.' || word[0] == '/';
    const std::string candidate = is_path ? word : std::string(kProgramDir) + "/" + word;
    const bool runnable = word[0] && access(candidate.c_str(), X_OK) == 0;
    fuzz::check(runnable == (cmd->executable != nullptr), "lookup against the file system", line);
    if (cmd->executable)
        fuzz::check(candidate == cmd->executable, "the lookup gave another path", line);
}

void check_table(const std::string &line, const std::set<int> &before) {
    const std::vector<std::string> pieces = literal::split_quoted(line.c_str(), '|');
    const std::vector<t_cmd *> list = commands();
    fuzz::check(list.size() == pieces.size(), "a piece did not keep its place", line);
    bool any_failed = false;
    for (const t_cmd *cmd : list)
        any_failed |= cmd->failed;
    fuzz::check(shell.exit_code == 0 || (shell.exit_code == 1 && any_failed),
                "the status changed though no piece failed", line);

    std::vector<Expected> expected;
    std::vector<bool> may_fail;
    for (const std::string &piece : pieces) {
        expected.push_back(expected_command(piece));
        may_fail.push_back(expected.back().reads_file || expected.back().writes_file);
    }
    std::vector<Expected> actual;
    std::set<int> seen;
    for (size_t i = 0; i < list.size(); ++i) {
        const t_cmd *cmd = list[i];
        actual.push_back(actual_command(cmd, line));
        check_pair(cmd->fd_in, i == 0, 0, line);
        check_pair(cmd->fd_out, i + 1 == list.size(), 1, line);
        for (int fd : cmd->fd_in)
            check_descriptor(fd, true, seen, line);
        for (int fd : cmd->fd_out)
            check_descriptor(fd, false, seen, line);
        fuzz::check(cmd->pid == 0, "a command has a child before it ran", line);
        check_classification(cmd, line);
    }
    fuzz::check(commands_follow_pieces(expected, may_fail, list, actual),
                "the commands are not the pieces, failed or not", line);

    std::set<int> opened = open_descriptors();
    for (int fd : before)
        fuzz::check(opened.erase(fd) == 1, "the parse closed a descriptor it did not own", line);
    fuzz::check(opened == seen, "the parse left open a descriptor no slot holds", line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    // Crash inputs are written while the scratch directory is the working one; they belong where
    // the run started.
    static std::string artifacts;
    char *here = getcwd(nullptr, 0);
    artifacts = std::string("-artifact_prefix=") + (here ? here : ".") + "/";
    std::free(here);
    fuzz::start(argc, argv, {artifacts.c_str()});

    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0) fuzz::fail("cannot empty stdin", "");
    close(null_fd);
    make_scratch();
    if (tq_data_init(&shell, const_cast<char **>(kVariables)) || !shell.exit_code_str)
        fuzz::fail("cannot build the shell", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string raw = fuzz::line_of(data, size);
    if (raw.find('/') != std::string::npos) return 0;
    shell.exit_code = 0;
    if (tq_syntax_verif(&shell, raw.c_str())) return 0;
    heap_str formatted{tq_formater(raw.c_str()), &std::free};
    if (!formatted) fuzz::fail("the formatter gave no line", raw);
    const std::string line = formatted.get();

    if (fchdir(scratch_fd) != 0) fuzz::fail("cannot enter the scratch directory", line);
    const std::set<int> before = open_descriptors();
    fuzz::check(tq_cmds_parser(&shell, line.c_str()) == 0, "the parser gave up on a line", line);
    check_table(line, before);
    tq_lstclear(shell.cmds, tq_cmddel);
    fuzz::check(*shell.cmds == nullptr, "the cleared list is not empty", line);
    fuzz::check(open_descriptors() == before, "descriptors left open after the list is cleared",
                line);
    empty_scratch();
    if (fchdir(home_fd) != 0) fuzz::fail("cannot leave the scratch directory", line);
    return 0;
}
