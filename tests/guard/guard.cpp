// Runs generated scripts through two builds of the shell, a previous one and the current one, and
// reports every difference: what they print on standard output and on standard error, their exit
// status and the files they leave. A change that must not change behaviour (a refactoring) has to
// show none. Each script runs twice per build, from a file and through a pipe, in a fresh
// directory holding the same fixtures; the directory's path is replaced by '@' before comparing.
//
//   tq_guard PREVIOUS CURRENT [SCRIPTS [SEED]]

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using Random = std::mt19937;

// Lines a script is made of; '#' stands for a number chosen per use.
constexpr const char *kLines[] = {
    "echo plain words  and   spaces",
    "echo \"double $HOME quoted\" 'single $HOME' $HOME$? x$NOPE-y",
    "echo -n no newline",
    "echo -nnn -n -x kept",
    "echo $?",
    "false",
    "true",
    "export A# B=value# C+=more 1bad =x",
    "export | grep -c A",
    "unset A# B C",
    "env | sort | head -3",
    "pwd",
    "cd sub",
    "cd ..",
    "cd /nonexistent",
    "cd",
    "cat < in",
    "cat < in | wc -l",
    "cat < missing",
    "cat < in > out#",
    "echo append >> out#",
    "cat out# >> out#",
    "cat < in < in > a >> b",
    "echo x > /nonexistent/f",
    "cat << E\nbody $HOME 'q' \"d\"\nE",
    "cat << 'Q' | wc -c\none\ntwo $HOME\nQ",
    "cat < missing << D\ndropped body\nD",
    "cat << A << B\nfirst\nA\nsecond\nB",
    "nosuchcommand arg",
    "./nothing",
    "/bin/echo by path",
    "ls | sort | wc -l",
    "echo a | cat | cat | tr a b",
    "echo one | exit 3 | echo two",
    "|",
    "echo a ||| b",
    "cat <<< in",
    "echo 'unclosed",
    "   ",
    "",
    "echo a\tb",
    "env | grep -c ^A",
    "export PATH=/nothing",
    "export PATH=/usr/bin:/bin",
    "echo \"a|b\" 'c>d' e<<f",
    "cat<in|cat>out#",
    "exit #",
    "exit 1 2",
    "exit abc",
};

std::string numbered(const char *line, Random &random) {
    std::string text;
    for (const char *c = line; *c; ++c) {
        if (*c == '#')
            text += std::to_string(random() % 4);
        else
            text += *c;
    }
    return text;
}

std::string script(Random &random) {
    const size_t lines = 3 + random() % 12;
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += numbered(kLines[random() % std::size(kLines)], random) + "\n";
    return text;
}

void write_file(const std::string &path, const std::string &content) {
    FILE *file = fopen(path.c_str(), "w");
    if (!file) return;
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
}

std::string read_file(const std::string &path) {
    std::string content;
    FILE *file = fopen(path.c_str(), "r");
    if (!file) return content;
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0)
        content.append(block, got);
    fclose(file);
    return content;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every file under `dir` (but the run's own), with its content, in name order.
void list_files(const std::string &dir, const std::string &prefix,
                std::map<std::string, std::string> &files) {
    DIR *listing = opendir(dir.c_str());
    if (!listing) return;
    while (const dirent *entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == ".guard") continue;
        const std::string path = dir + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode))
            list_files(path, prefix + name + "/", files);
        else
            files[prefix + name] = read_file(path);
    }
    closedir(listing);
}

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
    std::map<std::string, std::string> files;
};

// Every run uses the same directory, made afresh, so that both shells see the same path (a name
// with an A in it would count in `env | grep A`).
std::string run_dir;

Outcome run(const std::string &shell, const std::string &text, bool through_pipe) {
    const std::string dir = run_dir + "/w";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/sub").c_str(), 0755);
    mkdir((dir + "/.guard").c_str(), 0700);
    write_file(dir + "/in", "one\ntwo\nthree\n");
    write_file(dir + "/.guard/script", text);
    const std::string out_path = dir + "/.guard/out";
    const std::string err_path = dir + "/.guard/err";
    int feed[2] = {-1, -1};
    if (through_pipe && pipe(feed) != 0) exit(2);
    const pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so that the programs it leaves running can be waited for.
        setpgid(0, 0);
        const int in = through_pipe ? feed[0] : open((dir + "/.guard/script").c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (through_pipe) close(feed[1]);
        for (int fd = 3; fd < 64; ++fd)
            close(fd);
        const std::string home = "HOME=" + dir;
        const char *argv[] = {shell.c_str(), nullptr};
        const char *envp[] = {"PATH=/usr/bin:/bin", home.c_str(),        "TERM=dumb", "COLUMNS=500",
                              "LC_ALL=C",           "INPUTRC=/dev/null", nullptr};
        execve(argv[0], const_cast<char **>(argv), const_cast<char **>(envp));
        _exit(127);
    }
    if (through_pipe) {
        close(feed[0]);
        signal(SIGPIPE, SIG_IGN);
        // A script is small: the pipe holds it whole.
        if (write(feed[1], text.data(), text.size()) < 0) perror("write");
        close(feed[1]);
    }
    Outcome outcome;
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t waited;
    while ((waited = waitpid(pid, &wstatus, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (waited == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        outcome.err = "<hung>";
    }
    // A line that ends the shell does not wait for the programs it started (exit in a pipeline):
    // what they write counts too, so the run ends when the last of them has.
    for (int i = 0; i < 2000 && kill(-pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(-pid, SIGKILL);
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    outcome.out = replace_all(read_file(out_path), dir, "@");
    outcome.err += replace_all(read_file(err_path), dir, "@");
    list_files(dir, "", outcome.files);
    const std::string cleanup = "rm -rf '" + dir + "'";
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
    return outcome;
}

// The first difference between two outcomes, or "".
std::string difference(const Outcome &previous, const Outcome &current) {
    if (previous.out != current.out) return "standard output";
    if (previous.err != current.err) return "standard error";
    if (previous.status != current.status)
        return "status " + std::to_string(previous.status) + " against " +
               std::to_string(current.status);
    if (previous.files != current.files) return "files left";
    return "";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s PREVIOUS CURRENT [SCRIPTS [SEED]]\n", argv[0]);
        return 2;
    }
    // The shells run in their scripts' directories: their paths must not depend on ours.
    char resolved[4096];
    const std::string previous = realpath(argv[1], resolved) ? resolved : argv[1];
    const std::string current = realpath(argv[2], resolved) ? resolved : argv[2];
    const long scripts = argc > 3 ? atol(argv[3]) : 300;
    Random random(argc > 4 ? static_cast<unsigned>(atol(argv[4])) : 20270102u);
    const support::TempDir scratch("tq-guard");
    run_dir = scratch.path();
    long differing = 0;
    for (long k = 0; k < scripts; ++k) {
        const std::string text = script(random);
        for (const bool through_pipe : {false, true}) {
            const Outcome before = run(previous, text, through_pipe);
            const Outcome after = run(current, text, through_pipe);
            const std::string what = difference(before, after);
            if (what.empty()) continue;
            ++differing;
            printf(
                "script %ld (%s) differs in %s:\n----\n%s----\nprevious out:\n%s\ncurrent out:\n"
                "%s\nprevious err:\n%s\ncurrent err:\n%s\n",
                k, through_pipe ? "pipe" : "file", what.c_str(), text.c_str(), before.out.c_str(),
                after.out.c_str(), before.err.c_str(), after.err.c_str());
        }
    }
    printf("%ld scripts, each from a file and through a pipe: %ld runs differ\n", scripts,
           differing);
    return differing == 0 ? 0 : 1;
}
